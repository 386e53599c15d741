// Operations that give a table's files new names, or write new files beside
// a database, killed (SIGKILL) at random moments round after round: a
// rename back and forth, a create, a backup into a folder of its own. After
// every kill a fresh process finds the table whole under exactly one name
// (every row, memo and index key) or, for a create, whole or absent, and no
// temporary file of the killed process in the database or beside the
// backup. KOLVEX_KILL_ROUNDS sets the rounds.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/database/backup.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kPartsTable;
using testing::TPart;

namespace fs = std::filesystem;

constexpr const char* kMovedTable = "Moved";
// Enough rows for index files of several pages and memos in the BLOB file.
constexpr int32_t kPartCount = 40;

using testing::FilesIn;

// The files of Folder named as the engine names its temporary files.
std::vector<std::string> TemporaryFilesIn(const fs::path& Folder) {
  static const std::regex kTemporaryName(R"(\d+-\d+-\d+\.tmp)");
  std::vector<std::string> names = FilesIn(Folder);
  std::erase_if(names,
                [](const std::string& Name) { return !std::regex_match(Name, kTemporaryName); });
  return names;
}

class TableFilesKillTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  void WithCursor(const std::string& Table, const std::function<void(TDataCursor&)>& Use) const {
    testing::WithOwnCursor("Parts", folder_.path() + "/", Table, Use);
  }
  bool Exists(const std::string& Table) const {
    bool exists = false;
    WithCursor(Table, [&](TDataCursor& Cursor) {
      exists = Cursor.DataDirectory().DataTableExists(Table, false, false);
    });
    return exists;
  }
  void CreateParts() const {
    WithCursor(kPartsTable, [&](TDataCursor& Cursor) {
      testing::TDefinition().CreateWith(Cursor, true, true);
      for (const TPart& part : parts_) testing::Append(Cursor, part);
      Cursor.CloseCursor();
    });
  }
  // Table read through every index: the same rows in each order, each
  // with its memo, the counts agreeing and every index sound.
  void ExpectWhole(const std::string& Table, const std::vector<TPart>& Rows) const {
    WithCursor(Table, [&](TDataCursor& Cursor) {
      Cursor.OpenCursor();
      ASSERT_EQ(Cursor.IndexCount(), testing::kByName);
      EXPECT_EQ(testing::ReadAll(Cursor), Rows);
      Cursor.SetIndexPos(testing::kByName);
      std::vector<TPart> byName = testing::ReadAll(Cursor);
      std::sort(byName.begin(), byName.end(),
                [](const TPart& A, const TPart& B) { return A.Num < B.Num; });
      EXPECT_EQ(byName, Rows);
      Cursor.SetIndexPos(0);
      const auto count = static_cast<int64_t>(Rows.size());
      EXPECT_EQ(Cursor.RecordCount(), count);
      testing::ExpectIndexesSound(Cursor, count, testing::TextKeysOf(static_cast<int32_t>(count)));
      Cursor.CloseCursor();
    });
  }

  testing::TempDirectory folder_;
  const std::vector<TPart> parts_ = testing::SomeParts(kPartCount);
};

// A table renamed back and forth, killed at random moments: the next
// process finds it whole under one of the two names, and nothing of it
// under the other.
TEST_F(TableFilesKillTest, ARenameKilledAtAnyMomentLeavesTheTableWholeUnderOneName) {
  CreateParts();
  const std::vector<std::string> partsFiles = FilesIn(folder_.path());
  int32_t moved = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        Parent.Send(testing::kWorking);
        for (int32_t rename = 0; rename < 6; ++rename) {
          const bool underParts = Exists(kPartsTable);
          WithCursor(underParts ? kPartsTable : kMovedTable, [&](TDataCursor& Cursor) {
            Cursor.RenameTable(underParts ? kMovedTable : kPartsTable);
          });
        }
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        const bool underParts = Exists(kPartsTable);
        const bool underMoved = Exists(kMovedTable);
        ASSERT_NE(underParts, underMoved) << ::testing::PrintToString(FilesIn(folder_.path()));
        ExpectWhole(underParts ? kPartsTable : kMovedTable, parts_);
        std::vector<std::string> expected = partsFiles;
        if (underMoved) {
          ++moved;
          for (std::string& name : expected)
            name.replace(0, std::string(kPartsTable).size(), kMovedTable);
        }
        EXPECT_EQ(FilesIn(folder_.path()), expected);
      });
  std::cout << "[ killed   ] " << moved << " rounds found the table renamed\n";
}

// A create killed at random moments: the next process finds no file of the
// table, or the whole table with every index; a delete then clears it.
TEST_F(TableFilesKillTest, ACreateKilledAtAnyMomentLeavesNoTableOrAWholeOne) {
  int32_t created = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        WithCursor(kPartsTable, [&](TDataCursor& Cursor) {
          Parent.Send(testing::kWorking);
          testing::TDefinition().CreateWith(Cursor, false, false);
        });
        Parent.Send(testing::kDone);
        return 0;
      },
      [&] {
        if (Exists(kPartsTable)) {
          ++created;
          ExpectWhole(kPartsTable, {});
          WithCursor(kPartsTable, [&](TDataCursor& Cursor) { Cursor.DeleteTable(); });
        }
        EXPECT_EQ(FilesIn(folder_.path()), std::vector<std::string>{});
      });
  std::cout << "[ killed   ] " << created << " rounds found the table created\n";
}

// Backups into a folder of their own, killed at random moments: the next
// open of the database leaves no temporary file beside the backup, which is
// absent or whole; the table is untouched.
TEST_F(TableFilesKillTest, ABackupKilledAtAnyMomentLeavesNoTemporaryFileBesideTheBackup) {
  CreateParts();
  testing::TempDirectory backups;
  const std::string backupName = backups / "Parts.bak";
  int32_t leftBehind = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        bool done = false;
        WithCursor(kPartsTable, [&](TDataCursor& Cursor) {
          Parent.Send(testing::kWorking);
          done = Backup(Cursor.DataDirectory(), backupName, "", 9, {kPartsTable});
        });
        Parent.Send(testing::kDone);
        return done ? 0 : 1;
      },
      [&] {
        if (!TemporaryFilesIn(backups.path()).empty()) ++leftBehind;
        ExpectWhole(kPartsTable, parts_);
        EXPECT_EQ(TemporaryFilesIn(backups.path()), std::vector<std::string>{});
        if (fs::exists(backupName)) {
          std::string description;
          TDateTime when = 0;
          std::vector<std::string> tables;
          EXPECT_TRUE(BackupInfo(backupName, description, when, tables));
          EXPECT_EQ(tables, std::vector<std::string>{kPartsTable});
        }
      });
  std::cout << "[ killed   ] " << leftBehind << " rounds left a temporary file beside the backup\n";
}

}  // namespace
}  // namespace kolvex
