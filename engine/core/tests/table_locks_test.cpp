// Two processes sharing one table: record, table and semaphore locks
// between them, unlocks deferred by a transaction, change detection, and
// what a commit or rollback lets the other process see.
//
// Every process that opens the database is a forked peer (table_peers.h),
// which keeps the parent's small lock retries.
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::kDone;
using testing::kGo;
using testing::RaisedError;
using testing::TPeerProcess;

class TableLocksTest : public testing::TTablePeersTest {};

TEST_F(TableLocksTest, LocksHeldByOneProcessAreRefusedToTheOther) {
  auto holder = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(!Table.LockRecord(5), 1);
    PEER_CHECK(Table.LockSemaphore(3), 2);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 3);
    Table.UnlockRecord(5);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 4);
    return 0;
  });
  auto other = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == kGo, 10);
    const testing::TRaisedError refused = RaisedError([&] { Table.LockRecord(5); });
    PEER_CHECK(refused.Code == KOLVEX_RECLOCKFAILED && refused.TableName == "Parts", 11);
    PEER_CHECK(!Table.RecordIsLocked(5), 12);
    PEER_CHECK(!Table.LockRecord(6), 13);  // other records stay free
    Table.UnlockRecord(6);
    PEER_CHECK(ErrorOf([&] { Table.LockTable(); }) == KOLVEX_LOCKED, 14);
    PEER_CHECK(!Table.LockSemaphore(3), 15);
    PEER_CHECK(Table.LockSemaphore(4), 16);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 17);
    PEER_CHECK(!Table.LockRecord(5), 18);  // released by the holder
    Table.UnlockRecord(5);
    PEER_CHECK(!Table.LockTable(), 19);
    Table.UnlockTable();
    return 0;
  });
  ASSERT_EQ(holder->Receive(), kDone);
  other->Send(kGo);
  ASSERT_EQ(other->Receive(), kDone);
  holder->Send(kGo);
  ASSERT_EQ(holder->Receive(), kDone);
  other->Send(kGo);
  EXPECT_EQ(other->Join(), 0);
  holder->Send(kGo);
  EXPECT_EQ(holder->Join(), 0);
}

// Appends take no record lock, so another process may append while one
// holds the table lock. The holder must not write back the header it
// cached: its own write lands after that append, and both stay.
TEST_F(TableLocksTest, ATableLockHolderWritesAfterAnotherProcessAppend) {
  auto holder = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(!Table.LockTable(), 1);
    Table.ReadLockTable();
    PEER_CHECK(Table.RecordCount() == 0, 2);
    Table.ReadUnlockTable();
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 3);
    testing::AppendTestRecord(Table, 2);
    Table.UnlockTable();
    PEER_CHECK(Table.RecordCount() == 2, 4);
    PEER_CHECK(testing::TestRecordValue(Table, 1) == 1, 5);
    PEER_CHECK(testing::TestRecordValue(Table, 2) == 2, 6);
    return 0;
  });
  auto appender = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == kGo, 10);
    testing::AppendTestRecord(Table, 1);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 11);
    PEER_CHECK(Table.ReadLockTable(), 12);
    PEER_CHECK(Table.RecordCount() == 2, 13);
    PEER_CHECK(testing::TestRecordValue(Table, 1) == 1, 14);
    PEER_CHECK(testing::TestRecordValue(Table, 2) == 2, 15);
    Table.ReadUnlockTable();
    return 0;
  });
  ASSERT_EQ(holder->Receive(), kDone);
  appender->Send(kGo);
  ASSERT_EQ(appender->Receive(), kDone);
  holder->Send(kGo);
  EXPECT_EQ(holder->Join(), 0);
  appender->Send(kGo);
  EXPECT_EQ(appender->Join(), 0);
  EXPECT_EQ(FreshProcessFinds({1, 2}), 0);
}

