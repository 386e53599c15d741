// The character work of the SQL string functions: trims, LEFT, RIGHT, REPEAT,
// POSITION, OCCURS and REPLACE.
//
// Texts are zero-terminated 8-bit Windows-1252, whose characters are all one
// byte, so positions and lengths count bytes. Searches are case-sensitive and
// an empty search text is never found. Routines that write a result take the
// destination as a span and never write past it: at most Dest.size() - 1
// characters and the terminator (nothing at all for an empty span). The
// evaluator sizes the destination first with the ...ResultSize routines, which
// keep every size within kMaxStringValueSize (or the operand's own size when
// that is larger), so a count or a replacement taken from a row's values can
// neither overflow nor ask for memory no string can use. None of these
// routines allocates.
#pragma once

#include <cstdint>
#include <span>

namespace kolvex {

// Remove the leading run, the trailing run, or both runs of Ch from Str in
// place (the rest moves to the front; the trailing run is cut by a
// terminator). Return Str.
char* TrimLeadingChar(char* Str, char Ch);
char* TrimTrailingChar(char* Str, char Ch);
char* TrimBothChar(char* Str, char Ch);

// Dest = the first N characters of Source, or all of it when it is shorter.
// A negative N counts as 0.
void LeftChars(const char* Source, int64_t N, std::span<char> Dest);
// Dest = the last N characters of Source; the empty text when Source is
// shorter than N (RIGHT of a short text is NULL in SQL, unlike LEFT).
void RightChars(const char* Source, int64_t N, std::span<char> Dest);
// Dest = Source written N times; empty for N below 1.
void RepeatString(const char* Source, int64_t N, std::span<char> Dest);

// 1-based position of the first occurrence of Sub in Str, 0 when absent.
int32_t SubStrPos(const char* Sub, const char* Str);
// Occurrences of Sub in Str, counted left to right without overlap.
int32_t SubStrOccurs(const char* Sub, const char* Str);

// Length of Source after every occurrence of Search is replaced by
// Replacement; exact (64 bits cannot overflow for texts of 32-bit length).
int64_t ReplacedStrLength(const char* Search, const char* Replacement, const char* Source);
// Bytes, terminator included, of the REPLACE result buffer: the replaced
// length + 1, never above kMaxStringValueSize or Source's own size when that
// is larger. A longer result is cut to that size by ReplaceSubStr.
int32_t ReplaceResultSize(const char* Search, const char* Replacement, const char* Source);
// Dest = Source with every non-overlapping occurrence of Search, left to
// right, replaced by Replacement.
void ReplaceSubStr(const char* Search, const char* Replacement, const char* Source,
                   std::span<char> Dest);

}  // namespace kolvex
