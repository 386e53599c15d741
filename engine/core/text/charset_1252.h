// The Windows-1252 character set that all engine text is written in: its
// fixed upper- and lower-case tables and its mapping to and from UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kolvex {

// The case partner of every byte: letters map to their other case, every
// other byte to itself. The pairs are a-z/A-Z, the accented Latin-1 letters
// 0xE0-0xFE/0xC0-0xDE (without the signs 0xF7/0xD7), and š/Š, œ/Œ, ž/Ž, ÿ/Ÿ.
// ß, µ, ª and º have no partner in the set and stay as they are.
extern const std::array<uint8_t, 256> kUpperCase1252;
extern const std::array<uint8_t, 256> kLowerCase1252;

inline char UpperCase1252(char C) {
  return static_cast<char>(kUpperCase1252[static_cast<uint8_t>(C)]);
}
inline char LowerCase1252(char C) {
  return static_cast<char>(kLowerCase1252[static_cast<uint8_t>(C)]);
}

// Whether A and B are the same text but for letter case (the tables above).
bool SameTextNoCase(std::string_view A, std::string_view B);

// The UTF-16 code unit of every byte. The five bytes the set leaves unused
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value,
// so the mapping is one-to-one.
extern const std::array<char16_t, 256> kUTF16Of1252;

// The byte of a UTF-16 code unit; Replacement for units outside the set.
char UTF16To1252(char16_t Unit, char Replacement = '?');

}  // namespace kolvex
