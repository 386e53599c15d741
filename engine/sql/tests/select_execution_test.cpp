// SELECT over one table end to end: statement text in, rows out, as text.
// Aggregates on empty, NULL and ordinary data, grouping, HAVING, DISTINCT,
// ORDER BY, TOP, live results, re-execution and progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

class SelectExecutionTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Readings: Id (the primary index), Grp, Val (nullable), Amt (nullable).
    CreateReadings("readings", {{"1", "a", "10", "1.5"},
                                {"2", "a", "", "2.5"},
                                {"3", "b", "21", ""},
                                {"4", "b", "30", "4"},
                                {"5", "c", "", ""}});
    CreateReadings("empty", {});
    CreateNotes();
  }

  // Notes: Id, Grp and a memo Memo.
  void CreateNotes() {
    const auto Table = CreateTableWith(*directory_, "notes",
                                       {testing::Field(1, "Id", kDataTypeInteger),
                                        testing::Field(2, "Grp", kDataTypeString, 0, 10),
                                        testing::Field(3, "Memo", kDataTypeBlob, kSubTypeMemo)},
                                       {testing::Index("", {1}, true)});
    TDataCursor& Cursor = *Table;
    std::vector<uint8_t> Record(Cursor.RecordSize());
    const std::vector<std::tuple<int32_t, std::string, std::string>> Rows = {
        {1, "a", "red"}, {2, "a", "green"}, {3, "b", ""}, {4, "b", "blue"}};
    for (const auto& [Id, Grp, Memo] : Rows) {
      Cursor.InitRecord(Record.data());
      Cursor.PutField(1, Record.data(), &Id, false, false);
      Cursor.PutField(2, Record.data(), Grp.c_str(), false, false);
      if (!Memo.empty()) {
        int32_t Size = 0;
        Cursor.OpenBlob(3, Record.data(), TDataCursor::kBlobOpenWrite, false, false, Size);
        Cursor.PutBlob(3, Record.data(), 0, Memo.data(), static_cast<int32_t>(Memo.size()), false);
      }
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
      Cursor.CancelAllBlobs(Record.data());
    }
  }
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  void CreateReadings(const std::string& Name, const std::vector<std::vector<std::string>>& Rows) {
    CreateTableOfRows(
        *directory_, Name,
        {testing::Field(1, "Id", kDataTypeInteger),
         testing::Field(2, "Grp", kDataTypeString, 0, 10),
         testing::Field(3, "Val", kDataTypeInteger), testing::Field(4, "Amt", kDataTypeFloat)},
        Rows);
  }

  // The rows of Text's result, or "error " and the message.
  std::string Select(const std::string& Text, bool WantLive = false) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    statement_->SetWantLiveResult(WantLive);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      return Run();
    } catch (const EKolvexEngineError& e) {
      return "error " + std::to_string(e.ErrorCode) + " " + e.ErrorMessage + " " + e.ErrorTableName;
    }
  }

  std::string Run() {
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_->ExecuteStatement(Result, {}, nullptr, false, Plan);
    EXPECT_EQ(statement_->RowsAffected(), Result->RecordCount());
    return RowsText(*Result);
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(SelectExecutionTest, AggregatesOverEmptyNullAndOrdinaryData) {
  const TStatementRows Cases[] = {
      {"SELECT COUNT(*), COUNT(Val), SUM(Val), MIN(Val), MAX(Val) FROM readings", "5|3|61|10|30"},
      {"SELECT COUNT(*), COUNT(Val), SUM(Val), MIN(Grp), AVG(Amt) FROM empty",
       "0|0|NULL|NULL|NULL"},
      // A count is 0, not NULL, when its only row holds NULL.
      {"SELECT COUNT(Val) FROM readings WHERE Id = 2", "0"},
      // AVG of integers truncates; of floats it does not.
      {"SELECT AVG(Val) FROM readings WHERE Id < 4", "15"},
      {"SELECT AVG(Amt) FROM readings WHERE Id < 3", "2"},
      {"SELECT AVG(Amt) FROM readings", "2.66666666666667"},
      {"SELECT STDDEV(Amt) FROM readings WHERE Id = 1", "0"},
      {"SELECT STDDEV(Amt) FROM readings WHERE Id < 3", "0.707106781186548"},
      {"SELECT MAX(Val) - MIN(Val) AS Spread, COUNT(*) FROM readings", "20|5"},
      {"SELECT MIN(Id), MAX(Id) FROM readings WHERE Val IS NULL", "2|5"},
      {"SELECT MAX(Id) FROM readings", "5"},
      {"SELECT COUNT(*) FROM readings WHERE Amt > 2", "2"},
  };
  for (const TStatementRows& Case : Cases) EXPECT_EQ(Select(Case.Text), Case.Rows) << Case.Text;
}

TEST_F(SelectExecutionTest, RowsGroupsDistinctOrderAndTop) {
  const TStatementRows Cases[] = {
      {"SELECT Id, Grp FROM readings WHERE Val > 15", "3|b; 4|b"},
      {"SELECT Id * 2, Grp || '!' FROM readings WHERE Amt IS NULL", "6|b!; 10|c!"},
      {"SELECT Grp, COUNT(*), SUM(Val), MAX(Amt) FROM readings GROUP BY Grp",
       "a|2|10|2.5; b|2|51|4; c|1|NULL|NULL"},
      {"SELECT Grp, COUNT(Val) AS n FROM readings GROUP BY Grp HAVING COUNT(Val) > 0", "a|1; b|2"},
      {"SELECT Grp, COUNT(*) FROM readings GROUP BY Grp HAVING COUNT(*) > 1", "a|2; b|2"},
      {"SELECT Grp, COUNT(*) FROM readings GROUP BY Grp HAVING COUNT(*) < 2", "c|1"},
      {"SELECT Grp, MAX(Id), COUNT(*) FROM readings GROUP BY Grp HAVING COUNT(*) > 1",
       "a|2|2; b|4|2"},
      {"SELECT Grp, RUNSUM(Val) FROM readings GROUP BY Grp", "a|10; b|61; c|61"},
      {"SELECT DISTINCT Grp FROM readings", "a; b; c"},
      {"SELECT DISTINCT Grp FROM readings ORDER BY Grp DESC", "c; b; a"},
      {"SELECT Id, Amt FROM readings ORDER BY Amt DESC, Id", "4|4; 2|2.5; 1|1.5; 3|NULL; 5|NULL"},
      // TOP keeps the first rows of the result's order; of equal keys the
      // earlier ones.
      {"SELECT Id, Grp FROM readings ORDER BY Grp DESC TOP 2", "5|c; 3|b"},
      {"SELECT Id FROM readings TOP 2", "1; 2"},
      {"SELECT Id FROM readings WHERE Grp = 'b' OR Val IS NULL ORDER BY Id DESC", "5; 4; 3; 2"},
      {"SELECT @@IDENTITY", "0"},
  };
  for (const TStatementRows& Case : Cases) EXPECT_EQ(Select(Case.Text), Case.Rows) << Case.Text;
}

TEST_F(SelectExecutionTest, MemosTravelIntoResultsAndListJoinsTexts) {
  const TStatementRows Cases[] = {
      {"SELECT Id, Memo FROM notes WHERE Id > 1", "2|green; 3|NULL; 4|blue"},
      {"SELECT Memo, Grp FROM notes ORDER BY Grp DESC", "NULL|b; blue|b; red|a; green|a"},
      {"SELECT Grp, LIST(Memo) FROM notes GROUP BY Grp", "a|red,green; b|blue"},
      {"SELECT LIST(Grp, '-'), COUNT(*) FROM readings", "a-a-b-b-c|5"},
      {"SELECT Grp, LIST(Grp, '+') FROM readings GROUP BY Grp", "a|a+a; b|b+b; c|c"},
      {"SELECT Grp, LIST(Memo, ' / ') FROM notes GROUP BY Grp", "a|red / green; b|blue"},
      {"SELECT LIST(Grp) FROM readings WHERE Id > 10", "NULL"},
  };
  for (const TStatementRows& Case : Cases) EXPECT_EQ(Select(Case.Text), Case.Rows) << Case.Text;
}

TEST_F(SelectExecutionTest, LiveResultsAreTheTablesCursorSeenThroughTheSelectList) {
  EXPECT_EQ(Select("SELECT Grp, Id FROM readings WHERE Val >= 21", true), "b|3; b|4");
  EXPECT_TRUE(statement_->IsLiveResult());
  EXPECT_EQ(Select("SELECT * FROM readings WHERE Grp = 'c'", true), "5|c|NULL|NULL");
  // Expression columns are computed: such a result is canned.
  EXPECT_EQ(Select("SELECT Id * 2, Grp FROM readings WHERE Val >= 21", true), "6|b; 8|b");
  EXPECT_FALSE(statement_->IsLiveResult());
}

TEST_F(SelectExecutionTest, AnExecutedStatementRunsAgainWithTheSameRows) {
  const std::string First = Select("SELECT Grp, SUM(Val) FROM readings GROUP BY Grp");
  EXPECT_EQ(Run(), First);
  EXPECT_EQ(Run(), First);
}

TEST_F(SelectExecutionTest, ProgressReachesOneHundredAndAnAbortStopsTheRun) {
  struct TProgress {
    std::vector<uint16_t> Percents;
    uint16_t AbortAt = 101;
  } Progress;
  auto Report = [](void* ClientData, uint16_t Percent, bool& Abort) {
    auto& P = *static_cast<TProgress*>(ClientData);
    P.Percents.push_back(Percent);
    Abort = Percent >= P.AbortAt;
    return true;
  };
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  statement_->PrepareStatement("SELECT Id FROM readings", 1, 1);
  statement_->SetAbortProgressCallback(&Progress, Report);
  EXPECT_EQ(Run(), "1; 2; 3; 4; 5");
  ASSERT_FALSE(Progress.Percents.empty());
  EXPECT_EQ(Progress.Percents.back(), 100);
  // Each of the five rows is a fifth: the abort at the second row's report
  // keeps the first row only.
  Progress.Percents.clear();
  Progress.AbortAt = 40;
  EXPECT_EQ(Run(), "1");
  EXPECT_EQ(Progress.Percents, (std::vector<uint16_t>{20, 40}));
}

}  // namespace
}  // namespace kolvex::sql_test

