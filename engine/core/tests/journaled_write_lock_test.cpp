// What a write lock of a journaled shared table finds after another
// process's writer died in a flush: the files as they were before it, also
// for a process that had the table open, and had written to it, all along;
// and what a writer's refused flush puts back after another process wrote
// the same blocks, or appended, since its own last flush.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_peers.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/write_faults.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::TPeerProcess;
using testing::TWriteFaults;

namespace fs = std::filesystem;

class JournaledWriteLockTest : public testing::TTablePeersTest {
 protected:
  uintmax_t FileSize(const std::string& Name) const { return fs::file_size(folder_ / Name); }
};

// A writer that dies at each write of an append's flush in turn: a process
// that appended before it died finds at its next write lock the files cut
// back to the lengths their headers give, the dead append not counted, and
// its own next append takes the slot.
TEST_F(JournaledWriteLockTest, AnAppendWhoseWriterDiesLeavesNoSlotForAWriterAlreadyAtWork) {
  constexpr int kDied = 42;
  int32_t records = 0;  // those every append that returned left
  for (int32_t dieAt = 1;; ++dieAt) {
    SCOPED_TRACE("dies at write " + std::to_string(dieAt));
    auto writer = StartPeer([this, records](TPeerProcess& Self, TDataTable& Table) {
      testing::AppendTestRecord(Table, records + 1);
      Self.Send(testing::kGo);
      const int32_t expected = Self.Receive();
      {
        testing::TTableWriteLock lock(Table);
        PEER_CHECK(Table.RecordCount() == expected, 1);
        PEER_CHECK(FileSize("Parts.dat") == static_cast<uintmax_t>(Table.DataFileSize()), 2);
        PEER_CHECK(FileSize("Parts.idx") == static_cast<uintmax_t>(Table.IndexFileSize()), 3);
      }
      testing::AppendTestRecord(Table, expected + 1);
      PEER_CHECK(testing::TestRecordValue(Table, expected + 1) == expected + 1, 4);
      return 0;
    });
    ASSERT_EQ(writer->Receive(), testing::kGo);
    ++records;
    const int dying = testing::RunInChildProcess([this, dieAt, records] {
      testing::InitializeTestEngine();
      TDataTable& table = OpenShared();
      testing::TTableWriteLock lock(table);
      testing::CacheTestRecord(table, 0, records + 1);
      TWriteFaults faults(dieAt, testing::kTableFileSuffixes, [] {
        _exit(kDied);
        return 0;
      });
      table.FlushBuffers();
      return 0;
    });
    ASSERT_TRUE(dying == kDied || dying == 0) << dying;
    if (dying == 0) ++records;
    writer->Send(records);
    EXPECT_EQ(writer->Join(), 0);
    ++records;
    if (dying == 0) break;
  }
  std::vector<int32_t> values(static_cast<std::size_t>(records));
  for (int32_t i = 0; i < records; ++i) values[static_cast<std::size_t>(i)] = i + 1;
  EXPECT_EQ(FreshProcessFinds(values), 0);
}

// After another process wrote the same record and header since a writer's
// own last flush, a refused flush of that writer must put back the other's
// bytes, not its own older ones: its journal holds the blocks as they are on
// disk, not as it last wrote them. At each write of the refused flush in
// turn.
TEST_F(JournaledWriteLockTest, ARefusedFlushPutsBackAnotherProcesssWriteOfTheSameBlocks) {
  for (int32_t failAt = 1;; ++failAt) {
    SCOPED_TRACE("refused at write " + std::to_string(failAt));
    auto first = StartPeer([failAt](TPeerProcess& Self, TDataTable& Table) {
      if (Table.RecordCount() == 0)
        testing::AppendTestRecord(Table, 10);
      else
        testing::PutTestRecord(Table, 1, 10);
      testing::PutTestRecord(Table, 1, 11);
      Self.Send(testing::kGo);
      PEER_CHECK(Self.Receive() == testing::kGo, 1);
      bool refused = false;
      {
        TWriteFaults faults(failAt);
        const uint16_t error = testing::ErrorOf([&] { testing::PutTestRecord(Table, 1, 30); });
        refused = faults.Failed();
        PEER_CHECK(error == (refused ? KOLVEX_WRITEERR : 0), 2);
      }
      Self.Send(refused ? 1 : 0);
      return 0;
    });
    ASSERT_EQ(first->Receive(), testing::kGo);
    ASSERT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                testing::PutTestRecord(OpenShared(), 1, 20);
                return 0;
              }),
              0);
    first->Send(testing::kGo);
    const bool refused = first->Receive() == 1;
    EXPECT_EQ(first->Join(), 0);
    EXPECT_EQ(FreshProcessFinds({refused ? 20 : 30}), 0);
    if (!refused) break;
  }
}

