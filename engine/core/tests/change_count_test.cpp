// The shared change count that lets a process trust its caches without a
// lock, a look at the journal or a header read while no other process wrote
// (change_counts.h): every write of another process is still seen, a miss
// that read while one was under way is not trusted, and a writer that died
// half-way sends readers through the lock until its flush is put back.
//
// Every process that opens the database is a forked peer (table_peers.h).
#include <unistd.h>

#include <cstring>
#include <functional>

#include "engine/core/cache/cache_reader.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/write_faults.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kDone;
using testing::kGo;
using testing::TPeerProcess;

// A reader whose misses ask the table as a cursor's do; BeforeRead, when
// set, runs on a miss after the lock question and before the file is read.
class TMissReader final : public TCacheReader {
 public:
  explicit TMissReader(TDataTable& Table) : FTable(Table) {}
  int32_t GetReadAheadCount(uint8_t) override {
    if (BeforeRead) BeforeRead();
    return 1;
  }
  bool ReadLockTableNoRefresh() override { return FTable.ReadLockForMiss(); }

  std::function<void()> BeforeRead;

 private:
  TDataTable& FTable;
};

// Num of record RecordNum fetched for Reader; -1 when the fetch reported a
// change.
int32_t FetchedValue(TDataTable& Table, TMissReader& Reader, int32_t RecordNum) {
  TRecordHold record;
  if (!Table.GetRecord(&Reader, RecordNum, true, kReadForward, record)) return -1;
  int32_t value = 0;
  std::memcpy(&value, record->Buffer() + 26, sizeof value);
  return value;
}

bool ReadLocked(TDataTable& Table) {
  return Table.DataTableLocks()->LockStates().Contains(lsReadLocked);
}

bool CountWhole(TDataTable& Table) {
  return TChangeCount::Whole(Table.DataTableLocks()->ChangeCount().Load());
}

class ChangeCountTest : public testing::TTablePeersTest {};

// While nothing changes, a miss reads without the lock and a read lock
// finds nothing; after each write of the other process, the next miss and
// the next read lock report the change, and the cached record reads anew.
TEST_F(ChangeCountTest, CachesAreTrustedOnlyUntilAnotherProcessWrites) {
  auto writer = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == kGo, 1);
    for (int32_t value : {10, 20, 30, 40}) testing::AppendTestRecord(Table, value);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 1);
    testing::PutTestRecord(Table, 1, 11);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 2);
    testing::PutTestRecord(Table, 1, 12);
    Self.Send(kDone);
    return 0;
  });
  auto reader = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    TMissReader reader(Table);
    Self.Send(kDone);  // open before the writer starts
    PEER_CHECK(Self.Receive() == kGo, 10);
    PEER_CHECK(Table.ReadLockTable(), 11);
    PEER_CHECK(testing::TestRecordValue(Table, 1) == 10, 12);
    Table.ReadUnlockTable();
    // In step: the miss takes no lock, and a read lock finds nothing.
    PEER_CHECK(FetchedValue(Table, reader, 2) == 20 && !ReadLocked(Table), 13);
    PEER_CHECK(!Table.ReadLockTable(), 14);
    Table.ReadUnlockTable();
    Self.Send(kDone);

    // A miss after the other's write reports it and keeps the read lock.
    PEER_CHECK(Self.Receive() == kGo, 15);
    PEER_CHECK(FetchedValue(Table, reader, 3) == -1 && ReadLocked(Table), 16);
    PEER_CHECK(testing::TestRecordValue(Table, 1) == 11, 17);
    PEER_CHECK(FetchedValue(Table, reader, 3) == 30, 18);
    Table.ReadUnlockTable();
    PEER_CHECK(FetchedValue(Table, reader, 4) == 40 && !ReadLocked(Table), 19);
    Self.Send(kDone);

    // So does a read lock, with a record cached all along.
    PEER_CHECK(Self.Receive() == kGo, 20);
    PEER_CHECK(Table.ReadLockTable(), 21);
    PEER_CHECK(testing::TestRecordValue(Table, 1) == 12, 22);
    Table.ReadUnlockTable();
    return 0;
  });
  ASSERT_EQ(reader->Receive(), kDone) << "the reader ended with " << reader->Join();
  for (int step = 0; step < 3; ++step) {
    writer->Send(kGo);
    ASSERT_EQ(writer->Receive(), kDone) << step << ", the writer ended with " << writer->Join();
    reader->Send(kGo);
    if (step < 2) {
      ASSERT_EQ(reader->Receive(), kDone) << step << ", the reader ended with " << reader->Join();
    }
  }
  EXPECT_EQ(reader->Join(), 0);
  EXPECT_EQ(writer->Join(), 0);
}

