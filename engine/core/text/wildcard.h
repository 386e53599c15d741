// Wildcard matching of names (directory masks) and of SQL LIKE patterns.
#pragma once

#include <cstddef>
#include <string_view>

namespace kolvex {

// Whether Text matches Pattern as a whole.
//
// The "many" wildcard is '*', or '%' with SQLWildcards; it stands for any run
// of characters. With SQLWildcards '_' stands for exactly one character;
// without them '_' (like '%') is an ordinary character. EscapeChar is empty or
// one character (only its first character counts): in Pattern it makes the
// character after it ordinary. Other characters match when they are the same
// byte or, without CaseSensitive, when they differ in letter case alone (the
// equality CompareNoCase gives names).
//
// Two rules decide how a pattern meets the end of the text: a pattern that is
// just the "many" wildcard matches everything, the empty text included, but
// the end of the text is otherwise matched only by the end of the pattern. So
// "Cust*" matches "Cust" while "Cust**" does not, and "%%" does not match "".
//
// Runs in time proportional to the product of the two lengths at worst,
// without recursion.
bool WildcardMatch(std::string_view Text, std::string_view Pattern, bool SQLWildcards,
                   bool CaseSensitive, std::string_view EscapeChar);

// WildcardMatch with the work it took, for tests that bound the work rather
// than the clock. A step compares one step of the pattern with one character
// of the text, or gives the latest "many" wildcard one more character: at
// most (Text.size() + 1) * (Pattern.size() + 1) of them.
struct TCountedWildcardMatch {
  bool Matched;
  std::size_t Steps;
};
TCountedWildcardMatch CountedWildcardMatch(std::string_view Text, std::string_view Pattern,
                                           bool SQLWildcards, bool CaseSensitive,
                                           std::string_view EscapeChar);

}  // namespace kolvex
