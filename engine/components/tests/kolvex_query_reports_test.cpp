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
    for (int id = 1; id <= 200; ++id)
      text +=
          ";INSERT INTO gains VALUES (" + std::to_string(id) + ", " + std::to_string(id % 7) + ")";
    Database.Execute(text);
  }
};

TEST_F(KolvexQueryReportsTest, PlanAndSavedResultOfTheLastStatement) {
  Query.SetGeneratePlan(true);
  ExecText("DELETE FROM gains WHERE id > 100; SELECT id FROM gains WHERE gain = 3");
  ASSERT_TRUE(Query.Active());
  EXPECT_GT(Query.Plan().Count(), 0);
  EXPECT_NE(Query.Plan().Text().find("gains"), std::string::npos) << Query.Plan().Text();
  EXPECT_GE(Query.ExecutionTime(), 0);

  int progressCalls = 0;
  Query.OnSaveProgress = [&](TKolvexQuery*, uint16_t) { ++progressCalls; };
  Query.SaveToTable("", "threes");
  EXPECT_GT(progressCalls, 0);
  EXPECT_EQ(components_test::SelectedRows(Database, "SELECT COUNT(*) FROM threes"), "14");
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
  EXPECT_LT(Query.RowsAffected(), 200);
}

}  // namespace
}  // namespace kolvex