namespace kolvex::sql_test {
namespace {

TEST_F(SelectExecutionTest, AResultIsSavedAsATableWithItsRowsInItsOrder) {
  std::vector<uint16_t> Percents;
  const std::string Grouped = Select("SELECT Grp, SUM(Val) AS Total FROM readings GROUP BY Grp");
  statement_->SetProgressCallback(&Percents, [](void* ClientData, uint16_t Percent) {
    static_cast<std::vector<uint16_t>*>(ClientData)->push_back(Percent);
    return true;
  });
  statement_->SaveResultToTable("", "totals");
  ASSERT_FALSE(Percents.empty());
  EXPECT_EQ(Percents.back(), 100);
  EXPECT_EQ(Select("SELECT * FROM totals"), Grouped);

  // A live result saves the rows its filter shows, under the select list's
  // names.
  Select("SELECT Id AS Key, Grp FROM readings WHERE Val > 15", true);
  statement_->SaveResultToTable("", "high");
  EXPECT_EQ(Select("SELECT Key, Grp FROM high"), "3|b; 4|b");

  statement_ = std::make_unique<TQueryStatement>(*directory_);
  statement_->PrepareStatement("SELECT Id FROM readings", 1, 1);
  try {
    statement_->SaveResultToTable("", "nothing");
    FAIL() << "a result that was never run was saved";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorMessage, "No query result to save");
  }
}

}  // namespace
}  // namespace kolvex::sql_test

