// Canned results of many rows come out in their ORDER BY order and hold
// SQLite's rows: plain and joined results (duplicate join values on both
// sides, NULLs in the join column, a left outer join, no match at all),
// TOP, and the row order of a result without ORDER BY. Each result holds
// more rows than a plain result appends on its index before the rest go in
// with the result in physical order. A statement stopped part-way through
// its rows leaves no row of them and no file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/record_change_fault_probe.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

// r(Id, K, V): 240 rows, K from 0 to 11 (NULL every 17th row, which meets
// nothing: NULL = NULL holds in this dialect and not in SQLite, so m holds
// no NULL K), V NULL every 7th; m(Id, K, Tag): two rows of each K from 0 to
// 7 (K 8 to 11 meet nothing).
std::vector<std::string> Statements() {
  std::vector<std::string> statements = {
      "CREATE TABLE r (Id INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (Id))",
      "CREATE TABLE m (Id INTEGER, K INTEGER, Tag VARCHAR(10), PRIMARY KEY (Id))",
  };
  for (int id = 1; id <= 240; ++id) {
    const std::string k = id % 17 == 0 ? "NULL" : std::to_string(id * 7 % 12);
    const std::string v = id % 7 == 0 ? "NULL" : std::to_string(id * 31 % 50);
    statements.push_back("INSERT INTO r VALUES (" + std::to_string(id) + ", " + k + ", " + v + ")");
  }
  for (int id = 1; id <= 16; ++id)
    statements.push_back("INSERT INTO m VALUES (" + std::to_string(id) + ", " +
                         std::to_string(id % 8) + ", 'tag" + static_cast<char>('a' + id) + "')");
  return statements;
}

class LargeResultOrderTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    session_->SetPrivateDirectory(private_.path() + "/");
    for (const std::string& sql : Statements()) {
      TQueryStatement statement(*directory_);
      statement.PrepareStatement(sql, 1, 1);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, {}, nullptr, false, plan);
      FSqlite.Execute(sql);
    }
  }

  testing::TempDirectory private_;
  TSqliteDatabase FSqlite;
};

struct TOrderCase {
  std::string Kolvex;
  std::string Sqlite;  // when its text differs (TOP)
  bool Ordered;        // the ORDER BY decides every row's place
};

TEST_F(LargeResultOrderTest, ManyRowsComeInTheirOrderWithSqlitesRows) {
  const TOrderCase cases[] = {
      {"SELECT Id, K, V FROM r WHERE Id > 5 ORDER BY V DESC, Id", "", true},
      {"SELECT Id, K FROM r ORDER BY K, Id DESC", "", true},
      {"SELECT r.Id, m.Tag FROM r, m WHERE r.K = m.K ORDER BY m.Tag, r.Id", "", true},
      {"SELECT r.Id, m.Id, m.Tag FROM r LEFT OUTER JOIN m ON r.K = m.K ORDER BY r.Id DESC, m.Id",
       "", true},
      {"SELECT r.Id, r.V, m.Id FROM r INNER JOIN m ON m.K = r.K WHERE r.V > 10 "
       "ORDER BY r.V, r.Id, m.Id",
       "", true},
      {"SELECT r.Id FROM r, m WHERE r.K = m.K AND r.K > 7", "", true},
      {"SELECT Id, V FROM r ORDER BY V DESC, Id TOP 40",
       "SELECT Id, V FROM r ORDER BY V DESC, Id LIMIT 40", true},
      {"SELECT r.Id, m.Tag FROM r, m WHERE r.K = m.K ORDER BY r.Id DESC, m.Tag TOP 50",
       "SELECT r.Id, m.Tag FROM r, m WHERE r.K = m.K ORDER BY r.Id DESC, m.Tag LIMIT 50", true},
      {"SELECT Id, K, V FROM r", "", false},
      {"SELECT r.Id, r.V, m.Tag FROM r, m WHERE r.K = m.K", "", false},
  };
  for (const TOrderCase& c : cases) {
    const std::string sqlite = c.Sqlite.empty() ? c.Kolvex : c.Sqlite;
    EXPECT_TRUE(
        SameRows(c.Kolvex, KolvexRows(*directory_, c.Kolvex), FSqlite.Select(sqlite), c.Ordered));
  }
}

// The rows of a canned result go into its temporary table without an undo
// of their own: a statement that fails at a step of its Row-th row empties
// the table, and runs again whole. The result table's files go with the
// statement.
TEST_F(LargeResultOrderTest, AStatementStoppedPartWayLeavesNoRowOfItsResult) {
  const struct {
    const char* Sql;
    const char* Step;
    int32_t Row;
  } cases[] = {
      {"SELECT r.Id, r.V, m.Tag FROM r, m WHERE r.K = m.K", "index key", 1},
      {"SELECT r.Id, r.V, m.Tag FROM r, m WHERE r.K = m.K", "index key", 100},
      {"SELECT r.Id, r.V, m.Tag FROM r, m WHERE r.K = m.K", "record count", 40},
      {"SELECT Id, K, V FROM r ORDER BY V DESC, Id", "index key", 150},
      {"SELECT DISTINCT K FROM r", "record count", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + ", " + c.Step + " of row " + std::to_string(c.Row));
    {
      TQueryStatement statement(*directory_);
      statement.PrepareStatement(c.Sql, 1, 1);
      TDataCursor* result = nullptr;
      std::string plan;
      statement.ExecuteStatement(result, {}, nullptr, false, plan);
      ASSERT_NE(result, nullptr);
      const std::string whole = RowsText(*result);
      ASSERT_GT(result->RecordCount(), c.Row);
      TDataCursor& table = *result;
      int32_t steps = 0;
      TRecordChangeFaultProbe::Set(table, [&](const char* Step) {
        if (std::string(Step) == c.Step && ++steps == c.Row) RaiseEngineError(KOLVEX_WRITEERR);
      });
      uint16_t failure = 0;
      try {
        statement.ExecuteStatement(result, {}, nullptr, false, plan);
      } catch (const EKolvexEngineError& e) {
        failure = e.ErrorCode;
      }
      TRecordChangeFaultProbe::Set(table, {});
      EXPECT_EQ(failure, KOLVEX_WRITEERR);
      EXPECT_EQ(result, nullptr);
      EXPECT_EQ(table.PhysicalRecordsUsed(), 0);
      EXPECT_EQ(RowsText(table), "");
      statement.ExecuteStatement(result, {}, nullptr, false, plan);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(RowsText(*result), whole);
    }
    for (const auto& left : std::filesystem::directory_iterator(private_.path()))
      EXPECT_EQ(left.path().filename(), GetDataEngine().FLockFileName);
  }
}

}  // namespace
}  // namespace kolvex::sql_test
