// IN (SELECT ...) and the set operations end to end: sub-queries live and
// canned, empty and nested, in SELECT, UPDATE and DELETE; the multiplicity
// of every row under UNION, INTERSECT and EXCEPT with and without ALL,
// left-to-right chains, TOP and ORDER BY over the merged rows, type
// conversion between operands, and rows that are equal in their visible
// values but not in their bytes; the plan sections of both.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

class SubQueryAndMergeTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // l and r: the values whose multiplicities the set operations combine
    // (V: 1 three times, 2 twice, 3 once in l; 1 twice, 2 once, 4 once in r).
    CreateValues("l", {{"1", "1", "x"},
                       {"2", "1", "x"},
                       {"3", "1", "x"},
                       {"4", "2", "y"},
                       {"5", "2", "y"},
                       {"6", "3", "z"}});
    CreateValues("r", {{"1", "1", "x"}, {"2", "1", "x"}, {"3", "2", "y"}, {"4", "4", "w"}});
    CreateValues("none", {});
    CreateTableOfRows(
        *directory_, "m",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "F", kDataTypeFloat)},
        {{"1", "2.75"}, {"2", "0"}, {"3", "-3.5"}});
  }
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  void CreateValues(const std::string& Name, const std::vector<std::vector<std::string>>& Rows) {
    CreateTableOfRows(
        *directory_, Name,
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "V", kDataTypeInteger),
         testing::Field(3, "S", kDataTypeString, 0, 6)},
        Rows);
  }

  // The rows of Text's result (or the rows changed), or "error " and the
  // message.
  std::string Run(const std::string& Text, std::string* Plan = nullptr) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      return Execute(Plan);
    } catch (const EKolvexEngineError& e) {
      return "error " + std::to_string(e.ErrorCode) + " " + e.ErrorMessage;
    }
  }

  std::string Execute(std::string* Plan = nullptr) {
    TDataCursor* Result = nullptr;
    std::string PlanText;
    statement_->ExecuteStatement(Result, {}, nullptr, Plan != nullptr, PlanText);
    if (Plan != nullptr) *Plan = PlanText;
    if (Result == nullptr) return std::to_string(statement_->RowsAffected());
    EXPECT_EQ(statement_->RowsAffected(), Result->RecordCount());
    return RowsText(*Result);
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(SubQueryAndMergeTest, InSubSelectsAnswerPerOuterRow) {
  const TStatementRows Cases[] = {
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM r)", "1; 2; 3; 4; 5"},
      {"SELECT Id FROM l WHERE V NOT IN (SELECT V FROM r)", "6"},
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM r WHERE S = 'y')", "4; 5"},
      // An empty result: IN is false for every row, NOT IN true.
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM none)", ""},
      {"SELECT Id FROM l WHERE V NOT IN (SELECT V FROM none)", "1; 2; 3; 4; 5; 6"},
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM r WHERE Id > 10)", ""},
      // Canned sub-queries: an expression, DISTINCT, a grouping.
      {"SELECT Id FROM l WHERE V IN (SELECT V + 1 FROM r)", "4; 5; 6"},
      {"SELECT Id FROM l WHERE V IN (SELECT DISTINCT V FROM r)", "1; 2; 3; 4; 5"},
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM r GROUP BY V)", "1; 2; 3; 4; 5"},
      // The outer value is an expression; with OR, NOT and another condition.
      {"SELECT Id FROM l WHERE V + 2 IN (SELECT V FROM r)", "4; 5"},
      {"SELECT Id FROM l WHERE Id = 6 OR V IN (SELECT V FROM r WHERE V > 1)", "4; 5; 6"},
      {"SELECT Id FROM l WHERE NOT (V IN (SELECT V FROM r)) AND Id > 0", "6"},
      {"SELECT Id FROM l WHERE Id < 5 AND V IN (SELECT V FROM r WHERE V > 1)", "4"},
      // Two sub-queries, a nested one, a grouped outer block.
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM r) AND S IN (SELECT S FROM r WHERE V = 2)",
       "4; 5"},
      {"SELECT Id FROM l WHERE V IN (SELECT V FROM r WHERE Id IN (SELECT V + 1 FROM l WHERE Id > "
       "3))",
       "4; 5"},
      {"SELECT V, COUNT(*) FROM l WHERE V IN (SELECT V FROM r) GROUP BY V", "1|3; 2|2"},
      // Over joined tables, where the condition is left to the candidate rows.
      {"SELECT a.Id, b.Id FROM l a, r b WHERE a.V = b.V AND b.Id IN (SELECT Id FROM l WHERE V = "
       "1) AND a.Id > 3",
       "4|3; 5|3"},
  };
  for (const TStatementRows& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
}

