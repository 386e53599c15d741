// Whole-table operations that write a table's files in place reach them
// whole or not at all: emptying a table, and putting an index backup back
// over an index file written since the backup (as the blocks a build evicts
// write it). A write refused at any step leaves the table as it was, sound,
// and the operation goes through when tried again; a process killed at
// random moments, round after round, leaves the table as before or as
// after, sound. KOLVEX_KILL_ROUNDS sets the rounds of the kill loops.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/copy_streams.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::ExpectIndexesSound;
using testing::kByName;
using testing::kPartsTable;
using testing::ReadAll;
using testing::TPart;
using testing::TWriteFaults;

// Enough records for an index file of several copy pieces.
constexpr int32_t kPartsMaintained = 300;

// Parts with three-word names (three full-text keys each) and short memos.
std::vector<TPart> ManyParts() {
  const std::vector<std::string> names = {"red apple", "green pear", "red pear", "blue plum"};
  std::vector<TPart> parts;
  for (int32_t i = 1; i <= kPartsMaintained; ++i)
    parts.push_back({i * 10, names[static_cast<std::size_t>(i) % names.size()] + " " +
                                 std::to_string(i % 7),
                     i % 3 == 0 ? "" : std::string(static_cast<std::size_t>(i % 40 + 1), 'n')});
  return parts;
}

// What a fresh process finds of the table.
struct TFound {
  std::vector<TPart> Rows;  // through the primary index
  bool HasByName = false;
};

class WholeTableMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    WithCursor([&](TDataCursor& Cursor) {
      testing::TDefinition definition;
      definition.IndexPageSize = 4096;
      definition.CreateWith(Cursor, true, true);
      for (const TPart& part : parts_) testing::Append(Cursor, part);
      Cursor.CloseCursor();
    });
    for (const char* extension : kExtensions) pristine_.push_back(FileBytesOf(extension));
  }

  // Runs Use on a closed exclusive cursor of a session of its own.
  void WithCursor(const std::function<void(TDataCursor&)>& Use) const {
    testing::WithOwnCursor("Parts", folder_.path() + "/", kPartsTable, Use);
  }
  testing::TFileBytes FileBytesOf(const std::string& Extension) const {
    return testing::ReadFileBytes(folder_ / (kPartsTable + Extension));
  }
  // The table as SetUp made it, and nothing else of it in the folder.
  void PutPristineFilesBack() const {
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path().extension() != ".lck") std::filesystem::remove(entry.path());
    for (std::size_t i = 0; i < kExtensions.size(); ++i)
      testing::WriteFileBytes(folder_ / (kPartsTable + std::string(kExtensions[i])), pristine_[i]);
  }
  // The rows through the primary index; every other order (physical,
  // "ByName" when the table has it) holds the same rows, the record count
  // agrees, and every index is sound.
  TFound Found() const {
    TFound found;
    WithCursor([&](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      found.Rows = ReadAll(Cursor);
      found.HasByName = Cursor.IndexCount() >= kByName;
      const auto byNum = [](std::vector<TPart> Parts) {
        std::sort(Parts.begin(), Parts.end(),
                  [](const TPart& A, const TPart& B) { return A.Num < B.Num; });
        return Parts;
      };
      Cursor.SetIndexPos(kPhysicalOrderSlot);
      EXPECT_EQ(byNum(ReadAll(Cursor)), found.Rows);
      if (found.HasByName) {
        Cursor.SetIndexPos(kByName);
        EXPECT_EQ(byNum(ReadAll(Cursor)), found.Rows);
      }
      Cursor.SetIndexPos(0);
      const auto rows = static_cast<int64_t>(found.Rows.size());
      EXPECT_EQ(Cursor.RecordCount(), rows);
      ExpectIndexesSound(Cursor, rows, 3 * rows);
      Cursor.CloseCursor();
    });
    return found;
  }

  // The index file written since its backup: "ByName" deleted, flushed.
  static void BackUpAndDeleteByName(TDataCursor& Cursor) {
    Cursor.DataTable()->InternalBackupIndex(Cursor.DataDirectory());
    Cursor.DeleteIndex("ByName");
    Cursor.DataTable()->FlushBuffers();
  }

  static constexpr std::array<const char*, 3> kExtensions = {".dat", ".idx", ".blb"};
  testing::TempDirectory folder_;
  const std::vector<TPart> parts_ = ManyParts();
  std::vector<testing::TFileBytes> pristine_;
};

