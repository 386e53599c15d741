// An exclusive cursor keeps its changes cached until its flush; when its
// cache is too small for them, it writes blocks in place before the flush to
// make room. A writer that dies at any moment, or whose write is refused at
// any step and that dies then, leaves the table as its last complete flush
// left it (or as the flush in flight left it, when that one was complete),
// with the same rows through every index and sound indexes.
// KOLVEX_KILL_ROUNDS sets the rounds of the kill loop.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "engine/cursor/tests/index_soundness.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kName;
using testing::kNum;
using testing::kPartsTable;
using testing::TPart;

constexpr int32_t kBatches = 6;
constexpr int32_t kAppendsPerBatch = 20;

// Batch Batch's appends, and the parts it renames: two words each, so that
// every row has two full-text keys.
TPart AppendedPart(int32_t Batch, int32_t Step) {
  const int32_t num = Batch * kAppendsPerBatch + Step + 1;
  return {num, "part" + std::to_string(num) + " batch" + std::to_string(Batch),
          std::string(static_cast<std::size_t>(num % 7 * 400), 'n')};
}
std::vector<int32_t> RenamedNums(int32_t Batch) {
  std::vector<int32_t> nums;
  for (int32_t num = 1; num <= Batch * kAppendsPerBatch; num += 4) nums.push_back(num);
  return nums;
}
std::string NewName(int32_t Batch, int32_t Num) {
  return "renamed" + std::to_string(Num) + " in" + std::to_string(Batch);
}

// The rows once batches 0..Batches-1 are through, by Num.
std::map<int32_t, TPart> RowsAfter(int32_t Batches) {
  std::map<int32_t, TPart> rows;
  for (int32_t batch = 0; batch < Batches; ++batch) {
    for (int32_t step = 0; step < kAppendsPerBatch; ++step) {
      const TPart part = AppendedPart(batch, step);
      rows[part.Num] = part;
    }
    for (int32_t num : RenamedNums(batch)) rows[num].Name = NewName(batch, num);
  }
  return rows;
}

void Rename(TDataCursor& Cursor, int32_t Num, const std::string& Name) {
  Cursor.SelectIndex(0);
  if (!Cursor.ExactSeek(testing::KeyOf(Num).data())) GetDataEngine().RaiseError(KOLVEX_RECNOTFOUND);
  Cursor.RefreshCurrentRecord(0);
  // Locking compares the caller's image with the record's.
  std::vector<uint8_t> image(Cursor.RecordSize());
  std::memcpy(image.data(), Cursor.CurrentRecord()->Buffer(), image.size());
  Cursor.CheckError(Cursor.GetCurrentRecord(image.data(), true), "");
  Cursor.PutField(kName, image.data(), Name.c_str(), false, false);
  Cursor.ModifyRecord(image.data(), true, true, false);
}

// Batch's appends and renames, in the cache and, for room, in place.
void ChangeBatch(TDataCursor& Cursor, int32_t Batch) {
  for (int32_t step = 0; step < kAppendsPerBatch; ++step)
    testing::Append(Cursor, AppendedPart(Batch, step));
  for (int32_t num : RenamedNums(Batch)) Rename(Cursor, num, NewName(Batch, num));
}

void Flush(TDataCursor& Cursor) {
  Cursor.FlushBuffers(true, false, false, false, false);
}

// Caches of a few blocks each, so that every batch writes blocks to make
// room before its flush.
void UseSmallCaches() {
  TDataEngine& engine = GetDataEngine();
  engine.FMaxDataBufferSize = 2048;
  engine.FMaxIndexBufferSize = 4096;
  engine.FMaxBlobBufferSize = 2048;
}

class ExclusiveCacheRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    WithCursor([](TDataCursor& Cursor) {
      testing::TDefinition definition;
      definition.CreateWith(Cursor, false, false);
    });
  }

  void WithCursor(const std::function<void(TDataCursor&)>& Use) const {
    testing::WithOwnCursor("Parts", Folder(), kPartsTable, Use);
  }
  std::string Folder() const { return folder_.path() + "/"; }

  // The table's rows by Num, checked on the way: each Num once, the same
  // rows through the index on Name, sound indexes.
  std::map<int32_t, TPart> CheckedRows() const {
    std::map<int32_t, TPart> rows;
    WithCursor([&](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      Cursor.SelectIndex(0);
      for (const TPart& part : testing::ReadAll(Cursor))
        EXPECT_TRUE(rows.emplace(part.Num, part).second) << part;
      Cursor.SelectIndex(1);
      EXPECT_EQ(testing::ReadAll(Cursor).size(), rows.size());
      const auto count = static_cast<int64_t>(rows.size());
      testing::ExpectIndexesSound(Cursor, count, 2 * count);
      Cursor.CloseCursor();
    });
    return rows;
  }

  testing::TempDirectory folder_;
};