TEST_F(SubQueryAndMergeTest, ARunAgainReadsTheSubQueryAgain) {
  ASSERT_EQ(Run("SELECT Id FROM l WHERE V IN (SELECT V FROM r WHERE V > 1)"), "4; 5");
  {
    TDataCursor Cursor(*directory_);
    Cursor.SetTableName("r");
    Cursor.OpenCursor();
    std::vector<uint8_t> Record(Cursor.RecordSize());
    Cursor.InitRecord(Record.data());
    const int32_t Id = 9, V = 3;
    Cursor.PutField(1, Record.data(), &Id, false, false);
    Cursor.PutField(2, Record.data(), &V, false, false);
    Cursor.AppendRecord(Record.data(), true, true, false, false, false);
  }
  EXPECT_EQ(Execute(), "4; 5; 6");
  EXPECT_EQ(Execute(), "4; 5; 6");
}

TEST_F(SubQueryAndMergeTest, UpdateAndDeleteWithInSubSelects) {
  EXPECT_EQ(Run("UPDATE l SET S = 'q' WHERE V IN (SELECT V FROM r WHERE S = 'x')"), "3");
  EXPECT_EQ(Run("SELECT Id FROM l WHERE S = 'q'"), "1; 2; 3");
  EXPECT_EQ(Run("DELETE FROM l WHERE V NOT IN (SELECT V FROM r)"), "1");
  // The sub-query reads the table the statement changes (through its
  // primary index, which orders it): it is read whole before the first
  // change, so deleting row 4 keeps 4 in the set for row 5.
  EXPECT_EQ(Run("DELETE FROM l WHERE V + 2 IN (SELECT Id FROM l WHERE Id = 4)"), "2");
  EXPECT_EQ(Run("SELECT Id, V FROM l"), "1|1; 2|1; 3|1");
  // INSERT ... SELECT from a set operation.
  EXPECT_EQ(Run("INSERT INTO none (Id, V) SELECT Id, V FROM r EXCEPT SELECT Id, V FROM l"), "2");
  EXPECT_EQ(Run("SELECT Id, V FROM none"), "3|2; 4|4");
}

