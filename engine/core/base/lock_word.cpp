#include "engine/core/base/lock_word.h"

#include <chrono>
#include <thread>

namespace kolvex {

namespace {

constexpr int32_t WriterHeld = -1;

void PauseBetweenAttempts(uint32_t WaitTime) {
  if (WaitTime == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitTime));
  }
}

}  // namespace

bool BeginReadLockWord(std::atomic<int32_t>& Word, uint32_t Count, uint32_t WaitTime) {
  for (uint32_t attempts_left = Count; attempts_left > 0; --attempts_left) {
    int32_t value = Word.load();
    // Losing the swap to another reader is no attempt of ours: the word stays open to readers, so
    // retry at once with the value the swap saw.
    while (value >= 0) {
      if (Word.compare_exchange_weak(value, value + 1)) return true;
    }
    if (attempts_left > 1) PauseBetweenAttempts(WaitTime);
  }
  return false;
}

bool EndReadLockWord(std::atomic<int32_t>& Word) {
  int32_t value = Word.load();
  while (value > 0) {
    if (Word.compare_exchange_strong(value, value - 1)) return true;
    std::this_thread::yield();
  }
  return false;
}

bool BeginWriteLockWord(std::atomic<int32_t>& Word, uint32_t Count, uint32_t WaitTime) {
  for (uint32_t attempts_left = Count; attempts_left > 0; --attempts_left) {
    int32_t expected = 0;
    if (Word.compare_exchange_strong(expected, WriterHeld)) return true;
    if (attempts_left > 1) PauseBetweenAttempts(WaitTime);
  }
  return false;
}

bool EndWriteLockWord(std::atomic<int32_t>& Word) {
  // Only the writer changes a word it holds, so no swap is needed.
  if (Word.load() != WriterHeld) return false;
  Word.store(0);
  return true;
}

bool TReadWriteSection::BeginRead(uint32_t WaitTime) {
  return BeginReadLockWord(FValue, UnlimitedLockAttempts, WaitTime);
}

bool TReadWriteSection::EndRead() {
  return EndReadLockWord(FValue);
}

bool TReadWriteSection::BeginWrite(uint32_t WaitTime) {
  return BeginWriteLockWord(FValue, UnlimitedLockAttempts, WaitTime);
}

bool TReadWriteSection::EndWrite() {
  return EndWriteLockWord(FValue);
}

}  // namespace kolvex
