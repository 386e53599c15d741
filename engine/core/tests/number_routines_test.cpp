/*
 * Checks the integer, bit and comparison helpers at the values where plain arithmetic would
 * overflow or a choice is easy to get wrong: the ends of a type's range, negative numbers, a zero
 * multiple and bit numbers past the word.
 */
#include "engine/core/base/number_routines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kolvex {
namespace {

TEST(NumberRoutines, IntegerRoutines) {
  // Wraps to 1, not to 0 or a negative number.
  EXPECT_EQ(IncrementWithWrap(2147483647), 1);
  EXPECT_EQ(IncrementWithWrap(0), 1);
  EXPECT_EQ(IncrementWithWrap(-5), -4);
  EXPECT_EQ(NegateInteger(5), -5);
  EXPECT_EQ(NegateInteger(-2147483647), 2147483647);
  // The smallest value has no positive counterpart in 32 bits, so it comes back unchanged.
  EXPECT_EQ(NegateInteger(std::numeric_limits<int32_t>::min()),
            std::numeric_limits<int32_t>::min());

  struct TCase {
    int64_t A;
    int64_t B;
    int64_t Expected;
  };
  // Rounds towards positive infinity: 9 goes to 16, but -5 to -4. The multiple's sign is ignored,
  // so 5 with -4 gives 8, and a multiple of 0 returns A itself.
  const TCase Cases[] = {{0, 8, 0},   {1, 8, 8},  {8, 8, 8},    {9, 8, 16}, {-5, 4, -4},
                         {-8, 4, -8}, {5, -4, 8}, {-5, -4, -4}, {7, 0, 7},  {4095, 4096, 4096}};
  for (const auto& Case : Cases) {
    EXPECT_EQ(RoundUpToMultiple(Case.A, Case.B), Case.Expected) << Case.A << " " << Case.B;
  }
}

TEST(NumberRoutines, Bits) {
  uint32_t Word = 0;
  AssignBit(Word, 3, true);
  AssignBit(Word, 35, true);  // bit 35 is bit 3
  AssignBit(Word, 31, true);
  EXPECT_EQ(Word, 0x80000008u);
  EXPECT_TRUE(TestBit(Word, 3));
  // 63 modulo 32 is 31, the bit set above.
  EXPECT_TRUE(TestBit(Word, 63));
  EXPECT_FALSE(TestBit(Word, 4));
  AssignBit(Word, 31, false);
  EXPECT_EQ(Word, 0x8u);
}

// On a tie the first argument wins, which tells -0.0 from 0.0.
TEST(NumberRoutines, LargerAndSmaller) {
  EXPECT_EQ(IntegerMax(-3, 2), 2);
  EXPECT_EQ(IntegerMin(-3, 2), -3);
  EXPECT_EQ(LargeIntMax(INT64_MIN, INT64_MAX), INT64_MAX);
  EXPECT_EQ(WordMin(65535, 1), 1);
  EXPECT_EQ(SmallIntMax(-1, -2), -1);
  EXPECT_EQ(CurrencyMin(15000, -15000), -15000);
  EXPECT_EQ(ByteMax(200, 7), 200);
  EXPECT_TRUE(std::signbit(FloatMax(-0.0L, 0.0L)));
  EXPECT_FALSE(std::signbit(FloatMin(0.0L, -0.0L)));
  EXPECT_EQ(FloatMax(1.5L, 2.5L), 2.5L);
}

}  // namespace
}  // namespace kolvex
