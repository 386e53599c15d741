// UPDATE through a join writes a target row once for each joined row that
// matches it, the last one's values staying, and counts every write in the
// rows affected.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/tests/statement_test.h"

namespace kolvex::sql_test {
namespace {

class JoinedUpdateTest : public StatementTest {
 protected:
  void SetUp() override {
    StatementTest::SetUp();
    // Target 1 matches three source rows, target 2 one, target 3 none.
    RunAll({"CREATE TABLE target (K INTEGER, V INTEGER, PRIMARY KEY (K))",
            "INSERT INTO target VALUES (1, 0)", "INSERT INTO target VALUES (2, 0)",
            "INSERT INTO target VALUES (3, 0)",
            "CREATE TABLE source (Id INTEGER, K INTEGER, W INTEGER, PRIMARY KEY (Id))",
            "INSERT INTO source VALUES (1, 1, 10)", "INSERT INTO source VALUES (2, 2, 20)",
            "INSERT INTO source VALUES (3, 1, 30)", "INSERT INTO source VALUES (4, 1, 40)"});
  }
};

TEST_F(JoinedUpdateTest, EveryWriteOfAJoinedRowCounts) {
  const struct {
    const char* Text;
    const char* RowsAffected;
  } Cases[] = {
      {"UPDATE target SET V = V + 1 FROM target INNER JOIN source ON target.K = source.K", "4"},
      {"UPDATE target SET V = V + 1 FROM target, source WHERE target.K = source.K", "4"},
      {"UPDATE target SET V = V + 1 FROM target, source WHERE target.K = source.K AND "
       "source.W > 10",
       "3"},
      // Without a join each row is written once.
      {"UPDATE target SET V = V + 1 WHERE K < 3", "2"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.RowsAffected) << Case.Text;
  // Each write read the row the one before had written.
  EXPECT_EQ(Run("SELECT K, V FROM target"), "1|9; 2|4; 3|0");
}

}  // namespace
}  // namespace kolvex::sql_test
