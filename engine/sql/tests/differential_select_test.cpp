// Random single-table SELECT statements in the dialect both engines share,
// run by Kolvex and by SQLite on the same rows: the results must be equal,
// as lists where ORDER BY fixes the order (every ordering ends with the
// unique Id), else as multisets. Values include signs, ABS and ROUND over
// NULLIF and COALESCE of integers and floats, alone and under aggregates.
//
// Sizes: KOLVEX_SQL_DIFF_STATEMENTS statements (default 300) over
// KOLVEX_SQL_DIFF_ROWS rows (default 150).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// SELECT statements of the shared dialect over t(Id, A, B, S, F).
class TStatementGenerator : public TRandomSql {
 public:
  using TRandomSql::TRandomSql;

  // The statement, and whether its ORDER BY fixes the order of its rows.
  std::string Next(bool& Ordered) {
    Ordered = false;
    const std::string Where = Chance(3, 4) ? " WHERE " + Condition(2) : "";
    switch (Below(4)) {
      case 0:  // plain rows
      {
        std::vector<std::string> Items = {"Id"};
        for (int i = Below(3); i >= 0; --i)
          Items.push_back(Chance(1, 4) ? SignedChoice() : Value());
        std::string Order;
        if (Chance(1, 2)) {
          Ordered = true;
          const std::string First = Pick({"A", "B", "S", "F"});
          Items.push_back(First);
          Order = " ORDER BY " + First + (Chance(1, 2) ? " DESC" : "") + ", Id";
        }
        return "SELECT " + Join(Items) + " FROM t" + Where + Order;
      }
      case 1:  // one row of aggregates
        return "SELECT " + Join(Aggregates()) + " FROM t" + Where;
      case 2: {  // groups
        const std::string Group = Pick({"A", "S", "B"});
        std::vector<std::string> Items = {Group};
        for (const std::string& Aggregate : Aggregates()) Items.push_back(Aggregate);
        std::string Having;
        if (Chance(1, 3)) {
          // HAVING names an aggregate of the select list.
          Having = " HAVING COUNT(*) > " + std::to_string(Below(3));
          if (std::find(Items.begin(), Items.end(), "COUNT(*)") == Items.end())
            Items.push_back("COUNT(*)");
        }
        return "SELECT " + Join(Items) + " FROM t" + Where + " GROUP BY " + Group + Having;
      }
      default:  // distinct
        return "SELECT DISTINCT " + Join({Pick({"A", "S", "B"}), Pick({"S", "A * 2", "B"})}) +
               " FROM t" + Where;
    }
  }

 private:
  std::vector<std::string> Aggregates() {
    std::vector<std::string> Items;
    for (int i = Below(3); i >= 0; --i)
      Items.push_back(std::string(Pick({"COUNT", "SUM", "MIN", "MAX"})) + "(" +
                      (Chance(1, 5) ? SignedChoice() : Pick({"A", "B", "F", "A + B"})) + ")");
    if (Chance(1, 2)) Items.push_back("COUNT(*)");
    if (Chance(1, 3)) Items.push_back(std::string(Pick({"MIN", "MAX"})) + "(S)");
    // Each aggregate once: the engines name repeated columns alike anyway,
    // but a statement that says the same thing twice shows nothing more.
    std::sort(Items.begin(), Items.end());
    Items.erase(std::unique(Items.begin(), Items.end()), Items.end());
    return Items;
  }

  // A sign, ABS or ROUND over NULLIF or COALESCE of numbers of mixed types:
  // the choice has its widest argument's type whichever argument gives its
  // value, and the operator above reads it in that type.
  std::string SignedChoice() {
    const std::string Function = Pick({"NULLIF", "COALESCE"});
    const std::string First = Number();
    const std::string Choice = Function + "(" + First + ", " + Number() + ")";
    switch (Below(4)) {
      case 0:
        return "-" + Choice;
      case 1:
        return "+" + Choice;
      case 2:
        return "ABS(" + Choice + ")";
      default:
        return "ROUND(" + Choice + ")";
    }
  }
  std::string Number() {
    switch (Below(5)) {
      case 0:
        return Integer();
      case 1:
        return Float();
      default:
        return Pick({"A", "B", "F"});
    }
  }
};

class DifferentialSelectTest : public DifferentialTest {
 protected:
  std::vector<TRow> Kolvex(const std::string& Sql) {
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
    return RowsOf(*Result);
  }
};

TEST_F(DifferentialSelectTest, RandomStatementsGiveTheRowsSqliteGives) {
  const int32_t Statements = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_STATEMENTS", 300);
  TStatementGenerator Generator(4711);
  int32_t Differences = 0;
  for (int32_t i = 0; i < Statements; ++i) {
    bool Ordered = false;
    const std::string Sql = Generator.Next(Ordered);
    std::vector<TRow> Ours;
    try {
      Ours = Kolvex(Sql);
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.what();
      ++Differences;
      continue;
    }
    if (!SameRows(Sql, Ours, FSqlite.Select(Sql), Ordered)) ++Differences;
    if (Differences >= 10) break;
  }
  EXPECT_EQ(Differences, 0);
}

}  // namespace
}  // namespace kolvex::sql_test
