/*
 * Drives the reader-writer lock kept in one atomic integer, first with single calls on words
 * preset to a given state, then with threads competing for it. Each Begin takes a number of
 * attempts and a pause between them, reports whether it got the word, and needs one matching End
 * to give it back. The tests check the word's value as well as the returned result, since a
 * refused call must leave the holders' state as it was. The section class is tested as a wait that
 * lasts until the holder ends.
 */
#include "engine/core/base/lock_word.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The word counts its holders: 0 is free, a positive value is the number of readers inside, and -1
// is a single writer.
constexpr int32_t kFree = 0;
constexpr int32_t kWriter = -1;

// One call on a word preset to before, with the result it must return and the value it must leave.
struct TransitionCase {
  std::string name;
  int32_t before;
  std::function<bool(std::atomic<int32_t>&)> operation;
  bool result;
  int32_t after;
};

// One attempt and no pause, bound here so that the Begin fits the one-argument operation of the
// table and shows its first answer.
bool BeginReadOnce(std::atomic<int32_t>& word) {
  return BeginReadLockWord(word, 1, 0);
}
bool BeginWriteOnce(std::atomic<int32_t>& word) {
  return BeginWriteLockWord(word, 1, 0);
}

TEST(LockWordTest, EachRoutineChangesTheWordOnlyWhenItsStateAllows) {
  // Granted calls move the word by one step, as 2 readers become 3. Refused ones leave it
  // unchanged: an End of the wrong kind may not turn -1 into 0 or take a reader off. With zero
  // attempts even a free word is not taken.
  const std::vector<TransitionCase> cases = {
      {"read on free", kFree, BeginReadOnce, true, 1},
      {"read beside readers", 2, BeginReadOnce, true, 3},
      {"read on writer", kWriter, BeginReadOnce, false, kWriter},
      {"end read of one of two", 2, EndReadLockWord, true, 1},
      {"end read on free", kFree, EndReadLockWord, false, kFree},
      {"end read on writer", kWriter, EndReadLockWord, false, kWriter},
      {"write on free", kFree, BeginWriteOnce, true, kWriter},
      {"write on reader", 1, BeginWriteOnce, false, 1},
      {"write on writer", kWriter, BeginWriteOnce, false, kWriter},
      {"write with no attempt", kFree,
       [](std::atomic<int32_t>& word) { return BeginWriteLockWord(word, 0, 0); }, false, kFree},
      {"end write", kWriter, EndWriteLockWord, true, kFree},
      {"end write on free", kFree, EndWriteLockWord, false, kFree},
      {"end write on readers", 2, EndWriteLockWord, false, 2},
  };
  for (const TransitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int32_t> word{c.before};
    EXPECT_EQ(c.operation(word), c.result);
    EXPECT_EQ(word.load(), c.after);
  }
}

// A Begin that finds the word held against it.
struct RefusedCase {
  std::string name;
  int32_t held;
  // Both Begin routines share this signature, so a plain function pointer can hold either.
  bool (*begin)(std::atomic<int32_t>& word, uint32_t count, uint32_t wait_time);
};

const std::vector<RefusedCase> kRefusedCases = {
    {"writer on a reader's word", 1, BeginWriteLockWord},
    {"reader on a writer's word", kWriter, BeginReadLockWord},
};

TEST(LockWordTest, SingleAttemptOnAHeldWordFailsWithoutSleeping) {
  // In milliseconds, twice the 5 second limit below: a pause after the only attempt would last 10
  // seconds and fail the test.
  constexpr uint32_t kLongWait = 10000;
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.name);
    std::atomic<int32_t> word{c.held};
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(c.begin(word, 1, kLongWait));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(word.load(), c.held);
  }
}

TEST(LockWordTest, FailedBeginWaitsBetweenItsAttempts) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.name);
    std::atomic<int32_t> word{c.held};
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(c.begin(word, 4, 10));
    // Only the lower bound is checked, because a sleep may last longer than asked on a busy
    // machine.
    EXPECT_GE(Clock::now() - start, milliseconds(30));  // three pauses between four attempts
    EXPECT_EQ(word.load(), c.held);
  }
}

