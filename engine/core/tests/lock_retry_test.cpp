// How many attempts a refused lock makes: a retry setting of N allows N + 1
// attempts, with a pause between two of them and none after the last.
//
// The attempts are counted through the engine's lock-retry pause, which
// these tests replace: the lock's holder (a second session or lock manager
// of this process, whose locks conflict as another process's do) lets go in
// the pause before the last attempt, and that attempt must get the lock.
// A loop that stops one attempt early, or that pauses after its last
// attempt, never makes the attempt that would succeed.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/lock/lock_file.h"
#include "engine/core/lock/lock_layout.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::TempDirectory;

// Two opens of one table by two sessions of this process, and the lock
// managers of their databases.
class LockRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    holderSession = GetDataSessions().StartDataSession();
    testerSession = GetDataSessions().StartDataSession();
    TDataDirectory& holderDatabase =
        holderSession->OpenDataDirectory("Parts", folder.path(), false, false);
    TDataDirectory& testerDatabase =
        testerSession->OpenDataDirectory("Parts", folder.path(), false, false);
    testing::CreateTestTable(holderDatabase, "Parts");
    holder = &testing::OpenSharedTable(holderDatabase, "Parts");
    tester = &testing::OpenSharedTable(testerDatabase, "Parts");
  }
  void TearDown() override {
    GetDataEngine().FLockRetryPause = nullptr;
    GetDataSessions().CloseDataSession(testerSession);
    GetDataSessions().CloseDataSession(holderSession);
    testing::InitializeTestEngine();
  }

  // Sets every retry setting the lock kinds below read to Retries.
  void SetRetries(int32_t Retries) {
    TDataEngine& engine = GetDataEngine();
    engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries =
        static_cast<uint16_t>(Retries);
    testerSession->SetLockRetries(static_cast<uint8_t>(Retries));
  }

  TempDirectory folder;
  TDataSession* holderSession = nullptr;
  TDataSession* testerSession = nullptr;
  TDataTable* holder = nullptr;
  TDataTable* tester = nullptr;
};

TDataTableLocks& Entry(TDataTable* Table) {
  return *Table->DataTableLocks();
}

TDataDirectoryLocks& Manager(TDataTable* Table) {
  return Entry(Table).DataDirectoryLocks();
}

void LockRecordOne(TDataTable* Table) {
  Table->LockRecord(1);
  Table->ReadUnlockTable();
}

// A lock the holder takes, the tester then tries, and each gives back.
struct TLockCase {
  const char* Name;
  std::function<void(TDataTable*)> Hold;
  std::function<void(TDataTable*)> Unhold;
  std::function<void(TDataTable*)> Try;
  std::function<void(TDataTable*)> Untry;
  uint16_t Refusal;  // what Try raises once its attempts are spent
};

const TLockCase kLockCases[] = {
    // A granted record lock leaves the table read lock it took alongside
    // for the caller to release.
    {"record lock", LockRecordOne, [](TDataTable* T) { T->UnlockRecord(1); }, LockRecordOne,
     [](TDataTable* T) { T->UnlockRecord(1); }, KOLVEX_RECLOCKFAILED},
    {"table lock", [](TDataTable* T) { T->LockTable(); }, [](TDataTable* T) { T->UnlockTable(); },
     [](TDataTable* T) { T->LockTable(); }, [](TDataTable* T) { T->UnlockTable(); }, KOLVEX_LOCKED},
    {"table read lock", [](TDataTable* T) { Entry(T).WriteLock(false); },
     [](TDataTable* T) { Entry(T).WriteUnlock(false); }, [](TDataTable* T) { Entry(T).ReadLock(); },
     [](TDataTable* T) { Entry(T).ReadUnlock(); }, KOLVEX_READLOCK},
    {"table write lock", [](TDataTable* T) { Entry(T).ReadLock(); },
     [](TDataTable* T) { Entry(T).ReadUnlock(); }, [](TDataTable* T) { Entry(T).WriteLock(false); },
     [](TDataTable* T) { Entry(T).WriteUnlock(false); }, KOLVEX_WRITELOCK},
    {"table transaction lock", [](TDataTable* T) { Entry(T).TransLock(); },
     [](TDataTable* T) { Entry(T).TransUnlock(); }, [](TDataTable* T) { Entry(T).TransLock(); },
     [](TDataTable* T) { Entry(T).TransUnlock(); }, KOLVEX_TRANSLOCK},
    {"database transaction lock", [](TDataTable* T) { Entry(T).TransLock(); },
     [](TDataTable* T) { Entry(T).TransUnlock(); },
     [](TDataTable* T) { Manager(T).TransLockDataDirectory(); },
     [](TDataTable* T) { Manager(T).TransUnlockDataDirectory(); }, KOLVEX_TRANSLOCK},
    {"database write lock", [](TDataTable* T) { Entry(T).ReadLock(); },
     [](TDataTable* T) { Entry(T).ReadUnlock(); },
     [](TDataTable* T) { Manager(T).TransWriteLockDataDirectory(); },
     [](TDataTable* T) { Manager(T).TransWriteUnlockDataDirectory(); }, KOLVEX_TRANSLOCK},
};

