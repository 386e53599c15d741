// DISTINCT with TOP: the first TOP distinct rows of the result's order.
// With an ORDER BY, rows reach the result in any order and the result keeps
// the best TOP of them as they come; without one, duplicates among the
// first rows read must not use up the TOP.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/sql/tests/statement_test.h"

namespace kolvex::sql_test {
namespace {

using DistinctTopTest = YardstickStatementTest;

TEST_F(DistinctTopTest, OrderedDistinctRowsKeepTheFirstOfTheirOrder) {
  RunAll({"CREATE TABLE t (Id INTEGER, A INTEGER, PRIMARY KEY (Id))", "INSERT INTO t VALUES (1, 5)",
          "INSERT INTO t VALUES (2, 3)", "INSERT INTO t VALUES (3, 1)",
          "INSERT INTO t VALUES (4, 4)", "INSERT INTO t VALUES (5, 2)",
          "INSERT INTO t VALUES (6, 4)", "INSERT INTO t VALUES (7, 5)"});
  const struct {
    const char* Text;
    const char* Rows;
  } Cases[] = {
      {"SELECT DISTINCT A FROM t ORDER BY A DESC TOP 2", "5; 4"},
      {"SELECT DISTINCT A FROM t ORDER BY A TOP 3", "1; 2; 3"},
      {"SELECT DISTINCT A FROM t ORDER BY A DESC TOP 9", "5; 4; 3; 2; 1"},
      // The same rows without DISTINCT, duplicates kept.
      {"SELECT A FROM t ORDER BY A DESC TOP 3", "5; 5; 4"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
}

// Tables with and without an index on the ORDER BY column; values repeat,
// NULL among them, so that TOP cuts through duplicates.
TEST_F(DistinctTopTest, RandomOrderedDistinctTopsGiveTheRowsSqliteGives) {
  std::mt19937 Random(4113);
  auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
  for (const std::string Table : {"plain", "indexed"}) {
    RunInBoth("CREATE TABLE " + Table + " (Id INTEGER, A INTEGER, B INTEGER, PRIMARY KEY (Id))");
    for (int Id = 1; Id <= 60; ++Id) {
      const std::string A = Below(8) == 0 ? "NULL" : std::to_string(Below(10));
      RunInBoth("INSERT INTO " + Table + " VALUES (" + std::to_string(Id) + ", " + A + ", " +
                std::to_string(Below(3)) + ")");
    }
  }
  RunInBoth("CREATE INDEX indexedA ON indexed (A)");
  int Differences = 0;
  for (int i = 0; i < 60 && Differences < 5; ++i) {
    const std::string Table = i % 2 == 0 ? "plain" : "indexed";
    const std::string Direction = Below(2) == 0 ? " DESC" : "";
    const std::string Top = std::to_string(1 + Below(14));
    const std::string Select = Below(2) == 0
                                   ? "SELECT DISTINCT A FROM " + Table + " ORDER BY A" + Direction
                                   : "SELECT DISTINCT A, B FROM " + Table + " ORDER BY A" +
                                         Direction + ", B" + (Below(2) == 0 ? " DESC" : "");
    try {
      if (!SameRows(Select + " TOP " + Top, KolvexRows(*directory_, Select + " TOP " + Top),
                    FSqlite.Select(Select + " LIMIT " + Top), true))
        ++Differences;
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Select << ": " << e.what();
      ++Differences;
    }
  }
  EXPECT_EQ(Differences, 0);
}

// Without ORDER BY the result keeps the rows' order of arrival: the first
// TOP distinct rows, however many duplicates come before them.
TEST_F(DistinctTopTest, UnorderedDistinctTopCountsDistinctRowsNotRowsRead) {
  RunAll({"CREATE TABLE r (Id INTEGER, A INTEGER, B INTEGER, PRIMARY KEY (Id))",
          "INSERT INTO r VALUES (1, 7, 0)", "INSERT INTO r VALUES (2, 7, 0)",
          "INSERT INTO r VALUES (3, 7, 0)", "INSERT INTO r VALUES (4, 3, 0)",
          "INSERT INTO r VALUES (5, 3, 1)", "INSERT INTO r VALUES (6, 9, 0)",
          "INSERT INTO r VALUES (7, 1, 0)"});
  const struct {
    const char* Text;
    const char* Rows;
  } Cases[] = {
      {"SELECT DISTINCT A FROM r TOP 2", "7; 3"},
      {"SELECT DISTINCT A FROM r TOP 3", "7; 3; 9"},
      {"SELECT DISTINCT A, B FROM r TOP 3", "7|0; 3|0; 3|1"},
      {"SELECT DISTINCT A FROM r WHERE Id > 1 TOP 1", "7"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
}

}  // namespace
}  // namespace kolvex::sql_test