// A record a transaction unlocked stays locked until the transaction ends,
// by commit or by rollback, and so does the table lock.
TEST_F(TableLocksTest, UnlocksInsideATransactionWaitForItsEnd) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    auto holder = StartPeer([commit](TPeerProcess& Self, TDataTable& Table) {
      TDataDirectory& directory = Table.DataDirectory();
      const std::vector<std::string> tables = {"Parts"};
      directory.StartTransaction(&tables);
      PEER_CHECK(!Table.LockRecord(5), 1);
      Table.UnlockRecord(5);
      Self.Send(kDone);
      PEER_CHECK(Self.Receive() == kGo, 2);
      if (commit)
        directory.CommitTransaction(false, true);
      else
        directory.RollbackTransaction();
      Self.Send(kDone);
      PEER_CHECK(Self.Receive() == kGo, 3);
      return 0;
    });
    auto other = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
      PEER_CHECK(Self.Receive() == kGo, 10);
      PEER_CHECK(ErrorOf([&] { Table.LockRecord(5); }) == KOLVEX_RECLOCKFAILED, 11);
      PEER_CHECK(ErrorOf([&] { Table.LockTable(); }) == KOLVEX_LOCKED, 12);
      Self.Send(kDone);
      PEER_CHECK(Self.Receive() == kGo, 13);
      PEER_CHECK(!Table.LockRecord(5), 14);
      return 0;
    });
    ASSERT_EQ(holder->Receive(), kDone);
    other->Send(kGo);
    ASSERT_EQ(other->Receive(), kDone);
    holder->Send(kGo);
    ASSERT_EQ(holder->Receive(), kDone);
    other->Send(kGo);
    EXPECT_EQ(other->Join(), 0);
    holder->Send(kGo);
    EXPECT_EQ(holder->Join(), 0);
  }
}

// A change by one process is seen by the other at its next table read lock
// or record lock, with its caches emptied: a record it had cached reads the
// new value.
TEST_F(TableLocksTest, ChangesByOneProcessAreDetectedByTheOther) {
  auto writer = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == kGo, 4);
    testing::AppendTestRecord(Table, 10);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 1);
    testing::PutTestRecord(Table, 1, 20);
    testing::AppendTestRecord(Table, 30);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 2);
    testing::PutTestRecord(Table, 2, 40);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 3);
    return 0;
  });
  auto reader = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    Self.Send(kDone);  // open before the writer starts
    PEER_CHECK(Self.Receive() == kGo, 10);
    PEER_CHECK(Table.ReadLockTable(), 11);
    PEER_CHECK(Table.RecordCount() == 1 && testing::TestRecordValue(Table, 1) == 10, 12);
    Table.ReadUnlockTable();
    PEER_CHECK(!Table.ReadLockTable(), 13);  // nothing new
    Table.ReadUnlockTable();
    Self.Send(kDone);

    PEER_CHECK(Self.Receive() == kGo, 14);
    PEER_CHECK(Table.DataFile().BufferCount() > 0, 15);
    PEER_CHECK(Table.ReadLockTable(), 16);
    PEER_CHECK(Table.DataFile().BufferCount() == 0, 17);
    PEER_CHECK(Table.RecordCount() == 2, 18);
    PEER_CHECK(testing::TestRecordValue(Table, 1) == 20, 19);
    PEER_CHECK(testing::TestRecordValue(Table, 2) == 30, 20);
    Table.ReadUnlockTable();
    Self.Send(kDone);

    // Locking a record notices the change too, and keeps the read lock.
    PEER_CHECK(Self.Receive() == kGo, 21);
    PEER_CHECK(Table.LockRecord(2), 22);
    PEER_CHECK(testing::TestRecordValue(Table, 2) == 40, 23);
    Table.ReadUnlockTable();
    Table.UnlockRecord(2);
    return 0;
  });
  ASSERT_EQ(reader->Receive(), kDone);
  writer->Send(kGo);
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(writer->Receive(), kDone) << step;
    reader->Send(kGo);
    if (step < 2) {
      ASSERT_EQ(reader->Receive(), kDone) << step;
    }
    writer->Send(kGo);
  }
  EXPECT_EQ(reader->Join(), 0);
  EXPECT_EQ(writer->Join(), 0);
}

// Index page PageNum of the primary index, a new one past the last, marked
// with Mark in its left link.
void MarkIndexPage(TDataTable& Table, int32_t PageNum, int32_t Mark) {
  TPageHold page;
  Table.GetPage(nullptr, 0, PageNum, page);
  page->SetPageType(kPageTypeRootLeaf);
  page->SetLeftNumber(Mark);
}

int32_t IndexPageMark(TDataTable& Table, int32_t PageNum) {
  TPageHold page;
  Table.GetPage(nullptr, 0, PageNum, page);
  return page->LeftNumber();
}

