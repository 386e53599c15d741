// SELECT preparation over a real table: the select list a statement ends
// with (names, numbers, types), the shape chosen for its result, and the
// errors of the select list, ORDER BY, GROUP BY, HAVING and DISTINCT rules.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

class SelectPreparationTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // Parts: Num (the primary index), Name ("ByName"), a memo Notes and a
    // hidden Secret.
    TDataCursor Cursor(*directory_);
    Cursor.SetTableName("parts");
    Cursor.SetExclusive(true);
    testing::TDefinition().CreateWith(Cursor, false, false);
    CreateNumberedTable(*directory_, "makers", {1, 2});
  }
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // The prepared block as "live" or "canned", its shape, then each result
  // column as name#number:type/size; or the error's line, column and text.
  std::string Prepare(const std::string& Text, bool WantLive = false) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    statement_->SetWantLiveResult(WantLive);
    try {
      statement_->PrepareStatement(Text, 1, 1);
    } catch (const EKolvexEngineError& e) {
      return "error " + std::to_string(e.ErrorLine) + ":" + std::to_string(e.ErrorColumn) + " " +
             e.ErrorMessage;
    }
    const TDataQuery& Q = *statement_->DataQuery();
    std::ostringstream Out;
    Out << (Q.FLiveResult ? "live" : "canned");
    if (Q.FSingleRowResult) Out << " single-row";
    if (Q.FSimpleFunctionResult)
      Out << " simple@" << int(Q.FResultFields.front()->FSimpleFunctionIndexPos);
    if (Q.FGroupedResult) Out << " grouped";
    if (Q.FDistinctResult) Out << " distinct";
    if (Q.FOrderByExistingIndex) Out << " order@" << int(Q.FOrderByIndexPos);
    for (const auto& F : Q.FResultFields) {
      Out << " " << F->FResultName << "#" << F->FResultNum << ":" << int(F->FResultDataType) << "/"
          << F->FResultDataSize;
      if (F->FIsHidden) Out << "(hidden)";
    }
    return Out.str();
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(SelectPreparationTest, SelectListsAreExpandedTypedAndNamed) {
  struct TCase {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      // Hidden fields are not part of a star; tables in FROM order.
      {"SELECT * FROM parts", "canned Num#1:6/4 Name#2:1/21 Notes#3:3/8"},
      {"SELECT m.*, p.Num FROM parts p, makers m", "canned Num#1:6/4 Name#2:1/21 Num_1#3:6/4"},
      {"SELECT Num, num, Num AS RecordID, Name AS Num FROM parts",
       "canned Num#1:6/4 num_1#2:6/4 RecordID_1#3:6/4 Num_2#4:1/21"},
      {"SELECT UPPER(Name), Num + 1, Name AS n, '' FROM parts",
       "canned Expression#1:1/21 Expression_1#2:6/4 n#3:1/21 Expression_2#4:1/513"},
      {"SELECT COUNT(*) FROM parts", "canned single-row simple@0 grouped Count Of *#1:6/4"},
      {"SELECT MAX(Name) FROM parts", "canned single-row simple@1 grouped Max Of Name#1:1/21"},
      {"SELECT COUNT(*), MAX(Num) FROM parts",
       "canned single-row simple@0 grouped Count Of *#1:6/4 Max Of Num#2:6/4"},
      {"SELECT SUM(Num) / COUNT(*) AS ratio FROM parts",
       "canned single-row grouped ratio#1:7/8 Sum Of Num#2:18/8(hidden) Count Of *#3:6/4(hidden)"},
      {"SELECT DISTINCT Name FROM parts GROUP BY Name", "canned grouped Name#1:1/21"},
      {"SELECT DISTINCT Name FROM parts", "canned distinct Name#1:1/21"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Prepare(Case.Text), Case.Expected) << Case.Text;
}

TEST_F(SelectPreparationTest, ResultsAreLiveOnlyWhereTheMastersCursorCanAnswer) {
  struct TCase {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"SELECT * FROM parts WHERE Num > 1", "live Num#1:6/4 Name#2:1/21 Notes#3:3/8"},
      {"SELECT Name FROM parts ORDER BY Name", "live order@1 Name#1:1/21"},
      {"SELECT Num FROM parts ORDER BY Num DESC", "canned Num#1:6/4"},
      {"SELECT Notes FROM parts ORDER BY 1",
       "error 1:34 Invalid ORDER BY BLOB column number in SELECT SQL statement"},
      {"SELECT Num FROM parts TOP 2", "canned Num#1:6/4"},
      {"SELECT DISTINCT Num FROM parts", "canned distinct Num#1:6/4"},
      // A field map computes nothing.
      {"SELECT Num + 1 FROM parts", "canned Expression#1:6/4"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Prepare(Case.Text, true), Case.Expected) << Case.Text;
  Prepare("SELECT Name FROM parts ORDER BY Name", true);
  EXPECT_EQ(statement_->DataQuery()->FResultTable,
            statement_->DataQuery()->MasterSourceTable()->DataCursor());
}

TEST_F(SelectPreparationTest, SelectListRulesAreCheckedBeforeAnyRowIsRead) {
  struct TCase {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"SELECT Num, SUM(Num) FROM parts",
       "error 1:13 Invalid use of aggregate function(s), the necessary GROUP BY clause is missing "
       "in SELECT SQL statement"},
      {"SELECT SUM(Num) FROM parts HAVING SUM(Num) > 1",
       "error 1:46 A GROUP BY clause must exist in order to use the HAVING clause in SELECT SQL "
       "statement"},
      {"SELECT Name, COUNT(*) FROM parts GROUP BY Name HAVING MAX(Num) > 1",
       "error 1:55 Expression in HAVING clause not found in source columns in SELECT SQL "
       "statement"},
      {"SELECT Num FROM parts ORDER BY 3",
       "error 1:32 Expected column number but instead found 3 in SELECT SQL statement"},
      {"SELECT Num FROM parts ORDER BY Name",
       "error 1:32 Expected column name but instead found Name in SELECT SQL statement"},
      {"SELECT Notes FROM parts ORDER BY Notes",
       "error 1:34 Invalid ORDER BY BLOB column name in SELECT SQL statement"},
      {"SELECT Notes FROM parts GROUP BY Notes",
       "error 1:34 Invalid GROUP BY BLOB column name in SELECT SQL statement"},
      {"SELECT DISTINCT Notes FROM parts",
       "error 1:17 Invalid DISTINCT BLOB column in SELECT SQL statement"},
      {"SELECT x FROM parts",
       "error 1:8 Expected column name but instead found x in SELECT SQL statement"},
      {"SELECT q.* FROM parts",
       "error 1:8 Expected column name but instead found q.* in SELECT SQL statement"},
      {"SELECT NULL FROM parts", "error 1:8 Invalid column expression in SELECT SQL statement"},
      {"SELECT Num FROM parts UNION SELECT Num, Name FROM parts",
       "error 1:36 The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT "
       "operation must match in SELECT SQL statement"},
      {"SELECT Notes FROM parts UNION SELECT Notes FROM parts",
       "error 1:8 You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
       "clause on queries containing BLOB columns in SELECT SQL statement"},
      {"SELECT Num FROM parts WHERE Num IN (SELECT Num, Name FROM parts)",
       "error 1:49 The number of columns in an IN sub-query cannot be more than 1 in SELECT SQL "
       "statement"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(Prepare(Case.Text), Case.Expected) << Case.Text;
}

TEST_F(SelectPreparationTest, TheColumnLimitHoldsAtOneThousandAndTwentyFour) {
  auto Columns = [](int Count) {
    std::string Text = "SELECT Num";
    for (int i = 1; i < Count; ++i) Text += ", Num";
    return Text + " FROM parts";
  };
  EXPECT_EQ(Prepare(Columns(1024)).substr(0, 14), "canned Num#1:6");
  EXPECT_EQ(Prepare(Columns(1025)),
            "error 1:" + std::to_string(8 + 5 * 1024) +
                " Maximum number of columns (1024) exceeded in SELECT SQL statement");
}

}  // namespace
}  // namespace kolvex::sql_test

