// The LIKE matcher.
#pragma once

#include <cstdint>

namespace kolvex {

// True when the zero-terminated Value matches the LIKE Pattern under
// LocaleID: "%" matches any run of characters, "_" any one character, every
// other character itself (case-sensitive; a locale other than 0 compares
// characters as its collation does, non-spacing marks ignored). Escape (0 for
// none) makes the character after it literal, "%" and "_" included; a
// pattern ending with the escape character matches nothing at that position.
//
// The matcher remembers only the last "%" and retries from there, so it
// answers in time proportional to the product of the two lengths. One trait
// callers see: when the value ends while the rest of the pattern is two or
// more "%", the match fails ('a' LIKE 'a%%' is false, 'ab' LIKE 'a%%' true);
// only a rest of exactly one "%" matches the empty remainder.
//
// The evaluator never calls this for a NULL or empty operand.
bool MatchLikePattern(int32_t LocaleID, const char* Value, const char* Pattern, char Escape);

}  // namespace kolvex