// A batch refused at each of its writes in turn, in a writer that dies
// right after the refusal: the next process finds the rows of the batches
// before it; with no write refused, the batch's too. The batch writes
// blocks to make room, through the journal, before its flush.
TEST_F(ExclusiveCacheRoomTest, AWriterDyingAfterARefusedWriteLeavesItsLastFlush) {
  WithCursor([](TDataCursor& Cursor) {
    Cursor.OpenCursor();
    ChangeBatch(Cursor, 0);
    Cursor.CloseCursor();
  });
  const auto before = testing::ReadFileBytes(folder_ / "Parts.dat");
  for (int32_t failAt = 1;; ++failAt) {
    const int status = testing::RunInChildProcess([&] {
      testing::InitializeTestEngine();
      UseSmallCaches();
      int result = 0;
      WithCursor([&](TDataCursor& Cursor) {
        Cursor.OpenCursor();
        testing::TWriteFaults faults(failAt);
        bool roomWritten = false;
        const uint16_t failure = testing::ErrorOf([&] {
          ChangeBatch(Cursor, 1);
          roomWritten = testing::JournalHoldsBytes(Folder() + "Parts.dat" +
                                                   std::string(kRollbackJournalSuffix));
          Flush(Cursor);
        });
        // Dies with the cache unwritten, as a process killed now would.
        if (faults.Failed()) _exit(failure == KOLVEX_WRITEERR ? 1 : 3);
        result = failure != 0 ? 4 : roomWritten ? 0 : 5;
      });
      return result;
    });
    ASSERT_TRUE(status == 0 || status == 1) << "write " << failAt << ": " << status;
    const std::map<int32_t, TPart> rows = CheckedRows();
    if (status == 0) {
      EXPECT_EQ(rows, RowsAfter(2));
      break;
    }
    ASSERT_EQ(rows, RowsAfter(1)) << "write " << failAt;
    ASSERT_TRUE(testing::ReadFileBytes(folder_ / "Parts.dat") == before) << "write " << failAt;
  }
}

// A writer runs the batches until it is killed, logging each one whose
// flush returned; after each kill the table holds the batches logged, or
// one more whose flush was through but not logged yet. The table is then
// emptied for the next round.
TEST_F(ExclusiveCacheRoomTest, AKilledWriterLeavesItsLastCompleteFlush) {
  const std::string log = folder_ / "batches.log";
  int32_t completedUnlogged = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        UseSmallCaches();
        const int logFile = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        WithCursor([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          Parent.Send(testing::kWorking);
          for (int32_t batch = 0; batch < kBatches; ++batch) {
            ChangeBatch(Cursor, batch);
            Flush(Cursor);
            if (::write(logFile, &batch, sizeof batch) != sizeof batch) std::abort();
          }
          Cursor.CloseCursor();
        });
        close(logFile);
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        const auto logged = static_cast<int32_t>(testing::ReadFileBytes(log).size() / 4);
        const std::map<int32_t, TPart> rows = CheckedRows();
        if (logged < kBatches && rows == RowsAfter(logged + 1)) ++completedUnlogged;
        ASSERT_TRUE(rows == RowsAfter(logged) || rows == RowsAfter(logged + 1))
            << rows.size() << " rows, " << logged << " batches logged";
        WithCursor([](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          Cursor.EmptyTable();
          Cursor.CloseCursor();
        });
      });
  std::cout << "[ killed   ] a flush through but not logged in " << completedUnlogged
            << " rounds\n";
}

// Index builds killed at random moments, each writing blocks in place to
// make room as it goes: the next process finds every row, every index
// sound, and "ByName" whole or absent.
TEST_F(ExclusiveCacheRoomTest, AnIndexBuildKilledAtAnyMomentLeavesTheIndexWholeOrAbsent) {
  WithCursor([](TDataCursor& Cursor) {
    Cursor.OpenCursor();
    for (int32_t batch = 0; batch < kBatches; ++batch) ChangeBatch(Cursor, batch);
    Cursor.CloseCursor();
  });
  const TIndexDefinition byName = testing::TDefinition().Indexes[testing::kByName];
  const std::map<int32_t, TPart> rows = RowsAfter(kBatches);
  int32_t built = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        UseSmallCaches();
        WithCursor([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          Parent.Send(testing::kWorking);
          for (int32_t build = 0; build < 4; ++build) {
            if (Cursor.IndexCount() >= testing::kByName) Cursor.DeleteIndex("ByName");
            Flush(Cursor);
            Cursor.AddSecondaryIndex(byName, false);
          }
          Cursor.CloseCursor();
        });
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        WithCursor([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          Cursor.SelectIndex(0);
          std::map<int32_t, TPart> found;
          for (const TPart& part : testing::ReadAll(Cursor)) found.emplace(part.Num, part);
          EXPECT_EQ(found, rows);
          const auto count = static_cast<int64_t>(found.size());
          if (Cursor.IndexCount() >= testing::kByName) {
            ++built;
            Cursor.SelectIndex(testing::kByName);
            EXPECT_EQ(static_cast<int64_t>(testing::ReadAll(Cursor).size()), count);
          }
          testing::ExpectIndexesSound(Cursor, count, 2 * count);
          Cursor.CloseCursor();
        });
        // The next round builds it again.
        WithCursor([](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          if (Cursor.IndexCount() < testing::kByName)
            Cursor.AddSecondaryIndex(testing::TDefinition().Indexes[testing::kByName], false);
          Cursor.CloseCursor();
        });
      });
  std::cout << "[ killed   ] " << built << " rounds found \"ByName\" built\n";
}

}  // namespace
}  // namespace kolvex
