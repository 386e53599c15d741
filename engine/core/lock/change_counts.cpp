#include "engine/core/lock/change_counts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kolvex {

// ---- One table's count ----

uint64_t TChangeCount::Load() const {
  return std::atomic_ref<uint64_t>(*FWord).load(std::memory_order_acquire);
}

bool TChangeCount::Still(uint64_t Count) const {
  // The reads made since Count was loaded (file reads included) complete
  // before the count is loaded again.
  std::atomic_thread_fence(std::memory_order_acquire);
  return std::atomic_ref<uint64_t>(*FWord).load(std::memory_order_relaxed) == Count;
}

void TChangeCount::MarkWriting() const {
  if (FWord == nullptr) return;
  std::atomic_ref<uint64_t> word(*FWord);
  uint64_t count = word.load(std::memory_order_relaxed);
  while (Whole(count) && !word.compare_exchange_weak(count, count + 1)) {
  }
  // Every reader sees the odd count before any byte the writes change.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void TChangeCount::MarkWhole() const {
  if (FWord == nullptr) return;
  // Sequentially consistent, so also a release: the writes that made the
  // files whole are visible to whoever sees the even count.
  std::atomic_ref<uint64_t> word(*FWord);
  uint64_t count = word.load(std::memory_order_relaxed);
  while (!Whole(count) && !word.compare_exchange_weak(count, count + 1)) {
  }
}

// ---- The area ----

TChangeCountArea::~TChangeCountArea() {
  Unmap();
}

bool TChangeCountArea::Reached(const std::string& NativeName) {
  struct stat status {};
  return stat(NativeName.c_str(), &status) == 0 && status.st_size >= kOffset + kLength;
}

int TChangeCountArea::Map(const std::string& NativeName, bool Extend) {
  Unmap();
  const int handle = open(NativeName.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (handle < 0) return errno;
  int error = 0;
  struct stat status {};
  if (fstat(handle, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = EINVAL;
  } else if (status.st_size < kOffset + kLength) {
    // Allocated rather than left a hole, so that a full disk refuses it
    // here and never faults a store to the mapping. A file that does not
    // reach over the area cannot be mapped: no process uses it yet.
    error = Extend ? posix_fallocate(handle, kOffset, kLength) : ERANGE;
  }
  if (error == 0) {
    void* area = mmap(nullptr, kLength, PROT_READ | PROT_WRITE, MAP_SHARED, handle, kOffset);
    if (area == MAP_FAILED)
      error = errno;
    else
      FWords = static_cast<uint64_t*>(area);
  }
  // The mapping outlives the descriptor; closing it drops no lock, since
  // the engine's locks belong to the lock file's own descriptor.
  close(handle);
  return error;
}

void TChangeCountArea::Unmap() {
  if (FWords == nullptr) return;
  munmap(FWords, kLength);
  FWords = nullptr;
}

TChangeCount TChangeCountArea::Count(int32_t TableID) const {
  if (FWords == nullptr || TableID < 1 || TableID > kMaxTableIds) return TChangeCount();
  return TChangeCount(FWords + (TableID - 1));
}

}  // namespace kolvex
