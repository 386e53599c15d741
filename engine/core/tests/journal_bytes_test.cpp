#include "engine/core/table_file/journal_bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

namespace kolvex {
namespace {

// Blocks kept by earlier flushes and tests of this process stay kept, and may
// fill the bound: a test that needs room takes every kept block out for its
// duration and gives them back after.
class EmptiedKeptBlocks {
 public:
  EmptiedKeptBlocks() {
    for (std::size_t bytes = kKeptJournalBlockMin; bytes <= kKeptJournalBytesMax; bytes *= 2) {
      for (std::size_t kept = KeptJournalBytes(); kept > 0; kept = KeptJournalBytes()) {
        void* block = TakeJournalBlock(bytes);
        Held.emplace_back(block, bytes);
        if (KeptJournalBytes() == kept) break;  // a fresh block: none of this size was kept
      }
    }
  }
  ~EmptiedKeptBlocks() {
    for (const auto& [block, bytes] : Held) GiveJournalBlock(block, bytes);
  }
  EmptiedKeptBlocks(const EmptiedKeptBlocks&) = delete;
  EmptiedKeptBlocks& operator=(const EmptiedKeptBlocks&) = delete;

 private:
  std::vector<std::pair<void*, std::size_t>> Held;
};

TEST(JournalBytesTest, LargeBlockGivenBackIsTakenAgainAndSmallOneIsNotKept) {
  const EmptiedKeptBlocks room;
  const std::size_t before = KeptJournalBytes();
  ASSERT_EQ(before, 0u);
  void* small = TakeJournalBlock(kKeptJournalBlockMin - 1);
  GiveJournalBlock(small, kKeptJournalBlockMin - 1);
  EXPECT_EQ(KeptJournalBytes(), before);

  // Just past the smallest kept size: a block of twice it.
  void* block = TakeJournalBlock(kKeptJournalBlockMin + 1);
  GiveJournalBlock(block, kKeptJournalBlockMin + 1);
  EXPECT_EQ(KeptJournalBytes(), before + 2 * kKeptJournalBlockMin);
  void* again = TakeJournalBlock(2 * kKeptJournalBlockMin);
  EXPECT_EQ(again, block);
  EXPECT_EQ(KeptJournalBytes(), before);
  GiveJournalBlock(again, 2 * kKeptJournalBlockMin);
}

TEST(JournalBytesTest, KeptBytesStayWithinTheirBound) {
  void* beyond = TakeJournalBlock(kKeptJournalBytesMax + 1);
  const std::size_t before = KeptJournalBytes();
  GiveJournalBlock(beyond, kKeptJournalBytesMax + 1);
  EXPECT_EQ(KeptJournalBytes(), before);

  std::array<void*, 3> halves{};
  for (void*& half : halves) half = TakeJournalBlock(kKeptJournalBytesMax / 2);
  for (void* half : halves) GiveJournalBlock(half, kKeptJournalBytesMax / 2);
  EXPECT_LE(KeptJournalBytes(), kKeptJournalBytesMax);
  EXPECT_GE(KeptJournalBytes(), kKeptJournalBytesMax / 2);
}

TEST(JournalBytesTest, BytesHoldWhatTheyAreGiven) {
  // Sized, then filled, as a before-image is; then grown past a kept block.
  TJournalBytes bytes;
  bytes.resize(3 * kKeptJournalBlockMin);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const TJournalBytes copy(bytes.begin(), bytes.end());
  bytes.insert(bytes.end(), copy.begin(), copy.end());
  ASSERT_EQ(bytes.size(), 6 * kKeptJournalBlockMin);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    ASSERT_EQ(bytes[i], static_cast<uint8_t>((i % copy.size()) * 7)) << i;
}

}  // namespace
}  // namespace kolvex
