// Character classes of the expression lexer, the LIKE matcher and the
// full-text index, and the 256-member byte set they and the type rules use.
//
// Text is Windows-1252, a single-byte code page: every character is one byte
// and no byte leads a double-byte character, so the multi-byte stepping and
// comparison below work one byte at a time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

namespace kolvex {

// A set of byte codes 0-255. Bit (Code mod 8) of Bits[Code div 8] is set when
// Code is a member; this is also the 32-byte layout of a set in a stored
// definition.
class TByteSet {
 public:
  constexpr TByteSet() = default;
  constexpr TByteSet(std::initializer_list<uint8_t> Members) {
    for (uint8_t Code : Members) {
      Include(Code);
    }
  }

  constexpr bool Contains(uint8_t Code) const { return (Bits[Code >> 3] >> (Code & 7)) & 1; }
  constexpr void Include(uint8_t Code) { Bits[Code >> 3] |= static_cast<uint8_t>(1 << (Code & 7)); }
  constexpr void Exclude(uint8_t Code) {
    Bits[Code >> 3] &= static_cast<uint8_t>(~(1 << (Code & 7)));
  }
  constexpr bool operator==(const TByteSet&) const = default;

  std::array<uint8_t, 32> Bits{};
};
static_assert(sizeof(TByteSet) == 32);

// A set of characters (byte codes).
using TCharSet = TByteSet;

// 'A'-'Z', '_', 'a'-'z' and the codes 128-254 (255 is not a letter start).
bool IsIdentStartChar(char Ch);
// '0'-'9'.
bool IsDigitChar(char Ch);
// An identifier start character or a digit.
bool IsIdentChar(char Ch);
// '!', '$' or '@', which the lexer also accepts inside names.
bool IsIdentSymbolChar(char Ch);
// '*', '+', ',', '-', '.', '/', ':', ';', '<', '=', '>', '\' and '`'. With the
// codes 1-32 they are the full-text index's default word separators.
bool IsTextSpaceChar(char Ch);

// Advances P by one character. With MultiByte, P stays on a terminating zero
// (a double-byte character would be stepped over whole, but the code page has
// none); without it, P always moves one byte.
void NextCharPtr(bool MultiByte, const char*& P);

// Compares the characters at S and D under LocaleID (-1, 0 or 1, or the
// failure result of the locale routines). Characters are single bytes, so
// this is CompareLocaleChar of the two bytes; there is never a trail byte to
// decide.
int CompareMBCSChar(int32_t LocaleID, const char* S, const char* D);

}  // namespace kolvex
