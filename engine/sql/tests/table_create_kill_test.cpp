// Tables created through SQL by a process killed (SIGKILL) at random
// moments: the one statement that declares every index, and the table
// statement followed by one statement per index, and the index statements
// alone on a table filled before the kills. After every kill a fresh
// process finds no file of the table, or a table that opens and counts its
// rows with every index it was given so far, each sound; dropping it leaves
// no file behind. KOLVEX_KILL_ROUNDS sets the rounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/index_soundness.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex::sql_test {
namespace {

constexpr const char* kTable = "Parts";

// A statement script and the secondary indexes it gives the table, by name
// in slot order. The first Unkilled statements run before the kills begin.
struct TCreateScript {
  std::vector<std::string> Statements;
  std::vector<std::string> Indexes;
  std::size_t Unkilled = 0;
};

const TCreateScript kOneStatement{
    {"CREATE TABLE Parts (Id INTEGER PRIMARY KEY, Num CHAR(12) UNIQUE, "
     "Maker VARCHAR(30), Gbw FLOAT, Notes MEMO, TEXT INDEX (Maker) INDEX PAGE SIZE 1024)"},
    {"Num"}};

const TCreateScript kStatementPerIndex{
    {"CREATE TABLE Parts (Id INTEGER, Num CHAR(12), Maker VARCHAR(30), Gbw FLOAT, "
     "Notes MEMO, PRIMARY KEY (Id) INDEX PAGE SIZE 1024)",
     "CREATE UNIQUE INDEX ByNum ON Parts (Num)", "CREATE INDEX ByMaker ON Parts (Maker, Gbw)",
     "CREATE NOCASE INDEX ByMakerDown ON Parts (Maker DESC)"},
    {"ByNum", "ByMaker", "ByMakerDown"}};

using testing::FilesIn;

class TableCreateKillTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  // Runs Use on the database in a session of its own, as a process that
  // has just started would.
  void WithDatabase(const std::function<void(TDataDirectory&)>& Use) const {
    TDataSession& session = testing::StartTestSession();
    Use(session.OpenDataDirectory("Parts", folder_.path() + "/", false, false));
    GetDataSessions().CloseDataSession(&session);
  }

  static void Run(TDataDirectory& Directory, const std::string& Text) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement(Text, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, nullptr, false, plan);
  }

  // The table's row count through SQL.
  static int32_t CountRows(TDataDirectory& Directory) {
    TQueryStatement statement(Directory);
    statement.PrepareStatement("SELECT COUNT(*) FROM Parts", 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, nullptr, false, plan);
    EXPECT_NE(result, nullptr);
    if (result == nullptr) return -1;
    std::vector<uint8_t> record(result->RecordSize());
    result->SetToBegin();
    EXPECT_EQ(result->GetNextRecord(record.data()), 0);
    int32_t count = -1;
    bool isBlank = false;
    result->GetField(1, record.data(), &count, isBlank);
    return count;
  }

  // Runs Script killed at random moments; after each round the table is
  // absent or opens with the first of the script's indexes, all sound.
  // Returns how many rounds found the table.
  int32_t KillWhileCreating(const TCreateScript& Script) const {
    int32_t created = 0;
    testing::KillWhileWorking(
        [&](testing::TPeerProcess& Parent) {
          WithDatabase([&](TDataDirectory& Directory) {
            for (std::size_t i = 0; i < Script.Statements.size(); ++i) {
              if (i == Script.Unkilled) Parent.Send(testing::kWorking);
              Run(Directory, Script.Statements[i]);
            }
          });
          Parent.Send(testing::kDone);
          return 0;
        },
        [&] {
          WithDatabase([&](TDataDirectory& Directory) {
            if (!Directory.DataTableExists(kTable, false, false)) return;
            ++created;
            SCOPED_TRACE(::testing::PrintToString(FilesIn(folder_.path())));
            const int32_t rows = CountRows(Directory);
            {
              TDataCursor cursor(Directory);
              cursor.SetTableName(kTable);
              cursor.OpenCursor();
              ASSERT_LE(cursor.IndexCount(), Script.Indexes.size());
              for (uint8_t slot = 1; slot <= cursor.IndexCount(); ++slot)
                EXPECT_EQ(cursor.GetIndexDefinition(slot).IndexName, Script.Indexes[slot - 1u]);
              // The one statement gives every index or none.
              if (Script.Statements.size() == 1) {
                EXPECT_EQ(cursor.IndexCount(), Script.Indexes.size());
              }
              testing::ExpectIndexesSound(cursor, rows, 0);
              EXPECT_EQ(cursor.RecordCount(), rows);
              cursor.CloseCursor();
            }
            Run(Directory, "DROP TABLE Parts");
          });
          EXPECT_EQ(FilesIn(folder_.path()), std::vector<std::string>{});
        });
    return created;
  }

  testing::TempDirectory folder_;
};

TEST_F(TableCreateKillTest, OneCreateStatementKilledLeavesNoTableOrAWholeOne) {
  const int32_t created = KillWhileCreating(kOneStatement);
  std::cout << "[ killed   ] " << created << " rounds found the table created\n";
}

// The kills fall on the index statements only, each building its index
// over rows imported before: a build cut short leaves the table with the
// indexes before it, and nothing of its own beside the table.
TEST_F(TableCreateKillTest, IndexStatementsOnAFilledTableKilledLeaveTheTableWhole) {
  testing::TempDirectory source;
  const std::string rowsFile = source / "parts.txt";
  {
    std::ofstream rows(rowsFile);
    for (int32_t id = 1; id <= 500; ++id)
      rows << id << ";\"N" << id << "\";\"maker " << id % 7 << "\";" << id << ".5;\"note " << id
           << "\"\r\n";
  }
  TCreateScript script = kStatementPerIndex;
  script.Statements.insert(script.Statements.begin() + 1,
                           "IMPORT TABLE Parts FROM [" + rowsFile + "] DELIMITER ';'");
  script.Unkilled = 2;
  const int32_t created = KillWhileCreating(script);
  std::cout << "[ killed   ] " << created << " rounds found the table created\n";
}

TEST_F(TableCreateKillTest, CreateThenIndexStatementsKilledLeaveNoTableOrAWholeOne) {
  const int32_t created = KillWhileCreating(kStatementPerIndex);
  std::cout << "[ killed   ] " << created << " rounds found the table created\n";
}

}  // namespace
}  // namespace kolvex::sql_test
