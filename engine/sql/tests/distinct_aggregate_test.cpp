// DISTINCT over aggregates: a single row of aggregates is distinct by itself,
// and grouped rows differ in their groups.
#include <gtest/gtest.h>

#include "engine/core/base/engine_error.h"
#include "engine/sql/tests/differential_support.h"
#include "engine/sql/tests/statement_test.h"

namespace kolvex::sql_test {
namespace {

using DistinctAggregateTest = YardstickStatementTest;

// Fills one table alike in the engine and in SQLite, then compares the rows both return for each
// SELECT, so SQLite's answer stands in for written-out expected values.
TEST_F(DistinctAggregateTest, DistinctAggregatesGiveTheRowsSqliteGives) {
  // Groups B = 1 and B = 2 both have the maximum 5, so their result rows differ in B alone and
  // must both survive DISTINCT; group 3 holds only a NULL.
  for (const char* statement :
       {"CREATE TABLE t (Id INTEGER, A INTEGER, B INTEGER, PRIMARY KEY (Id))",
        "INSERT INTO t VALUES (1, 5, 1)", "INSERT INTO t VALUES (2, 3, 1)",
        "INSERT INTO t VALUES (3, 5, 2)", "INSERT INTO t VALUES (4, 3, 2)",
        "INSERT INTO t VALUES (5, NULL, 3)"})
    RunInBoth(statement);
  // No A exceeds 100, so the last SUM runs over no rows and still yields one row, holding NULL.
  for (const char* select : {
           "SELECT DISTINCT MAX(A) FROM t",
           "SELECT DISTINCT COUNT(*) FROM t",
           "SELECT DISTINCT MIN(A), MAX(A) FROM t",
           "SELECT DISTINCT B, MAX(A) FROM t GROUP BY B",
           "SELECT DISTINCT SUM(A) FROM t WHERE A > 100",
       })
    try {
      SameRows(select, KolvexRows(*directory_, select), FSqlite.Select(select), false);
    } catch (const EKolvexEngineError& e) {
      // A non-fatal failure inside the loop, so an engine error in one SELECT leaves the later
      // ones still tested.
      ADD_FAILURE() << select << ": " << e.what();
    }
}

}  // namespace
}  // namespace kolvex::sql_test
