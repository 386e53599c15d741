/*
 * Builds the case and UTF-16 tables of Windows-1252 from constant expressions and answers lookups
 * from them. Each case table starts as the identity and then gets the regular pairs and the four
 * extra ones, so a byte without a partner maps to itself. UTF16To1252 is the reverse of the UTF-16
 * table and shares its list for bytes 0x80-0x9F; SameTextNoCase compares through the upper-case
 * table.
 */
#include "engine/core/text/charset_1252.h"

#include <algorithm>

namespace kolvex {
namespace {

// Bytes 0x80-0x9F, where the set differs from Latin-1.
constexpr std::array<char16_t, 32> kHighControlRange = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Lower-case letter / upper-case letter pairs outside a-z and 0xE0-0xFE.
constexpr std::array<std::array<uint8_t, 2>, 4> kExtraCasePairs = {{
    {0x9A, 0x8A},  // š Š
    {0x9C, 0x8C},  // œ Œ
    {0x9E, 0x8E},  // ž Ž
    {0xFF, 0x9F},  // ÿ Ÿ
}};

constexpr bool IsPairedLowerLetter(int B) {
  // 0xF7 is the division sign, and 0x20 below it lies the multiplication sign 0xD7; pairing them
  // would fold two different signs together.
  return (B >= 'a' && B <= 'z') || (B >= 0xE0 && B <= 0xFE && B != 0xF7);
}
// The distance from a paired lower-case letter to its upper-case partner.
constexpr int kCaseDistance = 0x20;

constexpr std::array<uint8_t, 256> BuildCaseTable(bool ToUpper) {
  std::array<uint8_t, 256> Table{};
  for (int B = 0; B < 256; ++B) Table[B] = static_cast<uint8_t>(B);
  for (int Lower = 0; Lower < 256; ++Lower) {
    if (!IsPairedLowerLetter(Lower)) continue;
    // The same pair serves both directions: 0xE9 gives Table[0xE9] = 0xC9 for upper case and
    // Table[0xC9] = 0xE9 for lower case.
    const int Upper = Lower - kCaseDistance;
    if (ToUpper) {
      Table[Lower] = static_cast<uint8_t>(Upper);
    } else {
      Table[Upper] = static_cast<uint8_t>(Lower);
    }
  }
  for (const auto& [Lower, Upper] : kExtraCasePairs) {
    if (ToUpper) {
      Table[Lower] = Upper;
    } else {
      Table[Upper] = Lower;
    }
  }
  return Table;
}

constexpr std::array<char16_t, 256> BuildUTF16Table() {
  std::array<char16_t, 256> Table{};
  for (int B = 0; B < 256; ++B) Table[B] = static_cast<char16_t>(B);
  for (int B = 0x80; B < 0xA0; ++B) Table[B] = kHighControlRange[B - 0x80];
  return Table;
}

}  // namespace

const std::array<uint8_t, 256> kUpperCase1252 = BuildCaseTable(true);
const std::array<uint8_t, 256> kLowerCase1252 = BuildCaseTable(false);
const std::array<char16_t, 256> kUTF16Of1252 = BuildUTF16Table();

char UTF16To1252(char16_t Unit, char Replacement) {
  if (Unit < 0x80 || (Unit >= 0xA0 && Unit <= 0xFF)) return static_cast<char>(Unit);
  const auto Found = std::find(kHighControlRange.begin(), kHighControlRange.end(), Unit);
  if (Found == kHighControlRange.end()) return Replacement;
  // The index in the list is the distance from 0x80: U+20AC is entry 0 and gives 0x80, U+0178 is
  // entry 31 and gives 0x9F.
  return static_cast<char>(0x80 + (Found - kHighControlRange.begin()));
}

bool SameTextNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i)
    if (UpperCase1252(A[i]) != UpperCase1252(B[i])) return false;
  return true;
}

}  // namespace kolvex
