// COUNT(*), MIN and MAX statements prepared once and run again and again as
// a search runs them, one `?` value changed at a time, the table changed
// between some runs and emptied at the end: every run gives SQLite's rows.
// The cases take the path that keeps one filter per condition (every
// condition on an indexed column) and the ordinary one beside it (a
// condition on a column without index, an expression, an OR, DISTINCT,
// GROUP BY). A kept condition's filter survives a run that changes another
// condition's value, and no filter is kept where the ordinary path runs.
//
// The table is t(Id, A, B, S, F) of differential_support.h: Id the primary
// key, A and S indexed, B and F not; about a sixth of A and B NULL.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/cache/buffered_file.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// One run of a case: its `?` values, after the table changes of Change (run
// in both engines; empty for none).
struct TRun {
  std::vector<int32_t> Values;
  std::string Change;
};

struct TKeptStatementCase {
  std::string Sql;
  bool KeepsFilters;  // every condition is a filter of an indexed column
  bool Ordered;       // rows compared in order
  std::vector<TRun> Runs;
};

// Runs that move one value at a time through many, few and no rows, with
// the table changed between some of them (also between two runs with the
// same values), and emptied last.
std::vector<TRun> SearchRuns(std::vector<int32_t> Start, const std::vector<int32_t>& Moves) {
  std::vector<TRun> runs = {{Start, ""}, {Start, ""}};
  const std::vector<std::string> changes = {
      "UPDATE t SET A = 9 WHERE Id <= 20", "DELETE FROM t WHERE Id BETWEEN 30 AND 45",
      "INSERT INTO t VALUES (500, 3, 1, 'ab', 1.5)", "UPDATE t SET A = NULL WHERE A = 0"};
  for (std::size_t m = 0; m < Moves.size(); ++m) {
    Start[m % Start.size()] = Moves[m];
    runs.push_back({Start, ""});
    if (m < changes.size()) {
      runs.push_back({Start, changes[m]});
    }
  }
  runs.push_back({Start, "DELETE FROM t"});
  return runs;
}

const std::vector<TKeptStatementCase>& Cases() {
  static const std::vector<TKeptStatementCase> cases = {
      {"SELECT COUNT(*) FROM t WHERE A >= ? AND Id <= ?", true, true,
       SearchRuns({-3, 120}, {2, 60, 11, 200, -10, 0})},
      {"SELECT MIN(A), MAX(A) FROM t WHERE Id >= ? AND A <= ?", true, true,
       SearchRuns({10, 5}, {140, -11, 1, 7})},
      {"SELECT COUNT(*), MIN(Id), MAX(A) FROM t WHERE A > ? AND A < ? AND Id > ?", true, true,
       SearchRuns({-5, 5, 0}, {-1, 8, 100, -20, 20, 0})},
      {"SELECT MAX(Id) FROM t WHERE A BETWEEN ? AND ? AND Id < ?", true, true,
       SearchRuns({-2, 2, 150}, {0, 0, 40, -10})},
      // A condition on a column without index: the ordinary path.
      {"SELECT COUNT(*), MIN(A) FROM t WHERE A >= ? AND B <= ?", false, true,
       SearchRuns({-3, 2}, {4, -1, 11})},
      // An expression: the ordinary path.
      {"SELECT COUNT(*) FROM t WHERE A + B > ? AND Id < ?", false, true,
       SearchRuns({0, 100}, {3, 50, -4})},
      // An OR of indexed conditions is one condition, kept whole.
      {"SELECT COUNT(*), MAX(A) FROM t WHERE A >= ? OR Id <= ?", true, true,
       SearchRuns({8, 10}, {3, 0, 11})},
      {"SELECT DISTINCT A FROM t WHERE A >= ? AND Id <= ?", false, false,
       SearchRuns({-3, 120}, {2, 60})},
      {"SELECT A, COUNT(*) FROM t WHERE A >= ? AND Id <= ? GROUP BY A", false, false,
       SearchRuns({-3, 120}, {2, 60, 12})},
  };
  return cases;
}