// Emptying refused at each of its writes in turn: either it raises the
// write error and the table keeps every row, or (a refused cut of the old
// blocks, after the emptying is written) it returns and the table is empty;
// the table is sound either way, and once nothing is refused the emptying
// goes through.
TEST_F(WholeTableMaintenanceTest, AnEmptyingRefusedAtAnyWriteLeavesTheTableWholeAsBeforeOrAfter) {
  int32_t failAt = 1;
  for (;; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt));
    PutPristineFilesBack();
    bool failed = false;
    uint16_t failure = 0;
    WithCursor([&](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      {
        TWriteFaults faults(failAt);
        failure = ErrorOf([&] { Cursor.EmptyTable(); });
        failed = faults.Failed();
      }
      Cursor.CloseCursor();
    });
    if (!failed || failure == 0) {
      EXPECT_EQ(failure, 0);
      EXPECT_TRUE(Found().Rows.empty());
      if (!failed) break;
      continue;
    }
    EXPECT_EQ(failure, KOLVEX_WRITEERR);
    EXPECT_EQ(Found().Rows, parts_);
    WithCursor([](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      Cursor.EmptyTable();
      Cursor.CloseCursor();
    });
    EXPECT_TRUE(Found().Rows.empty());
    if (HasFailure()) return;
  }
  EXPECT_GT(failAt, 4);  // the journal, then the three files
  // The emptied table takes rows again.
  WithCursor([&](TDataCursor& Cursor) {
    Cursor.OpenCursor();
    for (const TPart& part : parts_) testing::Append(Cursor, part);
    Cursor.CloseCursor();
  });
  EXPECT_EQ(Found().Rows, parts_);
}

// The backup put back, refused at each of its writes in turn: the restore
// raises the write error and the index file stays as it was (without
// "ByName"), sound; tried again, it puts "ByName" back with every key.
TEST_F(WholeTableMaintenanceTest, AnIndexRestoreRefusedAtAnyWriteLeavesTheIndexFileAsItWas) {
  ASSERT_GT(pristine_[1].size(), static_cast<std::size_t>(kCopyChunkSize));
  const std::vector<std::string> restoreFiles = {".idx", ".ibk", std::string(kTempFileExtension)};
  int32_t failAt = 1;
  for (;; ++failAt) {
    SCOPED_TRACE("write " + std::to_string(failAt));
    PutPristineFilesBack();
    bool failed = false;
    uint16_t failure = 0;
    WithCursor([&](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      BackUpAndDeleteByName(Cursor);
      {
        TWriteFaults faults(failAt, restoreFiles);
        failure = ErrorOf([&] { Cursor.RestoreIndexBackup(); });
        failed = faults.Failed();
      }
      Cursor.CloseCursor();
    });
    if (!failed) {
      EXPECT_EQ(failure, 0);
      const TFound found = Found();
      EXPECT_TRUE(found.HasByName);
      EXPECT_EQ(found.Rows, parts_);
      break;
    }
    EXPECT_EQ(failure, KOLVEX_WRITEERR);
    TFound found = Found();
    EXPECT_FALSE(found.HasByName);
    EXPECT_EQ(found.Rows, parts_);
    WithCursor([](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      Cursor.RestoreIndexBackup();
      Cursor.CloseCursor();
    });
    found = Found();
    EXPECT_TRUE(found.HasByName);
    EXPECT_EQ(found.Rows, parts_);
    if (HasFailure()) return;
  }
  EXPECT_GT(failAt, 2);  // the index file is written in more than one piece
}

// An emptying killed at random moments: the next process finds every row
// or none, and a sound table.
TEST_F(WholeTableMaintenanceTest, AnEmptyingKilledAtAnyMomentLeavesTheTableAsBeforeOrEmptied) {
  int32_t emptied = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        WithCursor([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          Parent.Send(testing::kWorking);
          Cursor.EmptyTable();
          Cursor.CloseCursor();
        });
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        const TFound found = Found();
        ASSERT_TRUE(found.Rows.empty() || found.Rows == parts_) << found.Rows.size() << " rows";
        if (found.Rows.empty()) ++emptied;
        PutPristineFilesBack();
      });
  std::cout << "[ killed   ] " << emptied << " rounds found the table emptied\n";
}

// Restores of an index backup killed at random moments: the next process
// finds every row, and "ByName" whole with every key or absent.
TEST_F(WholeTableMaintenanceTest, AnIndexRestoreKilledAtAnyMomentLeavesTheIndexFileWhole) {
  const TIndexDefinition byName = testing::TDefinition().Indexes[kByName];
  int32_t restored = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        WithCursor([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          if (Cursor.IndexCount() < kByName) Cursor.AddSecondaryIndex(byName, false);
          Parent.Send(testing::kWorking);
          for (int32_t restore = 0; restore < 4; ++restore) {
            BackUpAndDeleteByName(Cursor);
            Cursor.RestoreIndexBackup();
          }
          Cursor.CloseCursor();
        });
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        const TFound found = Found();
        ASSERT_EQ(found.Rows, parts_);
        if (found.HasByName) ++restored;
      });
  std::cout << "[ killed   ] " << restored << " rounds found \"ByName\" restored\n";
}

}  // namespace
}  // namespace kolvex