// A writer's journal takes the files' lengths and header bytes from what it
// knows of them only while no other process wrote since its own last flush:
// after another process appended, a refused append of the writer must leave
// the other's records and headers, its undo cutting the files back to the
// lengths they have now, not to those the writer last left. At each write
// of the refused flush in turn, with the BLOB file written as well.
TEST_F(JournaledWriteLockTest, ARefusedAppendKeepsWhatAnotherProcessAppendedSinceTheWritersLast) {
  std::vector<int32_t> values;  // the Num of every record that stays
  for (int32_t failAt = 1;; ++failAt) {
    SCOPED_TRACE("refused at write " + std::to_string(failAt));
    auto first = StartPeer(
        [failAt](TPeerProcess& Self, TDataTable& Table) {
          testing::AppendTestRecord(Table, 10);
          Self.Send(testing::kGo);
          PEER_CHECK(Self.Receive() == testing::kGo, 1);
          bool refused = false;
          {
            TWriteFaults faults(failAt);
            const uint16_t error = testing::ErrorOf([&] {
              testing::TTableWriteLock lock(Table);
              testing::CacheTestRecord(Table, 0, 30);
              testing::CacheTestBlob(Table, Table.RecordCount(), std::vector<uint8_t>(3000, 7));
              Table.FlushBuffers();
            });
            refused = faults.Failed();
            PEER_CHECK(error == (refused ? KOLVEX_WRITEERR : 0), 2);
          }
          Self.Send(refused ? 1 : 0);
          return 0;
        },
        "Notes");
    ASSERT_EQ(first->Receive(), testing::kGo);
    values.push_back(10);
    ASSERT_EQ(testing::RunInChildProcess([this] {
                testing::InitializeTestEngine();
                TDataTable& table = OpenShared("Notes");
                for (int32_t value : {20, 21}) {
                  testing::TTableWriteLock lock(table);
                  testing::CacheTestRecord(table, 0, value);
                  testing::CacheTestBlob(table, table.RecordCount(), std::vector<uint8_t>(5000, 9));
                  table.FlushBuffers();
                }
                return 0;
              }),
              0);
    values.insert(values.end(), {20, 21});
    first->Send(testing::kGo);
    const bool refused = first->Receive() == 1;
    EXPECT_EQ(first->Join(), 0);
    if (!refused) values.push_back(30);
    ASSERT_EQ(FreshProcessFinds(values, "Notes"), 0);
    // The other's BLOB chains too lie within the length the undo left.
    ASSERT_EQ(testing::RunInChildProcess([this, &values] {
                testing::InitializeTestEngine();
                TDataTable& table = OpenShared("Notes");
                for (std::size_t i = 0; i < values.size(); ++i)
                  if (values[i] == 20 || values[i] == 21)
                    PEER_CHECK(testing::TestBlobValue(table, static_cast<int32_t>(i + 1)) ==
                                   std::vector<uint8_t>(5000, 9),
                               1);
                return 0;
              }),
              0);
    if (!refused) break;
  }
}

}  // namespace
}  // namespace kolvex