TEST_F(LockRetryTest, ARefusedLockIsTriedOnceMoreThanItsRetrySetting) {
  for (const TLockCase& c : kLockCases) {
    for (const int32_t retries : {1, 2, 5}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(retries) + " retries");
      SetRetries(retries);
      c.Hold(holder);
      int32_t pauses = 0;
      GetDataEngine().FLockRetryPause = [&](uint32_t) {
        if (++pauses == retries) c.Unhold(holder);
      };
      // Granted by the attempt after the last pause, the (retries + 1)th.
      EXPECT_EQ(RaisedError([&] { c.Try(tester); }).Code, 0);
      EXPECT_EQ(pauses, retries);
      c.Untry(tester);
      GetDataEngine().FLockRetryPause = nullptr;
    }
  }
}

TEST_F(LockRetryTest, ALockHeldThroughEveryAttemptPausesOnceFewerThanItTries) {
  for (const TLockCase& c : kLockCases) {
    for (const int32_t retries : {0, 1, 4}) {
      SCOPED_TRACE(std::string(c.Name) + ", " + std::to_string(retries) + " retries");
      SetRetries(retries);
      c.Hold(holder);
      int32_t pauses = 0;
      GetDataEngine().FLockRetryPause = [&](uint32_t) { ++pauses; };
      EXPECT_EQ(RaisedError([&] { c.Try(tester); }).Code, c.Refusal);
      EXPECT_EQ(pauses, retries);
      c.Unhold(holder);
      GetDataEngine().FLockRetryPause = nullptr;
    }
  }
}

// The lock file's own write lock, which a table's first open takes to give
// the table its id, has a fixed setting of 32,768 retries.
TEST_F(LockRetryTest, TheLockFilesWriteLockIsTried32769Times) {
  const TLockLayout& layout = EngineLockLayout();
  const int64_t readerSlot = layout.FileLockByte - layout.FileLockRange;
  TDataDirectoryLocks& locks = Manager(holder);
  for (const bool released : {false, true}) {
    SCOPED_TRACE(released ? "released before the last attempt" : "held throughout");
    ASSERT_TRUE(locks.LockRange(readerSlot, 1, 0, 0));
    int32_t pauses = 0;
    GetDataEngine().FLockRetryPause = [&](uint32_t) {
      if (++pauses == 32768 && released) locks.UnlockRange(readerSlot, 1);
    };
    EXPECT_EQ(RaisedError([&] { Manager(tester).AddDataTable("Makers"); }).Code,
              released ? 0 : KOLVEX_LOCKWRITELOCK);
    EXPECT_EQ(pauses, 32768);
    GetDataEngine().FLockRetryPause = nullptr;
    if (!released) locks.UnlockRange(readerSlot, 1);
  }
}

}  // namespace
}  // namespace kolvex
