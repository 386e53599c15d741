// The change counts of a database directory's tables: one 64-bit word per
// table id in the change-count area of the directory's lock file (see
// lock_file.h), mapped into every process that has the directory open, so
// that a reader learns with one load from memory whether anything may have
// changed in a table's files since it last looked.
//
// A table's count is even while its files are whole, and odd while writes
// in place may be under way or were left half-way. A writer (under the
// table's write lock) makes it odd before the first write of a flush,
// journal included, and even again once the journal is empty; a writer that
// dies leaves it odd, and whoever next finds the files whole under the
// table's read or write lock (a dead writer's journal put back) makes it
// even. So every change of a table's files moves its count, and a reader
// that sees the same even count before and after it read a block, equal to
// the count at which its cache was last in step with the files, read the
// block as the files held it then: no lock, no look at the journal and no
// header read are needed for it. Any other count sends the reader through
// the table's read lock as before.
//
// Counts are 64 bits wide and never wrap in practice; a fresh area reads
// zero. The words are read and written only as lock-free atomics, which
// work across processes on shared memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/core/lock/lock_layout.h"

namespace kolvex {

// One table's count; empty (no word) where the directory shares none: an
// in-memory or read-only lock file. An empty count vouches for nothing.
class TChangeCount {
 public:
  TChangeCount() = default;
  explicit TChangeCount(uint64_t* Word) : FWord(Word) {}

  bool Shared() const { return FWord != nullptr; }
  static bool Whole(uint64_t Count) { return Count % 2 == 0; }
  // The count now (acquire: what the writer wrote before it is visible).
  // Only for a shared count.
  uint64_t Load() const;
  // Whether the count is still Count, which Load gave before reads of the
  // table's files: then no write of them came between. Only for a shared
  // count.
  bool Still(uint64_t Count) const;
  // Makes an even count odd: writes in place are about to begin. Nothing
  // when it is odd already or not shared.
  void MarkWriting() const;
  // Makes an odd count even: the files are whole. Nothing when it is even
  // already or not shared.
  void MarkWhole() const;

  static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);

 private:
  uint64_t* FWord = nullptr;
};

// The mapped area of one lock file.
class TChangeCountArea {
 public:
  // Where the area lies in the lock file: page-aligned for any page size,
  // beyond the largest table list the file can hold.
  static constexpr int64_t kOffset = int64_t{1} << 21;
  // One word per table id.
  static constexpr int64_t kLength = kMaxTableIds * int64_t{sizeof(uint64_t)};

  TChangeCountArea() = default;
  ~TChangeCountArea();
  TChangeCountArea(const TChangeCountArea&) = delete;
  TChangeCountArea& operator=(const TChangeCountArea&) = delete;

  // Whether the lock file at NativeName (the system's name) reaches over
  // the area; false also when it cannot be examined (Map reports why).
  static bool Reached(const std::string& NativeName);
  // Maps the area of the lock file at NativeName. With Extend, a file that
  // does not reach over it first gets its blocks, reading zero: only under
  // the lock file's write lock, so that no other process can be extending
  // it or using the area at the same time. 0 when mapped, else the
  // system's error number.
  int Map(const std::string& NativeName, bool Extend);
  void Unmap();
  bool Mapped() const { return FWords != nullptr; }
  // The count of table TableID (1-based); empty while unmapped.
  TChangeCount Count(int32_t TableID) const;

 private:
  uint64_t* FWords = nullptr;
};

}  // namespace kolvex