// A change by another process empties the index and BLOB caches as well as
// the data cache: an index page and a BLOB value that it rewrote read anew,
// not as they were cached.
TEST_F(TableLocksTest, ChangeDetectionRefreshesIndexPagesAndBlobValuesToo) {
  const std::vector<uint8_t> first(600, 1);
  const std::vector<uint8_t> second(600, 2);
  auto writer = StartPeer(
      [&](TPeerProcess& Self, TDataTable& Table) {
        {
          testing::TTableWriteLock lock(Table);
          testing::CacheTestRecord(Table, 0, 1);
          testing::CacheTestBlob(Table, 1, first);
          MarkIndexPage(Table, 1, 7);
          Table.FlushBuffers();
        }
        Self.Send(kDone);
        PEER_CHECK(Self.Receive() == kGo, 1);
        {
          testing::TTableWriteLock lock(Table);
          testing::CacheTestBlob(Table, 1, second);
          MarkIndexPage(Table, 1, 8);
          Table.FlushBuffers();
        }
        Self.Send(kDone);
        return 0;
      },
      "Notes");
  auto reader = StartPeer(
      [&](TPeerProcess& Self, TDataTable& Table) {
        PEER_CHECK(Self.Receive() == kGo, 10);
        Table.ReadLockTable();
        PEER_CHECK(testing::TestBlobValue(Table, 1) == first, 11);
        PEER_CHECK(IndexPageMark(Table, 1) == 7, 12);
        PEER_CHECK(Table.IndexFile().BufferCount() > 0 && Table.BlobFile().BufferCount() > 0, 13);
        Table.ReadUnlockTable();
        Self.Send(kDone);
        PEER_CHECK(Self.Receive() == kGo, 14);
        PEER_CHECK(Table.ReadLockTable(), 15);
        PEER_CHECK(Table.DataFile().BufferCount() == 0, 16);
        PEER_CHECK(Table.IndexFile().BufferCount() == 0, 17);
        PEER_CHECK(Table.BlobFile().BufferCount() == 0, 18);
        PEER_CHECK(testing::TestBlobValue(Table, 1) == second, 19);
        PEER_CHECK(IndexPageMark(Table, 1) == 8, 20);
        Table.ReadUnlockTable();
        return 0;
      },
      "Notes");
  ASSERT_EQ(writer->Receive(), kDone) << "writer status " << writer->Join();
  reader->Send(kGo);
  ASSERT_EQ(reader->Receive(), kDone) << "reader status " << reader->Join();
  writer->Send(kGo);
  ASSERT_EQ(writer->Receive(), kDone) << "writer status " << writer->Join();
  reader->Send(kGo);
  EXPECT_EQ(reader->Join(), 0);
  EXPECT_EQ(writer->Join(), 0);
}

// The other process sees nothing of a transaction until its commit, then
// all of it; after a rollback it sees nothing at all.
TEST_F(TableLocksTest, OnlyACommitMakesATransactionVisibleToTheOther) {
  for (const bool commit : {true, false}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    // The records the earlier round committed.
    const int32_t before = commit ? 0 : 2;
    auto writer = StartPeer([commit, before](TPeerProcess& Self, TDataTable& Table) {
      TDataDirectory& directory = Table.DataDirectory();
      const std::vector<std::string> tables = {"Parts"};
      directory.StartTransaction(&tables);
      testing::AppendTestRecord(Table, 1);
      testing::AppendTestRecord(Table, 2);
      Self.Send(kDone);
      PEER_CHECK(Self.Receive() == kGo, 1);
      if (commit)
        directory.CommitTransaction(true, true);
      else
        directory.RollbackTransaction();
      PEER_CHECK(Table.RecordCount() == before + (commit ? 2 : 0), 2);
      Self.Send(kDone);
      PEER_CHECK(Self.Receive() == kGo, 3);
      return 0;
    });
    auto reader = StartPeer([commit, before](TPeerProcess& Self, TDataTable& Table) {
      PEER_CHECK(Self.Receive() == kGo, 10);
      PEER_CHECK(!Table.ReadLockTable() && Table.RecordCount() == before, 11);
      Table.ReadUnlockTable();
      Self.Send(kDone);
      PEER_CHECK(Self.Receive() == kGo, 12);
      PEER_CHECK(Table.ReadLockTable() == commit, 13);
      PEER_CHECK(Table.RecordCount() == before + (commit ? 2 : 0), 14);
      PEER_CHECK(!commit || testing::TestRecordValue(Table, 2) == 2, 15);
      Table.ReadUnlockTable();
      return 0;
    });
    ASSERT_EQ(writer->Receive(), kDone);
    reader->Send(kGo);
    ASSERT_EQ(reader->Receive(), kDone);
    writer->Send(kGo);
    ASSERT_EQ(writer->Receive(), kDone);
    reader->Send(kGo);
    EXPECT_EQ(reader->Join(), 0);
    writer->Send(kGo);
    EXPECT_EQ(writer->Join(), 0);
  }
}

