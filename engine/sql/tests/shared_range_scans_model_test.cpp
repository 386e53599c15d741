// Two filtered cursors and kept search statements on one table, all taking
// index range scans and an unindexed condition's records from the table's
// kept sets, through seeded random changes: after each change every
// cursor's filtered count and every statement's answer equal SQLite's on
// the same rows. A set kept by one cursor or statement and reused by
// another at a later state would show as a wrong count here. Steps:
// KOLVEX_SHARED_SCANS_STEPS.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

constexpr int kSharedScanRows = 60;

void RunSharedScanText(TDataDirectory& Directory, const std::string& Sql) {
  TQueryStatement statement(Directory);
  statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, false, plan);
}

// Both engines' tables t(Id, A, B, C): A and B indexed in Kolvex, the text C
// judged record by record.
class TSharedScanTables {
 public:
  explicit TSharedScanTables(TDataDirectory& Directory) : FDirectory(Directory) {
    Run("CREATE TABLE t (Id INTEGER, A INTEGER, B INTEGER, C VARCHAR(8), PRIMARY KEY (Id))", false);
    Run("CREATE INDEX tA ON t (A)", false);
    Run("CREATE INDEX tB ON t (B)", false);
    FSqlite.Execute("CREATE TABLE t (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER, C TEXT)");
    for (int id = 1; id <= kSharedScanRows; ++id) Run(Insert(id, id % 10, id % 7, id % 23), true);
  }

  void Run(const std::string& Sql, bool BothEngines) {
    RunSharedScanText(FDirectory, Sql);
    if (BothEngines) FSqlite.Execute(Sql);
  }
  static std::string Insert(int Id, int A, int B, int C) {
    return "INSERT INTO t VALUES (" + std::to_string(Id) + ", " + std::to_string(A) + ", " +
           std::to_string(B) + ", '" + std::to_string(C) + "')";
  }
  std::vector<TRow> Select(const std::string& Sql) { return FSqlite.Select(Sql); }

 private:
  TDataDirectory& FDirectory;
  TSqliteDatabase FSqlite;
};

// A cursor of t holding one active filter per criterion.
class TFilteredCursor {
 public:
  TFilteredCursor(TDataDirectory& Directory, const std::vector<std::string>& Criteria)
      : FCursor(Directory) {
    FCursor.SetTableName("t");
    FCursor.OpenCursor();
    for (const std::string& criterion : Criteria) {
      int32_t handle = 0;
      AddFilter(FCursor, nullptr, criterion.c_str(), nullptr, /*FreeTokens=*/true, nullptr,
                /*UseExisting=*/false, /*CalculateCosts=*/true, /*CaseInsensitive=*/false,
                /*NoPartialMatch=*/false, handle);
      FCursor.ActivateFilter(handle);
    }
  }
  ~TFilteredCursor() { FCursor.CloseCursor(); }
  // The count after the cursor looked for changes, as its next read would.
  int32_t Count() {
    FCursor.Refresh();
    return FCursor.RecordCount();
  }

 private:
  TDataCursor FCursor;
};

TEST(SharedRangeScansModelTest, CursorsAndStatementsAgreeWithSqliteThroughRandomChanges) {
  testing::InitializeTestEngine();
  testing::TempDirectory folder;
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& directory =
      session.OpenDataDirectory("Shared", folder.path() + "/", false, false);
  {
    TSharedScanTables tables(directory);
    // The same criteria on both cursors and in the statements: each scan
    // they share is made by whichever asks first.
    const std::string like = "(C LIKE '%1%' OR C LIKE '%5%')";
    TFilteredCursor first(directory, {"A >= 3", "B <= 4", like});
    TFilteredCursor second(directory, {like, "B <= 4", "A >= 3"});
    const std::string where = " FROM t WHERE A >= 3 AND B <= 4 AND " + like;
    std::vector<std::string> sql;
    std::vector<std::unique_ptr<TQueryStatement>> statements;
    for (const std::string& text :
         {"SELECT COUNT(*)" + where, "SELECT MIN(A)" + where, "SELECT MAX(B)" + where,
          "SELECT COUNT(*) FROM t WHERE " + like}) {
      sql.push_back(text);
      statements.push_back(std::make_unique<TQueryStatement>(directory));
      statements.back()->PrepareStatement(sql.back(), 1, 1);
    }
    std::mt19937 random(20261214);
    int nextId = kSharedScanRows + 1;
    const int32_t steps = testing::SizeFromEnvironment("KOLVEX_SHARED_SCANS_STEPS", 60);
    for (int32_t step = 0; step < steps; ++step) {
      const int id = 1 + static_cast<int>(random() % static_cast<unsigned>(nextId));
      const int value = static_cast<int>(random() % 10);
      std::string change;
      switch (random() % 5) {
        case 0:
          change = TSharedScanTables::Insert(nextId++, value, static_cast<int>(random() % 7),
                                             static_cast<int>(random() % 23));
          break;
        case 1:
          change = "DELETE FROM t WHERE Id = " + std::to_string(id);
          break;
        case 2:
          change =
              "UPDATE t SET A = " + std::to_string(value) + " WHERE Id = " + std::to_string(id);
          break;
        case 3:
          change =
              "UPDATE t SET B = " + std::to_string(value) + " WHERE Id = " + std::to_string(id);
          break;
        default:
          change = "UPDATE t SET C = '" + std::to_string(random() % 23) +
                   "' WHERE Id = " + std::to_string(id);
          break;
      }
      tables.Run(change, true);
      const auto expected = tables.Select("SELECT COUNT(*)" + where);
      ASSERT_EQ(expected.size(), 1U);
      for (TFilteredCursor* cursor : {&first, &second})
        EXPECT_EQ(TRow{std::to_string(cursor->Count())}, expected[0]) << "after " << change;
      for (std::size_t i = 0; i < statements.size(); ++i) {
        TDataCursor* result = nullptr;
        std::string plan;
        statements[i]->ExecuteStatement(result, {}, nullptr, false, plan);
        EXPECT_EQ(RowsOf(*result), tables.Select(sql[i])) << sql[i] << " after " << change;
      }
      if (::testing::Test::HasFailure()) break;
    }
  }
  GetDataSessions().CloseDataSession(&session);
}

}  // namespace
}  // namespace kolvex::sql_test