// A write that comes between a miss's look at the count and its read: the
// block read is not trusted, the change is reported under the read lock,
// and what the reader then sees is the table after the write, whole.
TEST_F(ChangeCountTest, AMissThatAWriteOvertakesReportsTheChange) {
  auto writer = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == kGo, 1);
    for (int32_t value : {10, 20, 30}) testing::AppendTestRecord(Table, value);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 1);
    testing::PutTestRecord(Table, 2, 21);
    testing::AppendTestRecord(Table, 40);
    Self.Send(kDone);
    return 0;
  });
  auto reader = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    TMissReader reader(Table);
    Self.Send(kDone);  // open before the writer starts
    PEER_CHECK(Self.Receive() == kGo, 10);
    PEER_CHECK(Table.ReadLockTable() && Table.RecordCount() == 3, 11);
    Table.ReadUnlockTable();
    reader.BeforeRead = [&] {
      reader.BeforeRead = nullptr;
      Self.Send(kDone);
      Self.Receive();
    };
    PEER_CHECK(FetchedValue(Table, reader, 2) == -1 && ReadLocked(Table), 12);
    PEER_CHECK(Table.RecordCount() == 4, 13);
    PEER_CHECK(FetchedValue(Table, reader, 2) == 21, 14);
    Table.ReadUnlockTable();
    return 0;
  });
  ASSERT_EQ(reader->Receive(), kDone) << "the reader ended with " << reader->Join();
  writer->Send(kGo);
  ASSERT_EQ(writer->Receive(), kDone) << "the writer ended with " << writer->Join();
  reader->Send(kGo);
  // Between the count and the read.
  ASSERT_EQ(reader->Receive(), kDone) << "the reader ended with " << reader->Join();
  writer->Send(kGo);
  ASSERT_EQ(writer->Receive(), kDone) << "the writer ended with " << writer->Join();
  reader->Send(kGo);
  EXPECT_EQ(writer->Join(), 0);
  EXPECT_EQ(reader->Join(), 0);
}

// A writer that dies at its first write in place leaves the count odd: the
// reader's next miss goes through the lock, which puts the flush back, and
// the count is whole again, so that later misses read without the lock.
TEST_F(ChangeCountTest, AWriterThatDiesSendsReadersThroughTheLockUntilPutBack) {
  auto writer = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    PEER_CHECK(Self.Receive() == kGo, 1);
    for (int32_t value : {10, 20, 30}) testing::AppendTestRecord(Table, value);
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 1);
    testing::TWriteFaults dies(1, {".dat"}, [] {
      _exit(0);
      return 0;
    });
    testing::PutTestRecord(Table, 2, 21);
    return 2;
  });
  auto reader = StartPeer([](TPeerProcess& Self, TDataTable& Table) {
    TMissReader reader(Table);
    Self.Send(kDone);  // open before the writer starts
    PEER_CHECK(Self.Receive() == kGo, 10);
    PEER_CHECK(Table.ReadLockTable() && Table.RecordCount() == 3, 11);
    Table.ReadUnlockTable();
    Self.Send(kDone);
    PEER_CHECK(Self.Receive() == kGo, 12);
    PEER_CHECK(!CountWhole(Table), 13);
    PEER_CHECK(FetchedValue(Table, reader, 2) == -1 && ReadLocked(Table), 14);
    PEER_CHECK(CountWhole(Table), 15);
    PEER_CHECK(FetchedValue(Table, reader, 2) == 20, 16);
    Table.ReadUnlockTable();
    PEER_CHECK(FetchedValue(Table, reader, 3) == 30 && !ReadLocked(Table), 17);
    return 0;
  });
  ASSERT_EQ(reader->Receive(), kDone) << "the reader ended with " << reader->Join();
  writer->Send(kGo);
  ASSERT_EQ(writer->Receive(), kDone) << "the writer ended with " << writer->Join();
  reader->Send(kGo);
  ASSERT_EQ(reader->Receive(), kDone) << "the reader ended with " << reader->Join();
  writer->Send(kGo);
  EXPECT_EQ(writer->Join(), 0);  // dead at its first write in place
  reader->Send(kGo);
  EXPECT_EQ(reader->Join(), 0);
}

}  // namespace
}  // namespace kolvex