class KeptStatementTest : public DifferentialTest {
 protected:
  // Runs Statement with integer Values for its `?` parameters.
  static std::vector<TRow> Run(TQueryStatement& Statement, const std::vector<int32_t>& Values) {
    std::vector<TFieldDefinition> definitions;
    std::vector<uint8_t> image(Values.size() * 5);
    for (std::size_t p = 0; p < Values.size(); ++p) {
      definitions.push_back(MakeFieldDefinition(static_cast<uint16_t>(p + 1), "p", kDataTypeInteger,
                                                0, 0, 4, static_cast<uint16_t>(p * 5)));
      image[p * 5] = 1;
      std::memcpy(&image[p * 5 + 1], &Values[p], sizeof(int32_t));
    }
    std::vector<const TFieldDefinition*> pointers;
    for (const TFieldDefinition& definition : definitions) pointers.push_back(&definition);
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, pointers, image.data(), false, plan);
    return RowsOf(*result);
  }

  // Sql with each `?` replaced by its value, for SQLite.
  static std::string WithValues(const std::string& Sql, const std::vector<int32_t>& Values) {
    std::string text;
    std::size_t next = 0;
    for (const char c : Sql) text += c == '?' ? std::to_string(Values[next++]) : std::string(1, c);
    return text;
  }

  void ChangeInBoth(const std::string& Sql) {
    TQueryStatement change(*directory_);
    change.PrepareStatement(Sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    change.ExecuteStatement(result, {}, nullptr, false, plan);
    FSqlite.Execute(Sql);
  }

  // The trees of the filters Statement keeps, one per condition (null:
  // none). A filter built anew comes with a tree of its own.
  static std::vector<const TExpToken*> KeptTrees(const TQueryStatement& Statement) {
    std::vector<const TExpToken*> trees;
    for (const auto& kept : Statement.DataQuery()->FKeptWhereFilters)
      trees.push_back(kept.Handle != 0 ? kept.Tree.get() : nullptr);
    return trees;
  }
};

class KeptWhereFiltersTest : public KeptStatementTest,
                             public ::testing::WithParamInterface<std::size_t> {};

TEST_P(KeptWhereFiltersTest, EveryRunOfAKeptStatementGivesSqlitesRows) {
  const TKeptStatementCase& each = Cases()[GetParam()];
  SCOPED_TRACE(each.Sql);
  TQueryStatement statement(*directory_);
  statement.PrepareStatement(each.Sql, 1, 1);
  for (const TRun& run : each.Runs) {
    if (!run.Change.empty()) ChangeInBoth(run.Change);
    const std::string filled = WithValues(each.Sql, run.Values);
    SameRows(filled + (run.Change.empty() ? "" : " after " + run.Change),
             Run(statement, run.Values), FSqlite.Select(filled), each.Ordered);
    EXPECT_EQ(statement.DataQuery()->FKeptWhereFilters.empty(), !each.KeepsFilters) << filled;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptWhereFiltersTest,
                         ::testing::Range(std::size_t{0}, Cases().size()));

TEST_F(KeptStatementTest, OnlyTheChangedConditionIsBuiltAgain) {
  TQueryStatement statement(*directory_);
  statement.PrepareStatement("SELECT COUNT(*) FROM t WHERE A >= ? AND Id <= ? AND A <= ?", 1, 1);
  Run(statement, {-3, 120, 6});
  const std::vector<const TExpToken*> first = KeptTrees(statement);
  ASSERT_EQ(first.size(), 3u);
  Run(statement, {-3, 80, 6});
  const std::vector<const TExpToken*> second = KeptTrees(statement);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0], first[0]);
  EXPECT_NE(second[1], first[1]);
  EXPECT_NE(second[1], nullptr);
  EXPECT_EQ(second[2], first[2]);
  // A plan shows the WHERE condition as one filter: nothing is kept.
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, true, plan);
  EXPECT_TRUE(statement.DataQuery()->FKeptWhereFilters.empty());
  const std::vector<TRow> planned = RowsOf(*result);
  EXPECT_EQ(planned, Run(statement, {-3, 80, 6}));
}