namespace kolvex::sql_test {
namespace {

// Groups of wide rows fill the memory a grouped result folds in before the
// rows are all read: the groups written meet their later rows in the table.
// Each of 3,000 groups (keys of three 500-character columns) gets a row in
// each half of the table, so the second rows of the first groups come after
// groups were written.
TEST_F(SelectExecutionTest, GroupsWrittenBeforeTheirLastRowsStillFoldThem) {
  constexpr int32_t kGroups = 3000;
  auto Table = CreateTableWith(
      *directory_, "wide",
      {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "A", kDataTypeString, 0, 500),
       testing::Field(3, "B", kDataTypeString, 0, 500),
       testing::Field(4, "C", kDataTypeString, 0, 500), testing::Field(5, "Val", kDataTypeInteger)},
      {testing::Index("", {1}, true)});
  std::vector<uint8_t> Record(Table->RecordSize());
  for (int32_t Id = 0; Id < 2 * kGroups; ++Id) {
    const std::string Name = "g" + std::to_string(Id % kGroups);
    Table->InitRecord(Record.data());
    Table->PutField(1, Record.data(), &Id, false, false);
    for (uint16_t Field = 2; Field <= 4; ++Field)
      Table->PutField(Field, Record.data(), Name.c_str(), false, false);
    Table->PutField(5, Record.data(), &Id, false, false);
    Table->AppendRecord(Record.data(), true, true, false, false, false);
  }
  Table.reset();
  std::vector<std::string> Names;
  for (int32_t Group = 0; Group < kGroups; ++Group) Names.push_back("g" + std::to_string(Group));
  std::sort(Names.begin(), Names.end());
  std::string Expected;
  for (const std::string& Name : Names) {
    const int32_t Group = std::stoi(Name.substr(1));
    Expected += (Expected.empty() ? "" : "; ") + Name + "|" + Name + "|" + Name + "|2|" +
                std::to_string(2 * Group + kGroups);
  }
  EXPECT_EQ(Select("SELECT A, B, C, COUNT(*), SUM(Val) FROM wide GROUP BY A, B, C"), Expected);
}

}  // namespace
}  // namespace kolvex::sql_test