TEST(LockWordTest, WriterIsRefusedUntilEveryReaderHasEnded) {
  std::atomic<int32_t> word{kFree};
  ASSERT_TRUE(BeginReadLockWord(word, 1, 0));
  ASSERT_TRUE(BeginReadLockWord(word, 1, 0));
  // The word stands at 2 here and at 1 after the first End, and either count refuses the writer.
  // Only at 0 can it go to -1, which then refuses readers in turn.
  EXPECT_FALSE(BeginWriteLockWord(word, 3, 1));
  EXPECT_TRUE(EndReadLockWord(word));
  EXPECT_FALSE(BeginWriteLockWord(word, 3, 1));
  EXPECT_TRUE(EndReadLockWord(word));
  EXPECT_TRUE(BeginWriteLockWord(word, 3, 1));
  EXPECT_EQ(word.load(), kWriter);
  EXPECT_FALSE(BeginReadLockWord(word, 2, 1));
  EXPECT_TRUE(EndWriteLockWord(word));
  EXPECT_EQ(word.load(), kFree);
}

// A waiter on a section gets it as soon as the holder ends, and not before.
TEST(ReadWriteSectionTest, WaiterProceedsOnceTheHolderEnds) {
  struct Case {
    std::string name;
    bool holder_writes;
    bool waiter_writes;
  };
  const std::vector<Case> cases = {
      {"writer waits for reader", false, true},
      {"reader waits for writer", true, false},
      {"writer waits for writer", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReadWriteSection section;
    ASSERT_TRUE(c.holder_writes ? section.BeginWrite(1) : section.BeginRead(1));
    std::atomic<bool> waiter_in{false};
    std::thread waiter([&] {
      const bool taken = c.waiter_writes ? section.BeginWrite(1) : section.BeginRead(1);
      waiter_in = taken;
    });
    // Gives the waiter time to reach its Begin. If the thread is slower than this, the flag is
    // still false, so a late start cannot fail the check that follows.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_FALSE(waiter_in.load());
    EXPECT_TRUE(c.holder_writes ? section.EndWrite() : section.EndRead());
    waiter.join();
    EXPECT_TRUE(waiter_in.load());
    EXPECT_TRUE(c.waiter_writes ? section.EndWrite() : section.EndRead());
    // Both holds have been given back, so a further End of either kind must find nothing to end.
    EXPECT_FALSE(section.EndRead());
    EXPECT_FALSE(section.EndWrite());
  }
}

// Readers that lose a swap to one another must not count it as a failed attempt: with no
// writer about, a single attempt always gets the word.
TEST(LockWordTest, ReadersRacingEachOtherAlwaysGetTheWord) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<int32_t> word{kFree};
  std::atomic<int> refused{0};
  // Holds the threads back until all have started, so that their rounds overlap.
  std::latch start(kThreads);
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        if (!BeginReadLockWord(word, 1, 0)) {
          ++refused;
          // Without a read lock of its own, this thread's End could take away the count of another
          // reader.
          continue;
        }
        if (!EndReadLockWord(word)) ++refused;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(word.load(), kFree);
}

// Writers change two plain values together; readers must never see them differ, and the word
// must read as the holders say at every moment.
TEST(LockWordTest, ContendingReadersAndWritersKeepTheWordConsistent) {
  constexpr int kReaders = 4;
  constexpr int kWriters = 2;
  constexpr int kRounds = 10000;
  std::atomic<int32_t> word{kFree};
  // Plain integers on purpose: the lock word alone must order the accesses to them between
  // threads.
  int64_t first = 0;
  int64_t second = 0;
  std::atomic<int> faults{0};
  std::latch start(kReaders + kWriters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        if (!BeginReadLockWord(word, UnlimitedLockAttempts, 0)) {
          ++faults;
          continue;
        }
        // While this thread reads, the count includes it, so the word is at least 1. A value of 0
        // or -1 means that its hold was lost or that a writer got in beside it.
        if (word.load() <= 0 || first != second) ++faults;
        if (!EndReadLockWord(word)) ++faults;
      }
    });
  }
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        if (!BeginWriteLockWord(word, UnlimitedLockAttempts, 0)) {
          ++faults;
          continue;
        }
        ++first;
        // Checked between the two increments, while first is one ahead of second, so a reader let
        // in now could see them differ.
        if (word.load() != kWriter) ++faults;
        ++second;
        if (!EndWriteLockWord(word)) ++faults;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  // 2 writers of 10000 rounds make 20000. Two writers inside together could lose increments and
  // leave less.
  EXPECT_EQ(first, int64_t{kWriters} * kRounds);
  EXPECT_EQ(second, first);
  EXPECT_EQ(word.load(), kFree);
}

}  // namespace
}  // namespace kolvex
