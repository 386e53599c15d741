// Storage for the bytes of rollback-journal images.
//
// A flush images every range it overwrites, and a transaction that touched
// most leaves of an index images most of the index file: megabytes, read
// from the files once and written to the journal once. Fresh memory for
// them costs a page fault per 4 KiB page and a pass of zeros that the read
// overwrites at once. These buffers are not zeroed when sized (whoever sizes
// them fills them: a read, a copy), and a large one, given back, is kept for
// the next flush instead of going back to the system, up to a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace kolvex {

// Blocks of at least kKeptJournalBlockMin bytes are taken in powers of two
// and, when given back, kept while all kept blocks stay within
// kKeptJournalBytesMax bytes; smaller ones come from and go to the heap.
// The bound lies below most of a one-row change's images (a stretch of an
// index page), which the heap serves slowly above its small sizes: a flush
// then takes back the blocks the one before gave.
inline constexpr std::size_t kKeptJournalBlockMin = std::size_t{1} << 10;
inline constexpr std::size_t kKeptJournalBytesMax = std::size_t{64} << 20;

// Thread-safe: flushes of different tables may run at once.
void* TakeJournalBlock(std::size_t Bytes);
void GiveJournalBlock(void* Block, std::size_t Bytes) noexcept;
// The bytes held in kept blocks now.
std::size_t KeptJournalBytes();

template <typename T>
class TJournalByteAllocator {
 public:
  using value_type = T;

  TJournalByteAllocator() = default;
  template <typename U>
  TJournalByteAllocator(const TJournalByteAllocator<U>&) noexcept {}

  T* allocate(std::size_t Count) { return static_cast<T*>(TakeJournalBlock(Count * sizeof(T))); }
  void deallocate(T* Block, std::size_t Count) noexcept {
    GiveJournalBlock(Block, Count * sizeof(T));
  }
  // Sized, not filled: left as the memory was.
  template <typename U>
  void construct(U* At) noexcept {
    ::new (static_cast<void*>(At)) U;
  }
  template <typename U, typename... Args>
  void construct(U* At, Args&&... Values) {
    ::new (static_cast<void*>(At)) U(std::forward<Args>(Values)...);
  }

  template <typename U>
  bool operator==(const TJournalByteAllocator<U>&) const noexcept {
    return true;
  }
};

using TJournalBytes = std::vector<uint8_t, TJournalByteAllocator<uint8_t>>;

}  // namespace kolvex
