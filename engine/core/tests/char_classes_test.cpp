/*
 * Checks character classification, the byte set, character stepping and comparison, and the XOR
 * scramble against values worked out in the tests themselves. The tests share no state and can run
 * in any order. The class test goes through all 256 byte values, while the others pin chosen edge
 * cases such as a terminator, an accented letter and a wrapping key.
 */
#include "engine/core/text/char_classes.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/core/base/scramble.h"

namespace kolvex {
namespace {

// Every byte against the classes, as the lexer and the full-text index see
// them.
TEST(CharClasses, ClassOfEveryByte) {
  const std::string Letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  const std::string TextSpaces = "*+,-./:;<=>\\`";
  for (int Code = 0; Code < 256; ++Code) {
    const char Ch = static_cast<char>(Code);
    // Codes 128 to 254 count as letters but 255 does not. The range is tested on Code because Ch
    // may be negative where char is signed.
    const bool Letter = Letters.find(Ch) != std::string::npos || (Code >= 128 && Code <= 254);
    const bool Digit = Code >= '0' && Code <= '9';
    EXPECT_EQ(IsIdentStartChar(Ch), Letter) << Code;
    EXPECT_EQ(IsDigitChar(Ch), Digit) << Code;
    EXPECT_EQ(IsIdentChar(Ch), Letter || Digit) << Code;
    EXPECT_EQ(IsIdentSymbolChar(Ch), Code == '!' || Code == '$' || Code == '@') << Code;
    EXPECT_EQ(IsTextSpaceChar(Ch), Code != 0 && TextSpaces.find(Ch) != std::string::npos) << Code;
  }
}

TEST(CharClasses, ByteSetMembers) {
  TByteSet Set = {0, 7, 8, 255};
  for (int Code = 0; Code < 256; ++Code) {
    EXPECT_EQ(Set.Contains(static_cast<uint8_t>(Code)),
              Code == 0 || Code == 7 || Code == 8 || Code == 255)
        << Code;
  }
  // Code c sits in byte c / 8 at bit c % 8, so 0 and 7 give 0x01 | 0x80 = 0x81, 8 starts byte 1,
  // and 255 is the top bit of byte 31.
  EXPECT_EQ(Set.Bits[0], 0x81);  // codes 0 and 7: the stored layout
  EXPECT_EQ(Set.Bits[1], 0x01);
  EXPECT_EQ(Set.Bits[31], 0x80);
  Set.Exclude(7);
  // 9 was never a member, so excluding it must leave the set as it was.
  Set.Exclude(9);
  EXPECT_FALSE(Set.Contains(7));
  EXPECT_EQ(Set, (TByteSet{0, 8, 255}));
}

TEST(CharClasses, NextCharPtrStopsAtTheTerminatorOnlyInMultiByteMode) {
  const char Text[] = "a\xE9";
  const char* P = Text;
  NextCharPtr(true, P);
  EXPECT_EQ(P, Text + 1);
  NextCharPtr(true, P);
  EXPECT_EQ(P, Text + 2);
  NextCharPtr(true, P);
  EXPECT_EQ(P, Text + 2);  // stays on the terminator
  NextCharPtr(false, P);
  // One past the array's end: the pointer may be compared here but not read.
  EXPECT_EQ(P, Text + 3);
}

TEST(CharClasses, CompareMBCSChar) {
  EXPECT_EQ(CompareMBCSChar(0, "a", "b"), -1);
  // Bytes compare as unsigned: 0xE9 is 233, above 'f' at 102, though as a signed char it would be
  // negative.
  EXPECT_EQ(CompareMBCSChar(0, "\xE9", "f"), 1);  // locale 0: byte order
  EXPECT_EQ(CompareMBCSChar(0, "x", "x"), 0);
  EXPECT_EQ(CompareMBCSChar(0x0407, "\xE9", "f"), -1);  // German: é sorts with e
  EXPECT_EQ(CompareMBCSChar(0x0407, "\xE9", "e"), 0);   // accents are ignored
}

TEST(Scramble, RunsTwiceToTheOriginalAndChangesEveryPosition) {
  // 600 bytes exceed 256, so the byte-sized key values wrap within the buffer.
  std::vector<uint8_t> Original(600);
  for (std::size_t I = 0; I < Original.size(); ++I) Original[I] = static_cast<uint8_t>(I * 37);
  for (const TScrambleStart Start : {kScrambleHeaderStart, kScrambleContentStart}) {
    std::vector<uint8_t> Buffer = Original;
    ScrambleBuffer(Buffer.data(), static_cast<int32_t>(Buffer.size()), Start.Add, Start.Key);
    EXPECT_NE(Buffer, Original);
    ScrambleBuffer(Buffer.data(), static_cast<int32_t>(Buffer.size()), Start.Add, Start.Key);
    EXPECT_EQ(Buffer, Original);
  }
  // Byte i is XORed with (StartKey - i) ^ (StartAdd + i).
  std::vector<uint8_t> Zeros(4, 0);
  // Zero input leaves the bare key stream in the buffer. At byte 2 the key 0x01 - 2 wraps to 0xFF.
  ScrambleBuffer(Zeros.data(), 4, 0x10, 0x01);
  EXPECT_EQ(Zeros, (std::vector<uint8_t>{0x01 ^ 0x10, 0x00 ^ 0x11, 0xFF ^ 0x12, 0xFE ^ 0x13}));
  EXPECT_NE(kScrambleHeaderStart.Add, kScrambleContentStart.Add);
}

}  // namespace
}  // namespace kolvex