// How often a value of l (1 x3, 2 x2, 3 x1) and of r (1 x2, 2 x1, 4 x1)
// appears in the result of each operation.
TEST_F(SubQueryAndMergeTest, MultiplicitiesOfEveryOperation) {
  const TStatementRows Cases[] = {
      {"SELECT V FROM l UNION SELECT V FROM r ORDER BY V", "1; 2; 3; 4"},
      {"SELECT V FROM l UNION ALL SELECT V FROM r ORDER BY V", "1; 1; 1; 1; 1; 2; 2; 2; 3; 4"},
      {"SELECT V FROM l INTERSECT SELECT V FROM r ORDER BY V", "1; 2"},
      {"SELECT V FROM l INTERSECT ALL SELECT V FROM r ORDER BY V", "1; 1; 2"},
      {"SELECT V FROM l EXCEPT SELECT V FROM r ORDER BY V", "3"},
      {"SELECT V FROM l EXCEPT ALL SELECT V FROM r ORDER BY V", "1; 2; 3"},
      {"SELECT V FROM r EXCEPT ALL SELECT V FROM l ORDER BY V", "4"},
      // Duplicates of the first operand alone go too, except with ALL.
      {"SELECT V, S FROM l UNION SELECT V, S FROM none ORDER BY V", "1|x; 2|y; 3|z"},
      {"SELECT V FROM l UNION ALL SELECT V FROM none ORDER BY V", "1; 1; 1; 2; 2; 3"},
      // Strictly left to right: (l UNION r) EXCEPT r, (l EXCEPT r) UNION r.
      {"SELECT V FROM l UNION SELECT V FROM r EXCEPT SELECT V FROM r ORDER BY V", "3"},
      {"SELECT V FROM l EXCEPT SELECT V FROM r UNION SELECT V FROM r ORDER BY V", "1; 2; 3; 4"},
      {"SELECT V FROM l INTERSECT SELECT V FROM r INTERSECT SELECT V FROM l WHERE V = 2", "2"},
      // A row an earlier INTERSECT kept must be matched again by a later one.
      {"SELECT V FROM l INTERSECT SELECT V FROM r UNION SELECT V FROM l WHERE V = 3 INTERSECT "
       "SELECT V FROM r WHERE V > 1",
       "2"},
      {"SELECT V FROM l INTERSECT ALL SELECT V FROM r INTERSECT ALL SELECT V FROM r WHERE V = 1",
       "1; 1"},
  };
  for (const TStatementRows& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
}

TEST_F(SubQueryAndMergeTest, TheRowCapHoldsForTheMergedResult) {
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  statement_->SetMaxNumOfRows(2);
  statement_->PrepareStatement("SELECT V FROM l UNION ALL SELECT V FROM r ORDER BY V DESC", 1, 1);
  EXPECT_EQ(Execute(), "4; 3");
  statement_ = std::make_unique<TQueryStatement>(*directory_);
  statement_->SetMaxNumOfRows(2);
  statement_->PrepareStatement("SELECT V FROM l EXCEPT SELECT V FROM r WHERE V = 1", 1, 1);
  EXPECT_EQ(Execute(), "2; 3");
}

TEST_F(SubQueryAndMergeTest, TopOrderAndTypesOfTheMergedResult) {
  const TStatementRows Cases[] = {
      // TOP keeps the first rows of the merged result, in its order.
      {"SELECT V FROM l UNION SELECT V FROM r ORDER BY V DESC TOP 3", "4; 3; 2"},
      {"SELECT V FROM l UNION ALL SELECT V FROM r ORDER BY V TOP 2", "1; 1"},
      {"SELECT V FROM l WHERE V > 2 UNION SELECT V FROM r ORDER BY V TOP 3", "1; 2; 3"},
      {"SELECT V FROM l EXCEPT ALL SELECT V FROM r ORDER BY V TOP 2", "1; 2"},
      // The first operand's types win: FLOAT values become INTEGER.
      {"SELECT V FROM l WHERE Id = 6 UNION SELECT F FROM m ORDER BY V", "-3; 0; 2; 3"},
      {"SELECT F FROM m UNION SELECT V FROM l ORDER BY F", "-3.5; 0; 1; 2; 2.75; 3"},
      // A text operand cut to the first's size.
      {"SELECT S FROM l WHERE Id = 6 UNION ALL SELECT 'wxyz' || S FROM r WHERE Id = 1", "z; wxyzx"},
  };
  for (const TStatementRows& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
}

// Rows equal in their visible values are one row, whatever their bytes:
// the hidden count behind an average, a float's sign of zero.
TEST_F(SubQueryAndMergeTest, EqualRowsCompareEqualWhateverTheirBytes) {
  // The first block's averages keep their counts in hidden columns: 1
  // from three rows of l, 1 from two rows of r.
  EXPECT_EQ(Run("SELECT V, AVG(V) FROM l GROUP BY V UNION SELECT V, AVG(V) FROM r GROUP BY V"),
            "1|1; 2|2; 3|3; 4|4");
  EXPECT_EQ(Run("SELECT V, AVG(V) FROM l GROUP BY V INTERSECT SELECT V, AVG(V) FROM r GROUP BY V"),
            "1|1; 2|2");
  // Bytes after a text's terminator and under a NULL, as a record written
  // by another program may hold them.
  {
    const auto Table = CreateTableWith(
        *directory_, "stale",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "V", kDataTypeInteger),
         testing::Field(3, "S", kDataTypeString, 0, 6)},
        {testing::Index("", {1}, true)});
    TDataCursor& Cursor = *Table;
    std::vector<uint8_t> Record(Cursor.RecordSize());
    for (const int32_t Id : {1, 2}) {
      Cursor.InitRecord(Record.data());
      Cursor.PutField(1, Record.data(), &Id, false, false);
      Cursor.PutField(3, Record.data(), "x", false, false);
      // V NULL over the bytes of 7, S "x" with "yz" behind its terminator.
      const int32_t Seven = 7;
      std::memcpy(&Record[Cursor.GetFieldDefinitionByPos(2).Offset + 1u], &Seven, sizeof Seven);
      std::memcpy(&Record[Cursor.GetFieldDefinitionByPos(3).Offset + 3u], "yz", 2);
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
    }
  }
  EXPECT_EQ(Run("SELECT V, S FROM stale UNION SELECT V, S FROM stale"), "NULL|x");
  EXPECT_EQ(Run("SELECT V, S FROM stale EXCEPT ALL SELECT V, S FROM stale WHERE Id = 2"), "NULL|x");
  // -0 and 0.
  EXPECT_EQ(Run("SELECT F * -1 FROM m WHERE Id = 2 UNION SELECT F FROM m WHERE Id = 2"), "0");
  EXPECT_EQ(Run("SELECT F FROM m WHERE Id = 2 EXCEPT SELECT F * -1 FROM m"), "");
}

