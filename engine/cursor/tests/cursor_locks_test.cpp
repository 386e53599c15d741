// The cursor's locks through the shared table: exclusive and marked
// read-only cursors take none; record, table and semaphore locks against a
// forked peer and within one process; a flush that the flushing cursor does
// not take for another user's change; the sizes of the files.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/physical_order_probe.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::kDone;
using testing::kGo;
using testing::TPeerProcess;

// Calls the locks through cursors and compares the error codes that ErrorOf returns, 0 meaning
// that nothing was raised. Cursor() gives each cursor its own session, and TearDown releases both.
// Where another process is needed, the peer and the test take turns through kGo and kDone
// messages, so that each attempt meets a known set of locks. Lock calls on a record also leave a
// read lock on the table, which the tests give back separately with ReadUnlockTable.
class CursorLocksTest : public testing::TTablePeersTest {
 protected:
  // The cursors stand on directories of these sessions and must be destroyed before the sessions
  // are closed.
  void TearDown() override {
    cursors_.clear();
    for (TDataSession* session : sessions_) GetDataSessions().CloseDataSession(session);
  }

  // A cursor of this process on Name, in a session of its own; open unless
  // Open is false.
  TDataCursor& Cursor(bool Exclusive = false, const std::string& Name = "Parts", bool Open = true) {
    sessions_.push_back(&testing::StartTestSession());
    cursors_.push_back(std::make_unique<TDataCursor>(Directory(*sessions_.back())));
    // The reference stays valid when further cursors are added: the vector may move its pointers,
    // but not the cursors they own.
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(Name);
    // Set before the open, because the way the table is opened depends on it.
    cursor.SetExclusive(Exclusive);
    if (Open) cursor.OpenCursor();
    return cursor;
  }
  std::string TablePath(const std::string& Extension) const {
    return folder_.path() + "/Parts" + Extension;
  }

  // Not owned: the session list closes them in TearDown.
  std::vector<TDataSession*> sessions_;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

TEST_F(CursorLocksTest, ExclusiveAndMarkedReadOnlyCursorsTakeNoLocks) {
  const struct {
    const char* Name;
    bool Exclusive;
    bool MarkReadOnly;
  } cases[] = {{"exclusive", true, false}, {"marked read-only", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The files lose their write permission before the open, since the cursor is marked read-only
    // on opening. The mode is not put back, so this case stands after the exclusive one.
    if (c.MarkReadOnly) {
      chmod(TablePath(".dat").c_str(), 0444);
      chmod(TablePath(".idx").c_str(), 0444);
    }
    TDataCursor& cursor = Cursor(c.Exclusive);
    TDataTable& table = *cursor.DataTable();
    EXPECT_EQ(cursor.MarkedReadOnly(), c.MarkReadOnly);
    // The whole sequence runs in one call: the first refusal would end it and show as a code other
    // than 0.
    EXPECT_EQ(ErrorOf([&] {
                cursor.ReadLockTable();
                EXPECT_FALSE(cursor.ReadLockTableNoRefresh());
                cursor.WriteLockTable();
                cursor.LockRecord(1);
                cursor.LockTable();
                EXPECT_FALSE(cursor.TableIsLocked());
                EXPECT_FALSE(table.CheckForRecordLock(1));
                // Nothing was taken, so nothing is missed on the way back.
                cursor.UnlockRecord(1);
                cursor.UnlockTable();
                cursor.WriteUnlockTable();
                cursor.ReadUnlockTable();
              }),
              0);
    // The exclusive cursor has to let go of the table before the next case opens it.
    cursor.CloseCursor();
  }
}

TEST_F(CursorLocksTest, APeersRecordAndTableLocksAreRefusedAfterTheRetries) {
  // This body runs in the peer process. It keeps record 1 and semaphore 1 until the first kGo,
  // then releases them, and after the second kGo it tries a record against the table lock of the
  // test.
  auto peer = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    Table.LockRecord(1);
    Table.ReadUnlockTable();  // the read lock the record lock came with
    PEER_CHECK(Table.LockSemaphore(1), 1);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 2);
    Table.UnlockRecord(1);
    PEER_CHECK(Table.UnlockSemaphore(1), 3);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 4);
    // The table lock the test now holds covers every record.
    PEER_CHECK(testing::ErrorOf([&] { Table.LockRecord(3); }) == KOLVEX_RECLOCKFAILED, 5);
    // Given back although the record lock was refused, for the read lock is taken before the
    // refusal.
    Table.ReadUnlockTable();
    Self.Send(kDone);
    return 0;
  });
  ASSERT_EQ(peer->Receive(), kDone);
  TDataCursor& cursor = Cursor();
  // The rows build on each other and must keep their order. The second takes record 2, so the
  // third is refused by this cursor's own lock and the fourth by a lock of this process. The sixth
  // releases it, which leaves the peer's record 1 as the one reason for the last refusal.
  const struct {
    const char* Name;
    std::function<void()> Call;
    uint16_t Code;
  } whilePeerHolds[] = {
      {"the peer's record", [&] { cursor.LockRecord(1); }, KOLVEX_RECLOCKFAILED},
      {"another record", [&] { cursor.LockRecord(2); }, 0},
      {"the same record twice", [&] { cursor.LockRecord(2); }, KOLVEX_RECLOCKFAILED},
      {"the table while this process holds a record", [&] { cursor.LockTable(); }, KOLVEX_LOCKED},
      {"a record not held", [&] { cursor.UnlockRecord(1); }, KOLVEX_UNLOCKFAILED},
      {"the record held", [&] { cursor.UnlockRecord(2); }, 0},
      {"the table while the peer holds a record", [&] { cursor.LockTable(); }, KOLVEX_LOCKED},
  };
  for (const auto& c : whilePeerHolds) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf(c.Call), c.Code);
    // Gives back the read lock that came with a lock call, so that it does not pile up over the
    // rows.
    cursor.ReadUnlockTable();
  }
  EXPECT_FALSE(cursor.TableIsLocked());
  // Semaphore 1 is held by the peer; 2 is free, which shows that semaphores are locked one by one.
  EXPECT_FALSE(cursor.LockSemaphore(1));
  EXPECT_TRUE(cursor.LockSemaphore(2));

  // The answer has to be awaited, because only then has the peer released its locks and can the
  // same requests succeed.
  peer->Send(kGo);
  ASSERT_EQ(peer->Receive(), kDone);
  EXPECT_TRUE(cursor.LockSemaphore(1));
  EXPECT_EQ(ErrorOf([&] { cursor.LockTable(); }), 0);
  EXPECT_TRUE(cursor.TableIsLocked());
  // The table lock is held until the peer reports back, so its attempt on record 3 is sure to meet
  // it.
  peer->Send(kGo);
  ASSERT_EQ(peer->Receive(), kDone);
  EXPECT_EQ(peer->Join(), 0);
  cursor.UnlockTable();
  EXPECT_FALSE(cursor.TableIsLocked());
}

