// Random IN (SELECT ...) conditions and set operations over t(Id, A, B, S,
// F), run by Kolvex and by SQLite on the same rows: the results must be
// equal as multisets (as lists under an ORDER BY of the unique Id).
// SQLite has no INTERSECT ALL or EXCEPT ALL: those are checked against the
// multiplicities of their operands' rows as SQLite gives them (the smaller
// count, the difference of the counts).
//
// NULL never meets IN here: the outer value and the sub-query's column are
// kept off NULL (x NOT IN a list holding NULL is unknown in SQLite, true
// here). Set operations treat NULLs as equal in both engines.
//
// Sizes: KOLVEX_SQL_DIFF_SET_STATEMENTS statements (default 200) over
// KOLVEX_SQL_DIFF_ROWS rows (default 150).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

class TSetStatementGenerator : public TRandomSql {
 public:
  using TRandomSql::TRandomSql;

  // A SELECT with IN (SELECT ...) in its WHERE condition.
  std::string InSubSelect() {
    // Column pairs of one type; Id is never NULL.
    const auto [Outer, Inner] = [&]() -> std::pair<std::string, std::string> {
      switch (Below(5)) {
        case 0:
          return {"S", "S"};
        case 1:
          return {"F", "F"};
        case 2:
          return {"Id", Pick({"A", "B", "Id"})};
        default:
          return {Pick({"A", "B"}), Pick({"A", "B", "Id"})};
      }
    }();
    std::string SubWhere = Inner + " IS NOT NULL";
    if (Chance(3, 4)) SubWhere += " AND " + Condition(1);
    // Now and then a sub-query without rows.
    if (Chance(1, 8)) SubWhere += " AND Id > 100000";
    const std::string In = Outer + (Chance(1, 3) ? " NOT IN " : " IN ") + "(SELECT " + Inner +
                           " FROM t WHERE " + SubWhere + ")";
    const std::string Guarded = Outer == "Id" ? In : "(" + Outer + " IS NOT NULL AND " + In + ")";
    std::string Where;
    switch (Below(4)) {
      case 0:
        Where = Guarded + " AND " + Condition(1);
        break;
      case 1:
        Where = "(" + Condition(1) + " OR " + Guarded + ")";
        break;
      default:
        Where = Guarded;
    }
    if (Chance(1, 4)) {
      const std::string Group = Pick({"A", "S"});
      return "SELECT " + Group + ", COUNT(*) FROM t WHERE " + Where + " GROUP BY " + Group;
    }
    return "SELECT Id, A, S FROM t WHERE " + Where;
  }

  // One operand: the select list of the shape chosen for the statement.
  std::string Operand(int Shape) {
    static const char* const kShapes[][3] = {
        {"A", "B", "Id"}, {"S", "S", "S"}, {"A, S", "B, S", "Id, S"}, {"F", "F", "F"}};
    const char* const* Lists = kShapes[Shape];
    std::string Select = "SELECT " + std::string(Lists[Below(3)]) + " FROM t";
    if (Chance(4, 5)) Select += " WHERE " + Condition(1);
    return Select;
  }

  // Two to four operands joined by UNION [ALL], INTERSECT and EXCEPT.
  std::string SetOperation() {
    const int Shape = Below(4);
    std::string Sql = Operand(Shape);
    for (int i = Below(3); i >= 0; --i)
      Sql += std::string(" ") + Pick({"UNION", "UNION ALL", "INTERSECT", "EXCEPT"}) + " " +
             Operand(Shape);
    return Sql;
  }

  // A merged result's first rows by Id: "..." ORDER BY Id, and TOP n.
  std::string TopOfUnion(int& Top) {
    Top = 1 + Below(20);
    return "SELECT Id FROM t WHERE " + Condition(1) + " " + Pick({"UNION", "UNION ALL"}) +
           " SELECT Id FROM t WHERE " + Condition(1) + " ORDER BY Id";
  }

  // Two operands of one shape and the ALL operation between them.
  void AllOperation(std::string& Left, std::string& Right, bool& Intersect) {
    const int Shape = Below(4);
    Left = Operand(Shape);
    Right = Operand(Shape);
    Intersect = Chance(1, 2);
  }
};

// INTERSECT ALL (each row as often as both sides have it) or EXCEPT ALL
// (as often as the left side has it more).
std::vector<TRow> CombineAll(const std::vector<TRow>& Left, const std::vector<TRow>& Right,
                             bool Intersect) {
  std::map<TRow, int> Counts;
  for (const TRow& Row : Right) ++Counts[Row];
  std::vector<TRow> Rows;
  for (const TRow& Row : Left) {
    int& Remaining = Counts[Row];
    if ((Remaining > 0) == Intersect) Rows.push_back(Row);
    if (Remaining > 0) --Remaining;
  }
  return Rows;
}

using DifferentialSetOperationTest = DifferentialTest;

TEST_F(DifferentialSetOperationTest, RandomSubSelectsAndSetOperationsGiveTheRowsSqliteGives) {
  const int32_t Statements = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_SET_STATEMENTS", 200);
  TSetStatementGenerator Generator(1214);
  int32_t Differences = 0;
  for (int32_t i = 0; i < Statements && Differences < 10; ++i) {
    std::string Sql;
    try {
      switch (i % 4) {
        case 0:
          Sql = Generator.InSubSelect();
          if (!SameRows(Sql, KolvexRows(*directory_, Sql), FSqlite.Select(Sql), false))
            ++Differences;
          break;
        case 1:
          Sql = Generator.SetOperation();
          if (!SameRows(Sql, KolvexRows(*directory_, Sql), FSqlite.Select(Sql), false))
            ++Differences;
          break;
        case 2: {
          int Top = 0;
          Sql = Generator.TopOfUnion(Top);
          const std::string Limit = " LIMIT " + std::to_string(Top);
          if (!SameRows(Sql + " TOP " + std::to_string(Top),
                        KolvexRows(*directory_, Sql + " TOP " + std::to_string(Top)),
                        FSqlite.Select(Sql + Limit), true))
            ++Differences;
          break;
        }
        default: {
          std::string Left, Right;
          bool Intersect = false;
          Generator.AllOperation(Left, Right, Intersect);
          Sql = Left + (Intersect ? " INTERSECT ALL " : " EXCEPT ALL ") + Right;
          if (!SameRows(Sql, KolvexRows(*directory_, Sql),
                        CombineAll(FSqlite.Select(Left), FSqlite.Select(Right), Intersect), false))
            ++Differences;
        }
      }
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.what();
      ++Differences;
    }
  }
  EXPECT_EQ(Differences, 0);
}

}  // namespace
}  // namespace kolvex::sql_test
