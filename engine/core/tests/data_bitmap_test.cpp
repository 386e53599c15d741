/*
 * Holds a bitmap against a plain vector of bools put through the same operations. The random test
 * changes both members of a TPair alike, then ExpectSameBits compares size, bits and count; scans
 * are compared with slow position-by-position searches of the vector. Positions are 1-based, and 0
 * and BitCount + 1 are the starts for a full forward and backward scan. Fixed cases then cover
 * word crossings, resizing and the ends of the integer range.
 */
#include "engine/core/base/data_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kolvex {
namespace {

// The reference: bit k of a bitmap is Bits[k - 1].
using TBitsModel = std::vector<bool>;

// A failed ASSERT leaves just this function, so the random test asks HasFatalFailure afterwards to
// stop as well.
void ExpectSameBits(const TDataBitmap& Bitmap, const TBitsModel& Model, const std::string& Step) {
  const int32_t Count = static_cast<int32_t>(Model.size());
  ASSERT_EQ(Bitmap.BitCount(), Count) << Step;
  int32_t Set = 0;
  for (int32_t k = 1; k <= Count; ++k) {
    ASSERT_EQ(Bitmap.BitSet(k), Model[k - 1]) << Step << ", bit " << k;
    Set += Model[k - 1];
  }
  // Positions outside 1..BitCount read as clear, and the count sees no bit above BitCount.
  for (const int32_t k : {-1, 0, Count + 1, Count + 64}) EXPECT_FALSE(Bitmap.BitSet(k)) << Step;
  ASSERT_EQ(Bitmap.TotalBitsSet(), Set) << Step;
}

// The NumBits-th position after Value (Forward) or before it whose bit equals Wanted, looking
// only within 1..BitCount.
std::optional<int32_t> ModelScan(const TBitsModel& Model, int32_t Value, int32_t NumBits,
                                 bool Forward, bool Wanted) {
  if (NumBits < 1) return std::nullopt;
  const int64_t Count = static_cast<int64_t>(Model.size());
  const int64_t Step = Forward ? 1 : -1;
  // Brings the start into the bitmap: forward from -2 begins at 1, back from Count + 3 begins at
  // Count. The 64-bit sum keeps INT32_MAX + 1 from overflowing.
  int64_t k = Forward ? std::max<int64_t>(int64_t{Value} + 1, 1)
                      : std::min<int64_t>(int64_t{Value} - 1, Count);
  for (int32_t Found = 0; k >= 1 && k <= Count; k += Step) {
    // Found goes up on a matching bit alone, because && skips the increment otherwise. With
    // positions 1, 3 and 4 set, asking for 2 set bits after 0 gives 3.
    if (Model[k - 1] == Wanted && ++Found == NumBits) return static_cast<int32_t>(k);
  }
  return std::nullopt;
}

// The first set position after Value (Forward) or before it no further than Reach positions
// away, within 1..BitCount.
std::optional<int32_t> ModelScanWithin(const TBitsModel& Model, int32_t Value, int32_t Reach,
                                       bool Forward) {
  for (int64_t Distance = 1; Distance <= Reach; ++Distance) {
    // Distance counts from Value itself, even outside the bitmap: from -2 a reach of 2 covers -1
    // and 0 and finds nothing, where ModelScan would begin at 1.
    const int64_t k = int64_t{Value} + (Forward ? Distance : -Distance);
    if (k >= 1 && k <= static_cast<int64_t>(Model.size()) && Model[k - 1])
      return static_cast<int32_t>(k);
  }
  return std::nullopt;
}

enum class TScan { NextSet, PriorSet, NextClear, NextSetWithin, PriorSetWithin };

void ExpectScan(const TDataBitmap& Bitmap, const TBitsModel& Model, TScan Scan, int32_t Start,
                int32_t NumBits) {
  // The scan moves Value when it succeeds and must leave it at Start when it finds nothing, as the
  // last check demands.
  int32_t Value = Start;
  bool Result = false;
  std::optional<int32_t> Expected;
  switch (Scan) {
    case TScan::NextSet:
      Result = Bitmap.NextBitsSet(Value, NumBits);
      Expected = ModelScan(Model, Start, NumBits, true, true);
      break;
    case TScan::PriorSet:
      Result = Bitmap.PriorBitsSet(Value, NumBits);
      Expected = ModelScan(Model, Start, NumBits, false, true);
      break;
    case TScan::NextClear:
      Result = Bitmap.NextBitsClear(Value, NumBits);
      Expected = ModelScan(Model, Start, NumBits, true, false);
      break;
    case TScan::NextSetWithin:
    case TScan::PriorSetWithin: {
      // NumBits is the reach.
      const bool Forward = Scan == TScan::NextSetWithin;
      Result = Forward ? Bitmap.NextBitSetWithin(Value, NumBits)
                       : Bitmap.PriorBitSetWithin(Value, NumBits);
      Expected = ModelScanWithin(Model, Start, NumBits, Forward);
      break;
    }
  }
  const std::string Where = "scan " + std::to_string(static_cast<int>(Scan)) + " from " +
                            std::to_string(Start) + " for " + std::to_string(NumBits) + " of " +
                            std::to_string(Model.size());
  ASSERT_EQ(Result, Expected.has_value()) << Where;
  ASSERT_EQ(Value, Expected.value_or(Start)) << Where;
}

// Fills Bitmap and Model alike: runs of set and clear bits of random lengths, so that words of
// all ones, all zeros and mixed words all occur.
void FillWithRuns(TDataBitmap& Bitmap, TBitsModel& Model, std::mt19937& Random) {
  const int32_t Count = static_cast<int32_t>(Model.size());
  // A run of 127 bits or more covers a whole 64-bit word wherever it starts, so lengths up to 150
  // can give full and empty words.
  std::uniform_int_distribution<int32_t> RunLength(1, 150);
  bool Set = Random() % 2 == 0;
  // The inner loop advances k. A run has at least 1 bit, so End is not below k and the outer loop
  // ends; the last run is cut at Count.
  for (int32_t k = 1; k <= Count;) {
    const int32_t End = std::min(Count, k + RunLength(Random) - 1);
    const bool Scattered = Random() % 4 == 0;
    for (; k <= End; ++k) {
      const bool Bit = Scattered ? Random() % 2 == 0 : Set;
      Model[k - 1] = Bit;
      Bit ? Bitmap.SetBit(k) : Bitmap.ClearBit(k);
    }
    Set = !Set;
  }
}

struct TPair {
  TDataBitmap Bitmap;
  TBitsModel Model;
};

void Resize(TPair& Pair, int32_t Count) {
  Pair.Bitmap.SetBitCount(Count);
  // The max keeps a negative count from turning into a huge unsigned size. Bits gained by growing
  // are clear.
  Pair.Model.resize(static_cast<std::size_t>(std::max(Count, 0)), false);
}

TEST(DataBitmapTest, RandomOperationsMatchAVectorOfBool) {
  // Operations 11 to 13 have no case of their own and fall to the default branch, which scans
  // without changing the bitmap.
  std::uniform_int_distribution<int> Operation(0, 14);
  for (const uint32_t Seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    std::mt19937 Random(Seed);
    // Sizes at and around word edges, plus odd ones.
    std::vector<int32_t> Sizes = {0, 1, 31, 32, 33, 63, 64, 65, 127, 128, 129, 1000, 4097};
    auto RandomSize = [&] { return Sizes[Random() % Sizes.size()]; };
    TPair Pair;
    TPair Other;
    Resize(Pair, RandomSize());
    FillWithRuns(Pair.Bitmap, Pair.Model, Random);
    for (int Step = 0; Step < 600; ++Step) {
      const int32_t Count = Pair.Bitmap.BitCount();
      std::uniform_int_distribution<int32_t> Position(-2, Count + 3);
      const int Op = Operation(Random);
      const std::string Name = "seed " + std::to_string(Seed) + " step " + std::to_string(Step) +
                               " op " + std::to_string(Op);
      switch (Op) {
        case 0:
        case 1: {
          // Positions outside 1..BitCount must leave the bitmap as it is.
          const int32_t k = Position(Random);
          Op == 0 ? Pair.Bitmap.SetBit(k) : Pair.Bitmap.ClearBit(k);
          if (k >= 1 && k <= Count) Pair.Model[k - 1] = Op == 0;
          break;
        }
        case 2:
          Resize(Pair, RandomSize());
          break;
        case 3:
          FillWithRuns(Pair.Bitmap, Pair.Model, Random);
          break;
        case 4:
        case 5:
        case 6:
        case 14: {
          // Mostly an operand of the same size; sometimes another size, whose missing bits
          // count as clear.
          Resize(Other, Random() % 5 == 0 ? RandomSize() : Count);
          FillWithRuns(Other.Bitmap, Other.Model, Random);
          for (int32_t k = 1; k <= Count; ++k) {
            // The size test comes first so that the model is not indexed past its end. With 100
            // bits against an operand of 33, AND clears bits 34 to 100 and the other three
            // operations leave them. Extra operand bits are ignored and the size stays.
            const bool B = k <= Other.Bitmap.BitCount() && Other.Model[k - 1];
            const bool A = Pair.Model[k - 1];
            Pair.Model[k - 1] = Op == 4   ? (A && B)
                                : Op == 5 ? (A || B)
                                : Op == 6 ? (A != B)
                                          : (A && !B);
          }
          if (Op == 4) Pair.Bitmap.AndBits(Other.Bitmap);
          if (Op == 5) Pair.Bitmap.OrBits(Other.Bitmap);
          if (Op == 6) Pair.Bitmap.XorBits(Other.Bitmap);
          if (Op == 14) Pair.Bitmap.AndNotBits(Other.Bitmap);
          break;
        }
        case 7:
          Pair.Bitmap.NotBits();
          Pair.Model.flip();
          break;
        case 8:
          Pair.Bitmap.SetBits();
          Pair.Model.assign(Pair.Model.size(), true);
          break;
        case 9:
          Pair.Bitmap.ClearBits();
          Pair.Model.assign(Pair.Model.size(), false);
          break;
        case 10:
          Resize(Other, RandomSize());
          FillWithRuns(Other.Bitmap, Other.Model, Random);
          Pair.Bitmap.Assign(Other.Bitmap);
          Pair.Model = Other.Model;
          break;
        default: {
          // Scans from random starts, the cursor's start values included, for counts that
          // cross whole words.
          std::uniform_int_distribution<int32_t> NumBits(0, 200);
          for (int i = 0; i < 8; ++i) {
            const int32_t Start = i == 0 ? 0 : i == 1 ? Count + 1 : Position(Random);
            // The first four rounds ask for one bit, or a reach of one; the others for 0 to 200,
            // where 0 must find nothing.
            const int32_t N = i < 4 ? 1 : NumBits(Random);
            ExpectScan(Pair.Bitmap, Pair.Model, TScan::NextSet, Start, N);
            ExpectScan(Pair.Bitmap, Pair.Model, TScan::PriorSet, Start, N);
            ExpectScan(Pair.Bitmap, Pair.Model, TScan::NextClear, Start, N);
            ExpectScan(Pair.Bitmap, Pair.Model, TScan::NextSetWithin, Start, N);
            ExpectScan(Pair.Bitmap, Pair.Model, TScan::PriorSetWithin, Start, N);
          }
          break;
        }
      }
      ExpectSameBits(Pair.Bitmap, Pair.Model, Name);
      // Without this, one mismatch would be reported again at the steps that follow.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DataBitmapTest, ScansCrossWholeWordsInOneStep) {
  TDataBitmap Bitmap;
  Bitmap.SetBitCount(1000);
  Bitmap.SetBits();
  Bitmap.ClearBit(500);
  struct TCase {
    int32_t Start;
    int32_t NumBits;
    bool Forward;
    std::optional<int32_t> Expected;
  };
  // Bit 500 is the single clear one. From the front the 500th set bit is therefore 501; back from
  // 1001 the 500th is 501 and the 501st is 499. There are 999 set bits, so asking for 1000 fails.
  const TCase Cases[] = {
      {0, 33, true, 33},       {0, 64, true, 64},      {0, 65, true, 65},
      {0, 499, true, 499},     {0, 500, true, 501},    {0, 999, true, 1000},
      {0, 1000, true, {}},     {1001, 1, false, 1000}, {1001, 500, false, 501},
      {1001, 501, false, 499}, {1001, 999, false, 1},  {1001, 1000, false, {}},
      {1000, 1, true, {}},     {1, 1, false, {}},
  };
  for (const TCase& Case : Cases) {
    int32_t Value = Case.Start;
    const bool Found = Case.Forward ? Bitmap.NextBitsSet(Value, Case.NumBits)
                                    : Bitmap.PriorBitsSet(Value, Case.NumBits);
    EXPECT_EQ(Found, Case.Expected.has_value()) << Case.Start << " " << Case.NumBits;
    EXPECT_EQ(Value, Case.Expected.value_or(Case.Start)) << Case.Start << " " << Case.NumBits;
  }
  int32_t Value = 0;
  EXPECT_TRUE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 500);
  EXPECT_FALSE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 500);
}

TEST(DataBitmapTest, ResizingKeepsLowBitsAndClearsDroppedOnes) {
  TDataBitmap Bitmap;
  Bitmap.SetBitCount(100);
  Bitmap.SetBit(5);
  Bitmap.SetBit(90);
  // Drops bit 90; after growing again it must read as clear, which leaves bit 5 alone in the
  // count.
  Bitmap.SetBitCount(10);
  Bitmap.SetBitCount(100);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 1);
  EXPECT_TRUE(Bitmap.BitSet(5));