// A count, and MIN and MAX from their index's ends, over conditions that
// indexes answer read no record for keys, however few rows pass: the same
// statement run alike reads as much where a key list may stand in for any
// share of the table as where none may.
TEST_F(KeptStatementTest, ACountAndTheEndsOfFewRowsReadNoRecordForKeys) {
  struct TThresholdSaved {
    uint8_t Value = GetDataEngine().FFilterIndexThreshhold;
    ~TThresholdSaved() { GetDataEngine().FFilterIndexThreshhold = Value; }
  } saved;
  // S >= 'a' holds for every S that is not NULL: no end walks across NULLs.
  const std::string sql =
      "SELECT COUNT(*), MIN(S), MAX(S) FROM t WHERE A >= ? AND Id <= ? AND S >= 'a'";
  struct TRunner {
    uint8_t Threshold;
    std::unique_ptr<TQueryStatement> Statement;
  };
  TRunner runners[] = {{0, std::make_unique<TQueryStatement>(*directory_)},
                       {100, std::make_unique<TQueryStatement>(*directory_)}};
  for (TRunner& runner : runners) {
    runner.Statement->PrepareStatement(sql, 1, 1);
    Run(*runner.Statement, {-10, 150});
  }
  const TBufferedFile& data =
      runners[0].Statement->DataQuery()->MasterSourceTable()->DataCursor()->DataTable()->DataFile();
  for (const std::vector<int32_t>& values :
       std::vector<std::vector<int32_t>>{{9, 150}, {9, 40}, {-10, 3}, {11, 150}, {-10, 150}}) {
    const std::string filled = WithValues(sql, values);
    std::vector<int64_t> fetches;
    for (TRunner& runner : runners) {
      GetDataEngine().FFilterIndexThreshhold = runner.Threshold;
      const int64_t before = int64_t{data.CacheHits()} + data.CacheMisses();
      SameRows(filled, Run(*runner.Statement, values), FSqlite.Select(filled), true);
      fetches.push_back(int64_t{data.CacheHits()} + data.CacheMisses() - before);
    }
    EXPECT_EQ(fetches[1], fetches[0]) << filled;
  }
}

// A count and a value range over the same conditions, as a search runs
// them: the count leaves each condition's records kept on the table, and a
// change made by another statement between the two must not let the value
// range answer from those records.
TEST_F(KeptStatementTest, AValueRangeAfterACountSeesTheChangesBetweenThem) {
  const std::string where = " FROM t WHERE A >= ? AND Id <= ? AND A <= ?";
  TQueryStatement count(*directory_);
  count.PrepareStatement("SELECT COUNT(*)" + where, 1, 1);
  TQueryStatement range(*directory_);
  range.PrepareStatement("SELECT MIN(S), MAX(S), MIN(Id)" + where, 1, 1);
  const std::vector<std::pair<std::vector<int32_t>, std::string>> steps = {
      {{-3, 120, 6}, "UPDATE t SET S = 'zz' WHERE Id = 7"},
      {{-3, 120, 6}, "UPDATE t SET A = 20 WHERE Id <= 10"},
      {{0, 90, 6}, "DELETE FROM t WHERE Id BETWEEN 11 AND 30"},
      {{0, 90, 9}, "INSERT INTO t VALUES (600, 2, 1, '!', 1.5)"},
      {{-9, 200, 9}, "UPDATE t SET Id = Id + 1000 WHERE A = 2"},
  };
  for (const auto& [values, change] : steps) {
    SameRows(WithValues("SELECT COUNT(*)" + where, values), Run(count, values),
             FSqlite.Select(WithValues("SELECT COUNT(*)" + where, values)), true);
    ChangeInBoth(change);
    const std::string filled = WithValues("SELECT MIN(S), MAX(S), MIN(Id)" + where, values);
    SameRows(filled + " after " + change, Run(range, values), FSqlite.Select(filled), true);
  }
}

// The same, the table unchanged: the range answers from the count's kept
// records, and each changed value must name its own condition's records,
// also when a value comes back to one it had before.
TEST_F(KeptStatementTest, AValueRangeAfterACountFollowsEachChangedValue) {
  const std::string where = " FROM t WHERE A >= ? AND Id <= ? AND A <= ?";
  TQueryStatement count(*directory_);
  count.PrepareStatement("SELECT COUNT(*)" + where, 1, 1);
  TQueryStatement range(*directory_);
  range.PrepareStatement("SELECT MIN(S), MAX(A), MIN(Id)" + where, 1, 1);
  const std::vector<std::vector<int32_t>> steps = {
      {-3, 120, 6}, {2, 120, 6}, {2, 40, 6}, {2, 40, 3}, {-3, 40, 3}, {-3, 120, 3}, {-3, 120, 6}};
  const std::pair<TQueryStatement*, std::string> statements[] = {
      {&count, "SELECT COUNT(*)" + where}, {&range, "SELECT MIN(S), MAX(A), MIN(Id)" + where}};
  for (const std::vector<int32_t>& values : steps)
    for (const auto& [statement, sql] : statements) {
      const std::string filled = WithValues(sql, values);
      SameRows(filled, Run(*statement, values), FSqlite.Select(filled), true);
    }
}

}  // namespace
}  // namespace kolvex::sql_test
