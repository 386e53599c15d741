#include "engine/core/table_file/journal_bytes.h"

#include <array>
#include <bit>
#include <mutex>

namespace kolvex {

namespace {

// One list of kept blocks per power of two from kKeptJournalBlockMin up to
// kKeptJournalBytesMax; a larger block is never kept.
constexpr std::size_t kBlockClasses =
    std::countr_zero(kKeptJournalBytesMax) - std::countr_zero(kKeptJournalBlockMin) + 1;

struct TKeptBlocks {
  std::mutex Guard;
  std::array<std::vector<void*>, kBlockClasses> Free;
  std::size_t Bytes = 0;
};

TKeptBlocks& Kept() {
  // Never destroyed: blocks may come back from objects destroyed after it.
  static TKeptBlocks* const kept = new TKeptBlocks;
  return *kept;
}

std::size_t ClassOf(std::size_t BlockBytes) {
  return static_cast<std::size_t>(std::countr_zero(BlockBytes) -
                                  std::countr_zero(kKeptJournalBlockMin));
}

}  // namespace

void* TakeJournalBlock(std::size_t Bytes) {
  if (Bytes < kKeptJournalBlockMin) return ::operator new(Bytes);
  const std::size_t blockBytes = std::bit_ceil(Bytes);
  if (blockBytes <= kKeptJournalBytesMax) {
    TKeptBlocks& kept = Kept();
    const std::lock_guard<std::mutex> hold(kept.Guard);
    std::vector<void*>& free = kept.Free[ClassOf(blockBytes)];
    if (!free.empty()) {
      void* block = free.back();
      free.pop_back();
      kept.Bytes -= blockBytes;
      return block;
    }
  }
  return ::operator new(blockBytes);
}

void GiveJournalBlock(void* Block, std::size_t Bytes) noexcept {
  if (Block == nullptr) return;
  if (Bytes < kKeptJournalBlockMin) return ::operator delete(Block);
  const std::size_t blockBytes = std::bit_ceil(Bytes);
  if (blockBytes <= kKeptJournalBytesMax) {
    TKeptBlocks& kept = Kept();
    const std::lock_guard<std::mutex> hold(kept.Guard);
    std::vector<void*>& free = kept.Free[ClassOf(blockBytes)];
    if (kept.Bytes + blockBytes <= kKeptJournalBytesMax) {
      try {
        free.push_back(Block);
        kept.Bytes += blockBytes;
        return;
      } catch (...) {
        // No room to note it: it goes back to the system.
      }
    }
  }
  ::operator delete(Block);
}

std::size_t KeptJournalBytes() {
  TKeptBlocks& kept = Kept();
  const std::lock_guard<std::mutex> hold(kept.Guard);
  return kept.Bytes;
}

}  // namespace kolvex