  // A count above the last word's bits must not survive a shrink inside the same word.
  Bitmap.SetBits();
  // 70 and 100 fall in the same 64-bit word, so bits 71 to 100 have to be cleared inside it; if
  // they stayed, the count below would be 100.
  Bitmap.SetBitCount(70);
  Bitmap.SetBitCount(128);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 70);

  // A negative count empties the bitmap. Its Count + 1 is then 1, the start of the backward search
  // below.
  Bitmap.SetBitCount(-3);
  EXPECT_EQ(Bitmap.BitCount(), 0);
  int32_t Value = 0;
  EXPECT_FALSE(Bitmap.NextBitSet(Value));
  EXPECT_FALSE(Bitmap.NextBitClear(Value));
  Value = 1;
  EXPECT_FALSE(Bitmap.PriorBitSet(Value));
}

TEST(DataBitmapTest, ScansNearTheLimitsOfTheIntegerRange) {
  TDataBitmap Bitmap;
  Bitmap.SetBitCount(100);
  Bitmap.SetBit(1);
  Bitmap.SetBit(100);
  // Stepping from the extreme values must not wrap round: the scans still reach bit 100 and bit 1,
  // and nothing lies after INT32_MAX.
  int32_t Value = INT32_MAX;
  EXPECT_TRUE(Bitmap.PriorBitSet(Value));
  EXPECT_EQ(Value, 100);
  Value = INT32_MIN;
  EXPECT_TRUE(Bitmap.NextBitSet(Value));
  EXPECT_EQ(Value, 1);
  Value = INT32_MAX;
  EXPECT_FALSE(Bitmap.NextBitSet(Value));
  Value = 50;
  // One set bit lies on either side of 50, so this count cannot be met, and both failures leave
  // Value as it was.
  EXPECT_FALSE(Bitmap.NextBitsSet(Value, INT32_MAX));
  EXPECT_FALSE(Bitmap.PriorBitsSet(Value, INT32_MAX));
  EXPECT_EQ(Value, 50);
}

}  // namespace
}  // namespace kolvex