TEST_F(CursorLocksTest, TheTableLockCoversRecordsAndSemaphoresStayInTheirRange) {
  TDataCursor& cursor = Cursor();
  TDataTable& table = *cursor.DataTable();
  cursor.LockTable();
  // The table lock does not nest: its holder is refused a second one, and a single unlock releases
  // it.
  EXPECT_EQ(ErrorOf([&] { cursor.LockTable(); }), KOLVEX_LOCKED);
  // Covered by the table lock: no lock of its own, and no unlock either.
  cursor.LockRecord(4);
  EXPECT_FALSE(table.CheckForRecordLock(4));
  EXPECT_EQ(ErrorOf([&] { cursor.UnlockRecord(4); }), 0);
  cursor.UnlockTable();
  EXPECT_EQ(ErrorOf([&] { cursor.UnlockTable(); }), KOLVEX_UNLOCKFAILED);

  // The valid numbers run from 1 to 1024, and the cases stand on both ends and just outside them.
  // A semaphore that was not granted cannot be unlocked either, so one value serves for both
  // results.
  for (const auto& [semaphore, granted] :
       {std::pair{0, false}, std::pair{1025, false}, std::pair{-1, false}, std::pair{1, true},
        std::pair{1024, true}}) {
    SCOPED_TRACE(semaphore);
    EXPECT_EQ(cursor.LockSemaphore(semaphore), granted);
    EXPECT_EQ(cursor.UnlockSemaphore(semaphore), granted);
  }
}