TEST_F(SubQueryAndMergeTest, OperandsOfAnotherShapeAreRefusedBeforeAnyRowIsRead) {
  EXPECT_EQ(Run("SELECT V, S FROM l UNION SELECT V FROM r").substr(0, 60),
            "error 11949 The number of columns in queries involved in a U");
  EXPECT_EQ(Run("SELECT V FROM l UNION SELECT S FROM r").substr(0, 30),
            "error 11949 Expected NULL, Boo");
}

TEST_F(SubQueryAndMergeTest, PlansShowTheBlocksThatFeedTheStatement) {
  std::string Plan;
  ASSERT_EQ(Run("SELECT Id FROM l WHERE V IN (SELECT V FROM r WHERE V > 1)", &Plan), "4; 5");
  const std::string Rule(80, '-');
  const auto Sub = Plan.find(Rule + "\nSub-query\n" + Rule + "\n\nSELECT V FROM r WHERE V > 1\n");
  const auto Tables = Plan.find("Tables Involved\n---------------\n\nl (l) table opened");
  const auto Execution = Plan.find(
      "Sub-Query Execution\n-------------------\n\nThe expression:\n\nV IN SELECT V FROM r WHERE V "
      "> "
      "1\n\nis ");
  ASSERT_NE(Sub, std::string::npos) << Plan;
  ASSERT_NE(Tables, std::string::npos) << Plan;
  ASSERT_NE(Execution, std::string::npos) << Plan;
  EXPECT_LT(Sub, Tables);
  EXPECT_LT(Tables, Execution);
  // Written once, when the filter is first built.
  EXPECT_EQ(Plan.find("Sub-Query Execution", Execution + 1), std::string::npos);
  EXPECT_NE(Plan.find(" bytes per candidate row\n"), std::string::npos) << Plan;
  EXPECT_NE(Plan.find(">>>>> 2 rows affected in "), std::string::npos) << Plan;

  ASSERT_EQ(Run("SELECT V FROM l WHERE Id = 6 UNION ALL SELECT V FROM r WHERE Id = 4", &Plan),
            "3; 4");
  const auto Operand =
      Plan.find(Rule + "\nUNION ALL query\n" + Rule + "\n\nSELECT V FROM r WHERE Id = 4\n");
  ASSERT_NE(Operand, std::string::npos) << Plan;
  EXPECT_LT(Operand, Plan.find("Tables Involved\n---------------\n\nl (l)"));
  EXPECT_NE(Plan.find("Result set will be merged with another result set by the UNION, INTERSECT,"),
            std::string::npos);
}

}  // namespace
}  // namespace kolvex::sql_test
