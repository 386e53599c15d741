// A database's lock file after a write that the disk cut short, and a
// damaged lock file, seen by processes that share the database: neither
// locks the database out once its users have gone.
//
// The processes that open the database are forked peers (peer_process.h);
// the parent opens it only once it has forked them all.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/lock/lock_file.h"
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
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::TFileBytes;
using testing::TPeerProcess;
using testing::TRaisedError;
using testing::WriteFileBytes;

constexpr int32_t kReady = 1;

class LockFileRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    // Made by a process of its own: this one holds nothing of the database
    // when it forks the peers.
    ASSERT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                TDataDirectory& database = Database(session);
                testing::CreateTestTable(database, "Parts");
                testing::CreateTestTable(database, "Makers");
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
  }

  TDataDirectory& Database(TDataSession& Session) {
    return Session.OpenDataDirectory("Parts", folder.path(), false, false);
  }
  std::string LockFileName() const { return folder / "kolvex.lck"; }

  // A peer that has the database open, with tables Makers and Parts (which
  // give them ids 1 and 2), until told to go; it reports Parts' table id.
  std::unique_ptr<TPeerProcess> StartHolder() {
    return std::make_unique<TPeerProcess>([this](TPeerProcess& Parent) {
      testing::InitializeTestEngine();
      TDataDirectory& database = Database(testing::StartTestSession());
      testing::OpenSharedTable(database, "Makers");
      TDataTable& parts = testing::OpenSharedTable(database, "Parts");
      Parent.Send(parts.DataTableLocks()->TableID());
      Parent.Receive();
      return 0;
    });
  }

  TempDirectory folder;
};

// A process whose files may not grow past a few bytes more than the lock
// file has (a full disk) adds a table to it: the add fails, and the file
// still holds the list it held, for the process that had the database open
// all along and for every process that opens it after.
TEST_F(LockFileRecoveryTest, AnAddThatTheDiskCutsShortLeavesTheListAsItWas) {
  auto holder = StartHolder();
  const int32_t partsID = holder->Receive();
  ASSERT_EQ(partsID, 2);
  const TFileBytes before = ReadFileBytes(LockFileName());
  // The list ends where its size field (which counts itself) says; the
  // change counts lie far beyond it.
  const std::size_t listEnd =
      4 + (before[4] | before[5] << 8 | before[6] << 16 | static_cast<std::size_t>(before[7]) << 24);

  TPeerProcess adder([&](TPeerProcess&) {
    testing::InitializeTestEngine();
    signal(SIGXFSZ, SIG_IGN);
    // Room for part of the new entry, not all of it.
    const rlim_t limit = static_cast<rlim_t>(listEnd) + 3;
    const rlimit fileSize{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) return 90;
    TDataDirectory& database = Database(testing::StartTestSession());
    return static_cast<int>(RaisedError([&] { database.Locks().AddDataTable("Documents"); }).Code ==
                            KOLVEX_WRITEERR);
  });
  ASSERT_EQ(adder.Join(), 1);
  const TFileBytes after = ReadFileBytes(LockFileName());
  ASSERT_EQ(after.size(), before.size());
  // It did write part-way past the list.
  ASSERT_NE(TFileBytes(after.begin() + listEnd, after.begin() + listEnd + 3), TFileBytes(3, 0));
  EXPECT_EQ(TFileBytes(after.begin(), after.begin() + listEnd),
            TFileBytes(before.begin(), before.begin() + listEnd));

  TDataSession& session = testing::StartTestSession();
  TDataDirectory& database = Database(session);
  EXPECT_EQ(testing::OpenSharedTable(database, "Parts").DataTableLocks()->TableID(), partsID);
  EXPECT_EQ(database.Locks().AddDataTable("Documents").TableID(), 3);
  GetDataSessions().CloseDataSession(&session);
  holder->Send(0);
  EXPECT_EQ(holder->Join(), 0);
}

// The other process is told apart by its hold on the file, not by anything
// it wrote: a damaged file is refused while it has the database open and
// rebuilt by the first open after it has gone.
TEST_F(LockFileRecoveryTest, ADamagedFileIsRebuiltOnceNoOtherProcessHasItOpen) {
  auto holder = StartHolder();
  ASSERT_GE(holder->Receive(), 1);
  // A size that claims more entries than the file holds.
  TFileBytes damaged = ReadFileBytes(LockFileName());
  damaged[4] = damaged[5] = damaged[6] = 0xFF;
  damaged[7] = 0x7F;
  WriteFileBytes(LockFileName(), damaged);

  TDataSession& session = testing::StartTestSession();
  EXPECT_EQ(RaisedError([&] { Database(session); }),
            (TRaisedError{KOLVEX_HEADERCORRUPT, folder.path() + "\\kolvex.lck"}));
  EXPECT_EQ(ReadFileBytes(LockFileName()), damaged);

  holder->Send(0);
  EXPECT_EQ(holder->Join(), 0);
  TDataDirectory& database = Database(session);
  TDataTable& parts = testing::OpenSharedTable(database, "Parts");
  TDataTable& makers = testing::OpenSharedTable(database, "Makers");
  EXPECT_NE(parts.DataTableLocks()->TableID(), makers.DataTableLocks()->TableID());
  EXPECT_EQ(database.Locks().DataTableLocksList().size(), 2u);
  GetDataSessions().CloseDataSession(&session);
}

}  // namespace
}  // namespace kolvex
