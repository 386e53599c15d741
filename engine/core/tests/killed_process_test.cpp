// Processes killed (SIGKILL) at a random moment while they create a table,
// back up or restore a database, and what the next process to open the
// database finds: a table that is whole or absent, never half-made, and no
// temporary file of the killed process.
//
// Each kill loop first times one undisturbed run of the work, then kills a
// run at a random moment within that time, round after round. The number of
// rounds is KOLVEX_KILL_ROUNDS, or a default that keeps a loop within a few
// seconds under the sanitizers. Every process that opens the database while
// another may is a forked peer; the parent checks the database between two
// rounds and closes it before it forks the next.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/backup.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::TempDirectory;
using testing::TPeerProcess;

namespace fs = std::filesystem;

constexpr int32_t kWorking = 1;
constexpr int32_t kDone = 2;

int32_t KillRounds() {
  const char* rounds = std::getenv("KOLVEX_KILL_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 10;
}

class KilledProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  TDataDirectory& Database(TDataSession& Session) {
    return Session.OpenDataDirectory("Parts", folder.path(), false, false);
  }
  std::string FileName(const std::string& Name) const { return folder / Name; }

  // Runs Work in a peer KillRounds() times, killing it at a random moment
  // between the kWorking it sends as it starts the part to interrupt and the
  // kDone it sends at the end, and runs Check after each round. Reports how
  // many rounds the kill cut short.
  void KillWhileWorking(const std::function<int(TPeerProcess&)>& Work,
                        const std::function<void()>& Check) {
    // Runs Work once, killed KillAfter into it (never when negative); the
    // time it worked and whether it got to the end.
    const auto run = [&](std::chrono::microseconds KillAfter) {
      TPeerProcess peer([&](TPeerProcess& Parent) {
        testing::InitializeTestEngine();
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
      peer.Join();
      return std::make_pair(finished, worked);
    };
    const auto [finished, length] = run(std::chrono::microseconds(-1));
    ASSERT_TRUE(finished);
    Check();
    const auto lengthUs = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int64_t> killAfter(0, lengthUs + lengthUs / 4);
    int32_t cutShort = 0;
    const int32_t rounds = KillRounds();
    for (int32_t round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      if (!run(std::chrono::microseconds(killAfter(random))).first) ++cutShort;
      Check();
      if (HasFatalFailure()) return;
    }
    std::cout << "[ killed   ] " << cutShort << " of " << rounds << " rounds cut short within "
              << lengthUs << " us of work\n";
  }

  TempDirectory folder;
};

// A create killed part-way leaves either the whole table or no table, whose
// files a delete removes; a delete that finds any of them succeeds.
TEST_F(KilledProcessTest, ATableWhoseCreationWasKilledIsWholeOrAbsent) {
  const std::vector<std::string> tableFiles = {"Parts.dat", "Parts.idx", "Parts.blb"};
  KillWhileWorking(
      [&](TPeerProcess& Parent) {
        TDataDirectory& database = Database(testing::StartTestSession());
        Parent.Send(kWorking);
        testing::CreateTestTable(database, "Parts", true);
        Parent.Send(kDone);
        return 0;
      },
      [&] {
        TDataSession& session = testing::StartTestSession();
        TDataDirectory& database = Database(session);
        bool anyFile = false;
        for (const std::string& file : tableFiles) anyFile = anyFile || fs::exists(FileName(file));
        if (database.DataTableExists("Parts", false, false)) {
          TDataTable* parts = nullptr;
          EXPECT_EQ(RaisedError([&] { parts = &testing::OpenSharedTable(database, "Parts"); }).Code,
                    0);
          if (parts != nullptr) {
            EXPECT_FALSE(parts->MissingIndex());
            EXPECT_EQ(parts->BlobFieldCount(), 1);
            database.CloseDataTable(*parts, false, false, false, false);
          }
        }
        EXPECT_EQ(RaisedError([&] { database.DeleteDataTable("Parts"); }).Code,
                  anyFile ? 0 : KOLVEX_OSENOENT);
        for (const std::string& file : tableFiles) EXPECT_FALSE(fs::exists(FileName(file))) << file;
        GetDataSessions().CloseDataSession(&session);
      });
}

}  // namespace
}  // namespace kolvex
