#include "app/base/scramble_text.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ScrambleTextTest, HexOfEachByteXorTheRepeatedKey) {
  // 'a'^'k' = 0x0A, 'b'^'e' = 0x07, 'c'^'k' = 0x08 (the key starts over), and
  // a byte above 0x7F keeps two upper-case digits.
  EXPECT_EQ(ScrambleText("abc", "ke"), "0A0708");
  EXPECT_EQ(ScrambleText("\xFF", "\x01"), "FE");
  EXPECT_EQ(ScrambleText("", "key"), "");
  EXPECT_EQ(ScrambleText("text", ""), "");
}

TEST(ScrambleTextTest, UnscrambleGivesTheTextBackOrEmptyForBadInput) {
  const std::string key = ScrambleKey();
  ASSERT_EQ(key.size(), 16u);
  std::string every;
  for (int code = 1; code < 256; ++code) every += static_cast<char>(code);
  EXPECT_EQ(UnscrambleText(ScrambleText(every, key), key), every);
  EXPECT_EQ(UnscrambleText("0a0708", "ke"), "abc");  // lower-case digits read too

  const char* const rejected[] = {"", "ABC", "0G", "-1", " 1", "0x"};
  for (const char* hex : rejected) EXPECT_EQ(UnscrambleText(hex, key), "") << hex;
  EXPECT_EQ(UnscrambleText("0A", ""), "");
}

}  // namespace
}  // namespace kestrova