namespace kolvex::sql_test {
namespace {

class DataChangePreparationTest : public SelectPreparationTest {
 protected:
  // The target, each column as name:type, and each value's node kind
  // ("=" a tree, "#n" result column n of the source query); or the error.
  std::string PrepareChange(const std::string& Text) {
    const std::string Error = Prepare(Text);
    if (Error.rfind("error", 0) == 0) return Error;
    const TDataQuery& Q = *statement_->DataQuery();
    std::ostringstream Out;
    Out << statement_->TableName() << " (";
    for (const auto& F : Q.FUpdateFields)
      Out << (&F == &Q.FUpdateFields.front() ? "" : ", ") << F->FFieldName << ":"
          << int(F->FDataType);
    Out << ")";
    for (const auto& V : Q.FUpdateValues) {
      const TExpToken& Node = *V->FExpressionTokens;
      if (Node.FDataSource == nullptr && Node.FTokenType == etFIELD)
        Out << " #" << Node.FFieldNumber;
      else
        Out << " =" << V->FExpressionLiteral;
    }
    if (Q.FHasBlobFields) Out << " blobs";
    return Out.str();
  }
};

TEST_F(DataChangePreparationTest, TargetColumnsAndValuesAreBoundAndChecked) {
  struct TCase {
    const char* Text;
    const char* Expected;
  } Cases[] = {
      {"INSERT INTO parts VALUES (1, 'a', 'memo')",
       "parts (Num:6, Name:1, Notes:3) =1 ='a' ='memo' blobs"},
      {"INSERT INTO parts (Name, Num) VALUES ('a', 2)", "parts (Name:1, Num:6) ='a' =2"},
      {"INSERT INTO parts (Num, Name) VALUES (1)",
       "error 1:25 The number of columns must match match the number of values in INSERT SQL "
       "statement"},
      {"INSERT INTO parts (Num) VALUES (1, 2)",
       "error 1:20 The number of columns must match match the number of values in INSERT SQL "
       "statement"},
      {"INSERT INTO parts (x) VALUES (1)",
       "error 1:20 Expected column name but instead found x in INSERT SQL statement"},
      // The source query reads another table: its columns' trees are the
      // values; reading the target itself, it is canned first.
      {"INSERT INTO makers SELECT Num, Name FROM parts", "makers (Num:6, Name:1) =Num =Name"},
      {"INSERT INTO parts (Num, Name) SELECT Num, Name FROM parts", "parts (Num:6, Name:1) #1 #2"},
      {"UPDATE parts SET Name = UPPER(Name), Num = Num + 1 WHERE Num > 3",
       "parts (Name:1, Num:6) =UPPER(Name) =Num + 1"},
      {"UPDATE parts SET x = 1",
       "error 1:18 Expected column name but instead found x in UPDATE SQL statement"},
      {"DELETE FROM parts WHERE Name > 'm'", "parts ()"},
      {"DELETE FROM parts WHERE Nam > 'm'",
       "error 1:25 Expected column name but instead found Nam in DELETE SQL statement"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(PrepareChange(Case.Text), Case.Expected) << Case.Text;
}

}  // namespace
}  // namespace kolvex::sql_test
