/*
 * Checks what a query reports about its own runs: plan, execution time, rows affected, and the
 * progress, log and data-loss events. The fixture fills a table with 100 rows; the tests hang
 * lambdas on the query's event fields before running a text, then look at what those lambdas
 * counted or collected. Saved results are read back through the database object, not through the
 * query under test.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/kolvex_query_fixture.h"

namespace kolvex {
namespace {

class KolvexQueryReportsTest : public components_test::TKolvexQueryTest {
 protected:
  void SetUp() override {
    TKolvexQueryTest::SetUp();
    std::string text = "CREATE TABLE gains (id INTEGER, gain INTEGER, PRIMARY KEY (id))";
    // Every insert brings its own leading ";", so the finished text has no trailing one. id % 7
    // gives the values 0 to 6, all of them repeated.
    for (int id = 1; id <= 100; ++id)
      text +=
          ";INSERT INTO gains VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) + ")";
    Database.Execute(text);
  }
};

TEST_F(KolvexQueryReportsTest, PlanAndSavedResultOfTheLastStatement) {
  Query.SetGeneratePlan(true);
  ExecText("DELETE FROM gains WHERE id > 50; SELECT id FROM gains WHERE gain = 3");
  ASSERT_TRUE(Query.Active());
  EXPECT_GT(Query.Plan().Count(), 0);
  EXPECT_NE(Query.Plan().Text().find("gains"), std::string::npos) << Query.Plan().Text();
  EXPECT_GE(Query.ExecutionTime(), 0);

  int progressCalls = 0;
  Query.OnSaveProgress = [&](TKolvexQuery*, uint16_t) { ++progressCalls; };
  Query.SaveToTable("", "threes");
  EXPECT_GT(progressCalls, 0);
  // The DELETE leaves ids 1 to 50, and gain is 3 for 3, 10, 17, 24, 31, 38 and 45, hence 7.
  EXPECT_EQ(components_test::SelectedRows(Database, "SELECT COUNT(*) FROM threes"), "7");
  Query.Close();
  // Without a result there is nothing to save.
  Query.SaveToTable("", "nothing");
  EXPECT_THROW(components_test::SelectedRows(Database, "SELECT * FROM nothing"), std::exception);
}

TEST_F(KolvexQueryReportsTest, QueryProgressCanStopAStatement) {
  int calls = 0;
  Query.OnQueryProgress = [&](TKolvexQuery*, uint16_t, bool& Abort) {
    ++calls;
    Abort = true;
  };
  ExecText("UPDATE gains SET gain = 0");
  EXPECT_GT(calls, 0);
  // The handler aborts on its first call, so some rows must stay unchanged; the exact number is
  // left open.
  EXPECT_LT(Query.RowsAffected(), 100);
}

// Table statements report through the events of their kind, and only
// through those.
TEST_F(KolvexQueryReportsTest, TableStatementsReportThroughTheirEvents) {
  std::string heard;
  // The returned handler adds Name once. heard is captured by reference, so it grows across all
  // the statements below.
  auto progress = [&](const char* Name) {
    return [&heard, Name](TKolvexQuery*, uint16_t) {
      if (heard.find(Name) == std::string::npos) heard += std::string(Name) + " ";
    };
  };
  Query.OnAlterProgress = progress("alter");
  Query.OnIndexProgress = progress("index");
  Query.OnOptimizeProgress = progress("optimize");
  Query.OnVerifyProgress = [&](TKolvexQuery*, const std::string&, uint16_t) {
    if (heard.find("verify") == std::string::npos) heard += "verify ";
  };
  Query.OnVerifyLog = [&](TKolvexQuery*, const std::string&) {
    if (heard.find("log") == std::string::npos) heard += "log ";
  };
  int lost = 0;
  Query.OnDataLost = [&](TKolvexQuery*, TDataLossCause Cause, const std::string&, bool& Continue,
                         bool& StopAsking) {
    EXPECT_EQ(Cause, dlKeyViolation);
    ++lost;
    Continue = true;
    StopAsking = true;
  };
  ExecText("ALTER TABLE gains REDEFINE gain CHAR(1)");
  EXPECT_EQ(heard, "alter ");
  ExecText("CREATE INDEX ByGain ON gains (gain)");
  EXPECT_EQ(heard, "alter index ");
  ExecText("OPTIMIZE TABLE gains");
  EXPECT_EQ(heard, "alter index optimize ");
  ExecText("VERIFY TABLE gains");
  EXPECT_EQ(heard, "alter index optimize log verify ");
  EXPECT_EQ(lost, 0);
  // A unique index over repeated values drops rows.
  ExecText("CREATE UNIQUE INDEX OneGain ON gains (gain)");
  // 100 rows with 7 distinct values make 93 conflicts, but StopAsking, set in the first call,
  // keeps the count at one.
  EXPECT_EQ(lost, 1);
}

}  // namespace
}  // namespace kolvex
