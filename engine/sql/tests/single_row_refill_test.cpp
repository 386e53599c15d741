// A single-row result run again: its table keeps the last run's row, which
// the next run writes over instead of emptying the table first. Every run
// must show what a statement prepared afresh shows, through NULLs, an empty
// table and changed rows; a result table the caller changed between runs,
// an aborted run, a sub-query's result and `?` values of another type than
// the last run's included.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

class SingleRowRefillTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Id (the primary index), Grp, Val (nullable), Amt (nullable).
    CreateTableOfRows(
        *directory_, "gauges",
        {testing::Field(1, "Id", kDataTypeInteger),
         testing::Field(2, "Grp", kDataTypeString, 0, 10),
         testing::Field(3, "Val", kDataTypeInteger), testing::Field(4, "Amt", kDataTypeFloat)},
        {{"1", "a", "10", "1.5"},
         {"2", "a", "", "2.5"},
         {"3", "b", "21", ""},
         {"4", "b", "30", "4"},
         {"5", "c", "", ""}});
  }

  // The result of a SELECT.
  static TDataCursor& Execute(TQueryStatement& Statement) {
    TDataCursor* result = Run(Statement);
    EXPECT_NE(result, nullptr);
    return *result;
  }
  static TDataCursor* Run(TQueryStatement& Statement) {
    TDataCursor* result = nullptr;
    std::string plan;
    Statement.ExecuteStatement(result, {}, nullptr, false, plan);
    return result;
  }

  std::string Fresh(const std::string& Sql) {
    TQueryStatement statement(*directory_);
    statement.PrepareStatement(Sql, 1, 1);
    return RowsText(Execute(statement));
  }

  void Change(const std::string& Sql) {
    TQueryStatement statement(*directory_);
    statement.PrepareStatement(Sql, 1, 1);
    Run(statement);
  }
};

TEST_F(SingleRowRefillTest, EveryRunShowsWhatAFreshStatementShows) {
  const std::vector<std::string> statements = {
      "SELECT COUNT(*) FROM gauges WHERE Val >= 15",
      "SELECT MIN(Val), MAX(Val) FROM gauges WHERE Id >= 2",
      "SELECT COUNT(*), MIN(Id), MAX(Val) FROM gauges WHERE Val > 0",
      "SELECT SUM(Val), AVG(Amt), COUNT(Val), STDDEV(Amt) FROM gauges WHERE Grp <> 'c'",
      "SELECT MAX(Val) - MIN(Val) AS Spread, COUNT(*) FROM gauges",
      "SELECT DISTINCT MAX(Amt), COUNT(*) FROM gauges WHERE Grp >= 'b'",
      // The sub-query's single-row result feeds the outer block.
      "SELECT COUNT(*) FROM gauges WHERE Val IN (SELECT MAX(Val) FROM gauges WHERE Grp = 'b')",
  };
  // Each change leaves a state some statement answers differently; the last
  // leaves no row (NULLs and zero counts).
  const std::vector<std::string> changes = {
      "UPDATE gauges SET Val = 40, Amt = 8 WHERE Id = 2",
      "INSERT INTO gauges VALUES (6, 'd', 5, 0.5)",
      "DELETE FROM gauges WHERE Val >= 30",
      "UPDATE gauges SET Val = NULL",
      "DELETE FROM gauges",
  };
  std::vector<std::unique_ptr<TQueryStatement>> kept;
  for (const std::string& sql : statements) {
    kept.push_back(std::make_unique<TQueryStatement>(*directory_));
    kept.back()->PrepareStatement(sql, 1, 1);
    EXPECT_EQ(RowsText(Execute(*kept.back())), Fresh(sql)) << sql;
  }
  for (const std::string& change : changes) {
    Change(change);
    for (std::size_t s = 0; s < statements.size(); ++s) {
      // Twice: a run over a row that is already the answer changes nothing.
      EXPECT_EQ(RowsText(Execute(*kept[s])), Fresh(statements[s]))
          << statements[s] << " after " << change;
      EXPECT_EQ(RowsText(Execute(*kept[s])), Fresh(statements[s]))
          << statements[s] << " again after " << change;
    }
  }
}

