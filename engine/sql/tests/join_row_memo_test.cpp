// Joins whose source rows repeat their join values, so that the target's
// rows are served from the join's memo: every statement gives SQLite's rows
// when the memo serves a key again, when a scan condition reads the source
// row, when a left outer join finds nothing for a key met before, when one
// key's rows are too many to keep (and keys after it), and when a prepared
// join runs again after its target changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// src(Id, K, Lim): K repeats in no order and 4 has no target; dst(Id, K, V)
// with K indexed; big(Id, K, P1, P2): the rows of K = 1 hold more bytes than
// a join keeps for one execution.
const std::vector<std::string> kTables = {
    "CREATE TABLE src (Id INTEGER, K INTEGER, Lim INTEGER, PRIMARY KEY (Id))",
    "CREATE TABLE dst (Id INTEGER, K INTEGER, V INTEGER, PRIMARY KEY (Id))",
    "CREATE INDEX dstK ON dst (K)",
    "CREATE TABLE big (Id INTEGER, K INTEGER, P1 VARCHAR(500), P2 VARCHAR(500), "
    "PRIMARY KEY (Id))",
    "CREATE INDEX bigK ON big (K)",
};

std::vector<std::string> Rows() {
  std::vector<std::string> rows;
  const int keys[] = {2, 1, 2, 4, 3, 1, 2, 4, 3, 3, 1, 2};
  for (int id = 1; id <= 12; ++id)
    rows.push_back("INSERT INTO src VALUES (" + std::to_string(id) + ", " +
                   std::to_string(keys[id - 1]) + ", " + std::to_string(id * 3) + ")");
  for (int id = 1; id <= 9; ++id)
    rows.push_back("INSERT INTO dst VALUES (" + std::to_string(id) + ", " +
                   std::to_string(1 + id % 3) + ", " + std::to_string(id * 10) + ")");
  // Ten times 12 * 12 rows of K 1, about a kilobyte each, told apart by
  // their Id offsets; then a few of K 2 and 3.
  for (int copy = 0; copy < 10; ++copy)
    rows.push_back("INSERT INTO big SELECT " + std::to_string(copy * 1000) +
                   " + a.Id * 20 + b.Id, 1, 'x', 'x' FROM src a, src b");
  rows.push_back("INSERT INTO big SELECT 9000 + Id, K, 'y', 'y' FROM src WHERE K <> 1");
  return rows;
}

class JoinRowMemoTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    for (const std::string& sql : kTables) RunBoth(sql, sql.find("INDEX") == std::string::npos);
    for (const std::string& sql : Rows()) RunBoth(sql, true);
  }

  void RunBoth(const std::string& Sql, bool InSqlite) {
    TQueryStatement statement(*directory_);
    statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, nullptr, false, plan);
    if (InSqlite) FSqlite.Execute(Sql);
  }

  TSqliteDatabase FSqlite;
};

TEST_F(JoinRowMemoTest, JoinsOverRepeatedKeysGiveSqlitesRows) {
  const std::vector<std::string> statements = {
      "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K",
      "SELECT a.Id, b.V FROM src a INNER JOIN dst b ON b.K = a.K WHERE b.V > 20",
      "SELECT a.Id, b.Id FROM src a, dst b WHERE a.K = b.K AND a.Lim > b.V / 2",
      // A scan condition of the target that reads the source row: the same
      // key, other rows.
      "SELECT a.Id, b.Id FROM src a INNER JOIN dst b ON a.K = b.K AND (a.Lim > 20 OR b.V > 50)",
      "SELECT a.Id, b.Id FROM src a LEFT OUTER JOIN dst b ON a.K = b.K AND (a.Lim > 9 OR b.V < 40)",
      "SELECT a.Id, b.Id FROM src a LEFT OUTER JOIN dst b ON a.K = b.K",
      "SELECT a.Id, b.Id, c.Id FROM src a, dst b, dst c WHERE a.K = b.K AND c.K = a.K",
      // K = 1 passes the memo's bytes: its rows come from the cursor, as do
      // those of keys met after it.
      "SELECT a.K, COUNT(*), SUM(b.Id) FROM src a, big b WHERE a.K = b.K GROUP BY a.K",
  };
  for (const std::string& sql : statements)
    EXPECT_TRUE(SameRows(sql, KolvexRows(*directory_, sql), FSqlite.Select(sql), false));
}

TEST_F(JoinRowMemoTest, APreparedJoinSeesItsTargetChangedBetweenRuns) {
  const std::string sql = "SELECT a.Id, b.Id, b.V FROM src a, dst b WHERE a.K = b.K";
  TQueryStatement statement(*directory_);
  statement.PrepareStatement(sql, 1, 1);
  const auto run = [&] {
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, nullptr, false, plan);
    return RowsOf(*result);
  };
  EXPECT_TRUE(SameRows(sql, run(), FSqlite.Select(sql), false));
  for (const char* change : {"UPDATE dst SET V = V + 1 WHERE K = 2", "DELETE FROM dst WHERE K = 1",
                             "INSERT INTO dst VALUES (50, 4, 7)"}) {
    RunBoth(change, true);
    EXPECT_TRUE(SameRows(sql + " after " + change, run(), FSqlite.Select(sql), false));
  }
}

}  // namespace
}  // namespace kolvex::sql_test