// A commit that cannot write (the file may not grow) leaves the transaction
// open with all it holds but the commit's own write lock: a retried commit
// then writes every change, a rollback drops them, and after either no lock
// of the transaction is left. Run in a child, whose file-size limit and
// ignored SIGXFSZ end with it.
TEST_F(TableLocksTest, AFailedCommitLeavesTheTransactionForARetryOrARollback) {
  // The rollback first, so that the table is empty in both rounds.
  for (const bool retry : {false, true}) {
    SCOPED_TRACE(retry ? "retry" : "rollback");
    const int status = testing::RunInChildProcess([this, retry] {
      testing::InitializeTestEngine();
      signal(SIGXFSZ, SIG_IGN);
      TDataTable& table = OpenShared();
      TDataDirectory& directory = table.DataDirectory();
      const std::vector<std::string> tables = {"Parts"};
      directory.StartTransaction(&tables);
      PEER_CHECK(!table.LockRecord(1), 1);
      for (int32_t value = 1; value <= 50; ++value) testing::AppendTestRecord(table, value);
      table.UnlockRecord(1);  // deferred to the transaction's end

      rlimit saved{};
      PEER_CHECK(getrlimit(RLIMIT_FSIZE, &saved) == 0, 2);
      rlimit limit = saved;
      limit.rlim_cur = std::filesystem::file_size(folder_ / "Parts.dat");
      PEER_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0, 3);
      const uint16_t failed = ErrorOf([&] { directory.CommitTransaction(true, true); });
      PEER_CHECK(setrlimit(RLIMIT_FSIZE, &saved) == 0, 4);
      PEER_CHECK(failed != 0, 5);
      PEER_CHECK(directory.InTransaction() && table.InTransaction(), 6);
      PEER_CHECK(table.CheckForTransactionRecordLock(1), 7);

      // Another session: the deferred record lock and the transaction byte
      // are still held, the commit's write lock is not.
      TDataTable& other = OpenShared();
      TDataDirectory& otherDirectory = other.DataDirectory();
      PEER_CHECK(ErrorOf([&] { other.LockRecord(1); }) == KOLVEX_RECLOCKFAILED, 8);
      PEER_CHECK(ErrorOf([&] { otherDirectory.StartTransaction(&tables); }) == KOLVEX_TRANSLOCK,
                 9);
      PEER_CHECK(ErrorOf([&] { other.ReadLockTable(); }) == 0, 10);
      other.ReadUnlockTable();

      if (retry) {
        PEER_CHECK(ErrorOf([&] { directory.CommitTransaction(true, true); }) == 0, 11);
      } else {
        PEER_CHECK(ErrorOf([&] { directory.RollbackTransaction(); }) == 0, 12);
        PEER_CHECK(table.RecordCount() == 0, 13);
      }
      PEER_CHECK(!directory.InTransaction() && !table.InTransaction(), 14);

      // What the other session finds on disk, and no lock left in its way.
      PEER_CHECK(ErrorOf([&] { other.ReadLockTable(); }) == 0, 15);
      PEER_CHECK(other.RecordCount() == (retry ? 50 : 0), 16);
      PEER_CHECK(!retry || testing::TestRecordValue(other, 50) == 50, 17);
      other.ReadUnlockTable();
      PEER_CHECK(ErrorOf([&] { other.LockRecord(1); }) == 0, 18);
      other.UnlockRecord(1);
      PEER_CHECK(ErrorOf([&] { other.LockTable(); }) == 0, 19);
      other.UnlockTable();
      PEER_CHECK(ErrorOf([&] { otherDirectory.StartTransaction(&tables); }) == 0, 20);
      otherDirectory.RollbackTransaction();

      GetDataSessions().CloseDataSession(&otherDirectory.DataSession());
      GetDataSessions().CloseDataSession(&directory.DataSession());
      return 0;
    });
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace kolvex