TEST_F(SingleRowRefillTest, RowsTheCallerAddedOrDeletedAreGoneAtTheNextRun) {
  const std::string sql = "SELECT COUNT(*), SUM(Val) FROM gauges";
  TQueryStatement statement(*directory_);
  statement.PrepareStatement(sql, 1, 1);
  TDataCursor& result = Execute(statement);
  ASSERT_EQ(RowsText(result), "5|61");
  // A second row appended: the next run empties the table.
  std::vector<uint8_t> record(result.RecordSize());
  result.SetToBegin();
  ASSERT_EQ(result.GetNextRecord(record.data()), KOLVEX_NONE);
  result.AppendRecord(record.data(), true, true, true, false, false);
  ASSERT_EQ(result.RecordCount(), 2);
  EXPECT_EQ(RowsText(Execute(statement)), "5|61");
  // The row deleted: the next run appends it again.
  TDataCursor& again = Execute(statement);
  again.SetToBegin();
  ASSERT_EQ(again.GetNextRecord(record.data()), KOLVEX_NONE);
  again.DeleteRecord(record.data(), true);
  ASSERT_EQ(again.RecordCount(), 0);
  Change("DELETE FROM gauges WHERE Id = 1");
  EXPECT_EQ(RowsText(Execute(statement)), "4|51");
}

TEST_F(SingleRowRefillTest, AnAbortedRunLeavesTheResultEmpty) {
  struct TAbortAt {
    uint16_t Percent = 101;
  } abortAt;
  TQueryStatement statement(*directory_);
  // SUM reads every candidate row, and reports progress as it goes.
  statement.PrepareStatement("SELECT SUM(Val) FROM gauges", 1, 1);
  statement.SetAbortProgressCallback(&abortAt, [](void* ClientData, uint16_t Percent, bool& Abort) {
    Abort = Percent >= static_cast<TAbortAt*>(ClientData)->Percent;
    return true;
  });
  EXPECT_EQ(RowsText(Execute(statement)), "61");
  abortAt.Percent = 40;
  EXPECT_EQ(RowsText(Execute(statement)), "");
  abortAt.Percent = 101;
  EXPECT_EQ(RowsText(Execute(statement)), "61");
}

// A run whose `?` values come in other types than the last run's: the
// types the statement's expressions take from them follow.
TEST_F(SingleRowRefillTest, ParametersOfAnotherTypeAreTypedAnew) {
  TQueryStatement statement(*directory_);
  statement.PrepareStatement(
      "SELECT COUNT(*), MAX(Amt) FROM gauges WHERE Val * ? >= 15 AND Amt * ? >= 1 AND Id >= ?", 1,
      1);
  const TFieldDefinition integerP = MakeFieldDefinition(1, "p", kDataTypeInteger, 0, 0, 4, 0);
  const TFieldDefinition floatP = MakeFieldDefinition(1, "p", kDataTypeFloat, 0, 0, 8, 0);
  const struct {
    bool Float;
    double Factor;
    std::string Literal;
  } runs[] = {
      {false, 1, "1"}, {false, 2, "2"}, {true, 0.6, "0.6"}, {true, 0.75, "0.75"}, {false, 1, "1"}};
  for (const auto& run : runs) {
    const TFieldDefinition& type = run.Float ? floatP : integerP;
    std::vector<TFieldDefinition> definitions(3, type);
    std::vector<const TFieldDefinition*> pointers;
    std::vector<uint8_t> image(3 * (type.DataSize + 1u));
    for (uint16_t p = 0; p < 3; ++p) {
      definitions[p].Offset = static_cast<uint16_t>(p * (type.DataSize + 1));
      pointers.push_back(&definitions[p]);
      uint8_t* at = image.data() + definitions[p].Offset;
      at[0] = 1;
      // The last marker, Id's bound, stays at 1 in either type.
      const double value = p == 2 ? 1 : run.Factor;
      const int32_t integer = static_cast<int32_t>(value);
      if (run.Float)
        std::memcpy(at + 1, &value, sizeof value);
      else
        std::memcpy(at + 1, &integer, sizeof integer);
    }
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, pointers, image.data(), false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(RowsText(*result),
              Fresh("SELECT COUNT(*), MAX(Amt) FROM gauges WHERE Val * " + run.Literal +
                    " >= 15 AND Amt * " + run.Literal + " >= 1 AND Id >= 1"))
        << run.Literal;
  }
}

}  // namespace
}  // namespace kolvex::sql_test