TEST_F(CursorLocksTest, RecordZeroLocksTheCurrentRecord) {
  TDataCursor& cursor = Cursor();
  TDataTable& table = *cursor.DataTable();
  for (int32_t value : {10, 20, 30}) testing::AppendTestRecord(table, value);
  // Gives the cursor the records 1, 2 and 3 to walk in physical order, in which a bookmark is the
  // record number itself.
  TPhysicalOrderProbe::ShowRecords(cursor, {1, 2, 3});
  // The bookmark is passed as the raw bytes of this number, so it has to be a 32-bit variable with
  // an address.
  const int32_t second = 2;
  ASSERT_TRUE(cursor.SetToBookmark(reinterpret_cast<const uint8_t*>(&second), false, false));
  EXPECT_FALSE(cursor.RecordIsLocked());
  cursor.LockRecord(0);
  // This returns just the read lock; the lock on record 2 remains, as the next two checks show.
  cursor.ReadUnlockTable();
  EXPECT_TRUE(table.CheckForRecordLock(2));
  EXPECT_TRUE(cursor.RecordIsLocked());
  // Released by its real number, which proves that the 0 above was resolved to record 2.
  cursor.UnlockRecord(2);
  EXPECT_FALSE(cursor.RecordIsLocked());
}

TEST_F(CursorLocksTest, AFlushIsNotTakenForAnotherUsersChange) {
  // Two cursors on one shared table: each sees the other's changes by the
  // table's stamps.
  TDataCursor& writer = Cursor();
  // Built on the writer's directory instead of through Cursor(), which would start another
  // session. The two cursors then share one table object, as the assertion below confirms.
  cursors_.push_back(std::make_unique<TDataCursor>(writer.DataDirectory()));
  TDataCursor& reader = *cursors_.back();
  reader.SetTableName("Parts");
  reader.OpenCursor();
  TDataTable& table = *writer.DataTable();
  ASSERT_EQ(reader.DataTable(), &table);
  // The write lock spans the change and its flush, so the reader cannot meet a half-finished
  // state.
  writer.WriteLockTable();
  testing::CacheTestRecord(table, 0, 5);
  writer.FlushBuffers(false, false, true, false, false);
  writer.WriteUnlockTable();
  // The flush moved the table's stamp and the writer took over the new value, so it sees no
  // difference. The reader still holds the older stamp and reports a change.
  EXPECT_FALSE(writer.PerformChangeDetection());
  EXPECT_TRUE(reader.PerformChangeDetection());
}

TEST_F(CursorLocksTest, AnExclusiveCursorDefersWritingToAForcedFlush) {
  TDataCursor& cursor = Cursor(true);
  TDataTable& table = *cursor.DataTable();
  // Asks the file system each time, so it shows what has reached the file and not what is waiting
  // in buffers.
  const auto sizeOnDisk = [&] { return std::filesystem::file_size(TablePath(".dat")); };
  const auto before = sizeOnDisk();
  const int32_t stampBefore = table.LastDataUpdateStamp();
  testing::CacheTestRecord(table, 0, 5);
  // Without force the stamps of table and cursor move on together, but the new record stays in
  // memory and the file keeps its size.
  cursor.FlushBuffers(false, false, true, false, false);
  EXPECT_NE(table.LastDataUpdateStamp(), stampBefore);
  EXPECT_EQ(cursor.LastDataUpdateStamp(), table.LastDataUpdateStamp());
  EXPECT_EQ(sizeOnDisk(), before);
  // The first argument forces the write, and now the file grows by the record cached above.
  cursor.FlushBuffers(true, false, true, false, false);
  EXPECT_GT(sizeOnDisk(), before);
  EXPECT_EQ(cursor.LastDataUpdateStamp(), table.LastDataUpdateStamp());
}

TEST_F(CursorLocksTest, TheTableSizeAddsTheFilesOfAnOpenTable) {
  // The last argument leaves this cursor unopened, and its size is 0 although the files exist on
  // disk.
  TDataCursor& closed = Cursor(false, "Parts", false);
  EXPECT_EQ(closed.TableSize(), 0);
  // Notes has a blob file besides data and index, Parts does not, so the sum has three terms for
  // one and two for the other.
  for (const std::string name : {"Parts", "Notes"}) {
    SCOPED_TRACE(name);
    TDataCursor& cursor = Cursor(false, name);
    const std::string base = folder_.path() + "/" + name;
    int64_t expected = static_cast<int64_t>(std::filesystem::file_size(base + ".dat") +
                                            std::filesystem::file_size(base + ".idx"));
    if (name == "Notes")
      expected += static_cast<int64_t>(std::filesystem::file_size(base + ".blb"));
    EXPECT_EQ(cursor.TableSize(), expected);
    EXPECT_EQ(cursor.BlobFileSize() > 0, name == "Notes");
  }
}

}  // namespace
}  // namespace kolvex
