// Lock words: a 32-bit integer that is free (0), shared by n readers (n > 0) or held by one
// writer (-1), changed only by atomic compare-and-swap except for the writer's release. They
// serve as the per-object locks of handle tables; TReadWriteSection wraps one for a list that many
// threads read and few change.
//
// A Begin routine makes up to `Count` attempts and sleeps `WaitTime` ms (0: yields) between
// attempts that find the word held against it. A caller that gets false holds nothing and must
// not release.
#pragma once

#include <atomic>
#include <cstdint>

namespace kolvex {

// So many attempts that the wait is practically unlimited.
inline constexpr uint32_t UnlimitedLockAttempts = 4294967295u;

[[nodiscard]] bool BeginReadLockWord(std::atomic<int32_t>& Word, uint32_t Count, uint32_t WaitTime);
// False, changing nothing, when no reader holds the word.
bool EndReadLockWord(std::atomic<int32_t>& Word);
[[nodiscard]] bool BeginWriteLockWord(std::atomic<int32_t>& Word, uint32_t Count,
                                      uint32_t WaitTime);
// False, changing nothing, when no writer holds the word.
bool EndWriteLockWord(std::atomic<int32_t>& Word);

class TReadWriteSection {
 public:
  // The Begin operations wait practically without limit, `WaitTime` ms between attempts.
  [[nodiscard]] bool BeginRead(uint32_t WaitTime);
  bool EndRead();
  [[nodiscard]] bool BeginWrite(uint32_t WaitTime);
  bool EndWrite();

 private:
  std::atomic<int32_t> FValue{0};
};

}  // namespace kolvex
