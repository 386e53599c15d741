// A kill loop: work run in a forked peer and killed (SIGKILL) at a random
// moment, round after round, with a check of what it left after each round.
//
// The loop first times one undisturbed run, then kills each run at a random
// moment within that time and a quarter more. The number of rounds is
// KOLVEX_KILL_ROUNDS, or a default that keeps a loop within a few seconds
// under the sanitizers.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/table_test_support.h"
#include "gtest/gtest.h"

namespace kolvex::testing {

// What a peer sends as it starts the part to interrupt; it sends kDone at
// the end.
inline constexpr int32_t kWorking = 1;

// The files of Folder other than the lock file, by name: what a round left.
inline std::vector<std::string> FilesIn(const std::filesystem::path& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (entry.path().extension() != ".lck") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

inline int32_t KillRounds() {
  return SizeFromEnvironment("KOLVEX_KILL_ROUNDS", 10);
}

// Runs Work in a peer (with the test engine) KillRounds() times, killing it
// at a random moment between the kWorking it sends and the kDone it sends at
// the end, and runs Check after each round and after the undisturbed run.
// Check runs once the peer has ended but before it is reaped: what it left
// must be recoverable while its process id still answers as a zombie's.
// Prints how many rounds the kill cut short; stops at a fatal failure.
inline void KillWhileWorking(const std::function<int(TPeerProcess&)>& Work,
                             const std::function<void()>& Check) {
  // Runs Work once, killed KillAfter into it (never when negative), then
  // Check; the time it worked and whether it got to the end.
  const auto run = [&](std::chrono::microseconds KillAfter) {
    TPeerProcess peer([&](TPeerProcess& Parent) {
      InitializeTestEngine();
      return Work(Parent);
    });
    EXPECT_EQ(peer.Receive(), kWorking);
    const auto start = std::chrono::steady_clock::now();
    if (KillAfter.count() >= 0) {
      std::this_thread::sleep_for(KillAfter);
      peer.Kill();
    }
    const bool finished = peer.Receive() == kDone;
    const auto worked = std::chrono::steady_clock::now() - start;
    peer.WaitUnreaped();
    Check();
    peer.Join();
    return std::make_pair(finished, worked);
  };
  const auto [finished, length] = run(std::chrono::microseconds(-1));
  ASSERT_TRUE(finished);
  const auto lengthUs = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int64_t> killAfter(0, lengthUs + lengthUs / 4);
  int32_t cutShort = 0;
  const int32_t rounds = KillRounds();
  for (int32_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!run(std::chrono::microseconds(killAfter(random))).first) ++cutShort;
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::cout << "[ killed   ] " << cutShort << " of " << rounds << " rounds cut short within "
            << lengthUs << " us of work\n";
}

}  // namespace kolvex::testing
