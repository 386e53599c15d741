// SELECT over several tables: comma lists, inner, left and right outer and
// cartesian joins, conditions left to the candidate rows, and the errors
// of JOIN clauses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/query_plan.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::sql_test {
namespace {

class JoinExecutionTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    CreateTableOfRows(*directory_, "makers",
                      {testing::Field(1, "Id", kDataTypeInteger),
                       testing::Field(2, "Name", kDataTypeString, 0, 10),
                       testing::Field(3, "Country", kDataTypeString, 0, 4)},
                      {{"1", "Acme", "US"}, {"2", "Bolt", "DE"}, {"3", "Core", "US"}});
    // Part 13's maker does not exist.
    CreateTableOfRows(
        *directory_, "parts",
        {testing::Field(1, "Num", kDataTypeInteger), testing::Field(2, "Maker", kDataTypeInteger),
         testing::Field(3, "Vos", kDataTypeFloat)},
        {{"10", "1", "1.5"}, {"11", "1", "2.5"}, {"12", "2", "0.5"}, {"13", "4", "3"}});
    CreateTableOfRows(
        *directory_, "packs",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "Num", kDataTypeInteger),
         testing::Field(3, "Pins", kDataTypeInteger)},
        {{"1", "10", "8"}, {"2", "12", "5"}, {"3", "12", "14"}, {"4", "99", "3"}});
  }
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // The rows of a SELECT, the rows affected by any other statement, or
  // "error " and the message.
  std::string Run(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Plan;
      statement_->ExecuteStatement(Result, {}, nullptr, false, Plan);
      return Result != nullptr ? RowsText(*Result) : std::to_string(statement_->RowsAffected());
    } catch (const EKolvexEngineError& e) {
      return "error " + e.ErrorMessage;
    }
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(JoinExecutionTest, JoinsGiveTheRowCombinationsTheirConditionsAllow) {
  const struct {
    const char* Text;
    const char* Rows;
  } Cases[] = {
      {"SELECT p.Num, m.Name FROM parts p, makers m WHERE p.Maker = m.Id ORDER BY 1",
       "10|Acme; 11|Acme; 12|Bolt"},
      {"SELECT p.Num, m.Name FROM makers m, parts p WHERE m.Id = p.Maker ORDER BY 1",
       "10|Acme; 11|Acme; 12|Bolt"},
      {"SELECT p.Num, m.Name FROM parts p JOIN makers m ON p.Maker = m.Id ORDER BY 1",
       "10|Acme; 11|Acme; 12|Bolt"},
      {"SELECT p.Num, m.Name FROM parts p INNER JOIN makers m ON m.Id = p.Maker ORDER BY 1",
       "10|Acme; 11|Acme; 12|Bolt"},
      // A part without its maker stays, with NULL for the maker's columns.
      {"SELECT p.Num, m.Name FROM parts p LEFT OUTER JOIN makers m ON p.Maker = m.Id ORDER BY 1",
       "10|Acme; 11|Acme; 12|Bolt; 13|NULL"},
      {"SELECT p.Num FROM parts p LEFT JOIN makers m ON p.Maker = m.Id WHERE m.Name IS NULL", "13"},
      // A right join runs as the left join the other way round.
      {"SELECT m.Name, p.Num FROM parts p RIGHT OUTER JOIN makers m ON p.Maker = m.Id "
       "ORDER BY 1, 2",
       "Acme|10; Acme|11; Bolt|12; Core|NULL"},
      {"SELECT COUNT(*) FROM parts, makers", "12"},
      {"SELECT COUNT(*) FROM parts p, makers m, packs k", "48"},
      {"SELECT p.Num, m.Name, k.Pins FROM parts p JOIN makers m ON p.Maker = m.Id "
       "JOIN packs k ON k.Num = p.Num ORDER BY 1, 3",
       "10|Acme|8; 12|Bolt|5; 12|Bolt|14"},
      {"SELECT p.Num, m.Name, k.Pins FROM parts p, makers m, packs k "
       "WHERE k.Num = p.Num AND m.Id = p.Maker ORDER BY 1, 3",
       "10|Acme|8; 12|Bolt|5; 12|Bolt|14"},
      {"SELECT p.Num, k.Pins FROM parts p LEFT JOIN packs k ON k.Num = p.Num ORDER BY 1, 2",
       "10|8; 11|NULL; 12|5; 12|14; 13|NULL"},
      // A column plus 1 is no join: tested on each combination.
      {"SELECT p.Num, k.Num FROM parts p, packs k WHERE p.Num = k.Num + 2", "12|10"},
      // An OR over two tables is tested on each combination.
      {"SELECT p.Num, m.Id FROM parts p, makers m WHERE p.Maker = m.Id AND "
       "(p.Vos > 2 OR m.Country = 'DE') ORDER BY 1",
       "11|1; 12|2"},
      // An inner join's condition on one table filters that table...
      {"SELECT p.Num FROM parts p JOIN makers m ON p.Maker = m.Id AND m.Country = 'US' ORDER BY 1",
       "10; 11"},
      // ...a left join's keeps the rows it does not match.
      {"SELECT p.Num, m.Name FROM parts p LEFT JOIN makers m ON p.Maker = m.Id AND "
       "m.Country = 'US' ORDER BY 1",
       "10|Acme; 11|Acme; 12|NULL; 13|NULL"},
      {"SELECT m.Name, COUNT(*), SUM(p.Vos) FROM parts p, makers m WHERE p.Maker = m.Id "
       "GROUP BY m.Name",
       "Acme|2|4; Bolt|1|0.5"},
      {"SELECT DISTINCT m.Country FROM parts p, makers m WHERE p.Maker = m.Id", "US; DE"},
      {"SELECT p.Num, m.Name FROM parts p, makers m WHERE p.Maker = m.Id AND p.Vos < 2 "
       "AND m.Country = 'US'",
       "10|Acme"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(Run(Case.Text), Case.Rows) << Case.Text;
  // Again: the join filters of the first run are dropped and built anew.
  const std::string Text = Cases[9].Text;
  EXPECT_EQ(Run(Text), Cases[9].Rows);
  TDataCursor* Result = nullptr;
  std::string Plan;
  statement_->ExecuteStatement(Result, {}, nullptr, false, Plan);
  EXPECT_EQ(RowsText(*Result), Cases[9].Rows);
}

// UPDATE and DELETE reach the target's rows through its joins. A row
// joined several times is written for each (the last values stay), and
// each write counts.
TEST_F(JoinExecutionTest, UpdateAndDeleteReachTheirRowsThroughJoins) {
  const struct {
    const char* Text;
    const char* RowsAffected;
    const char* Parts;
  } Steps[] = {
      {"UPDATE parts SET Vos = 0 FROM parts, makers WHERE parts.Maker = makers.Id AND "
       "makers.Country = 'US'",
       "2", "10|1|0; 11|1|0; 12|2|0.5; 13|4|3"},
      {"UPDATE parts SET Vos = packs.Pins FROM parts, packs WHERE parts.Num = packs.Num", "3",
       "10|1|8; 11|1|0; 12|2|14; 13|4|3"},
      {"DELETE FROM parts p RIGHT OUTER JOIN makers m ON p.Maker = m.Id",
       "error makers table cannot be the target of a RIGHT OUTER JOIN in DELETE SQL statement",
       "10|1|8; 11|1|0; 12|2|14; 13|4|3"},
      {"DELETE FROM parts p JOIN makers m ON p.Maker = m.Id WHERE m.Country = 'US'", "2",
       "12|2|14; 13|4|3"},
      {"DELETE FROM parts, makers WHERE parts.Maker = makers.Id", "1", "13|4|3"},
  };
  for (const auto& Step : Steps) {
    SCOPED_TRACE(Step.Text);
    EXPECT_EQ(Run(Step.Text), Step.RowsAffected);
    EXPECT_EQ(Run("SELECT * FROM parts"), Step.Parts);
  }
  // INSERT ... SELECT from a join.
  EXPECT_EQ(Run("INSERT INTO packs (Id, Num, Pins) SELECT m.Id + 100, k.Num, m.Id FROM "
                "packs k, makers m WHERE k.Pins = m.Id + 2"),
            "2");
  EXPECT_EQ(Run("SELECT Id, Num, Pins FROM packs WHERE Id > 100"), "101|99|1; 103|12|3");
}

TEST_F(JoinExecutionTest, JoinClausesMustNameEarlierTables) {
  EXPECT_EQ(Run("SELECT * FROM parts p JOIN makers m ON m.Id = k.Num JOIN packs k ON "
                "k.Num = p.Num"),
            "error Table correlation name k in JOIN clause expression is invalid in SELECT "
            "SQL statement");
  EXPECT_EQ(Run("SELECT * FROM parts p JOIN makers m ON 1 = 1"),
            "error JOIN clause expression for table m is invalid in SELECT SQL statement");
}

}  // namespace
}  // namespace kolvex::sql_test

namespace kolvex::sql_test {
namespace {

// The plan of Text, its timing figure replaced by "T" and its line breaks
// written as LF.
std::string PlanOf(TDataDirectory& Directory, const std::string& Text) {
  TQueryStatement Statement(Directory);
  Statement.PrepareStatement(Text, 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement.ExecuteStatement(Result, {}, nullptr, true, Plan);
  std::erase(Plan, '\r');
  const std::size_t In = Plan.find(" rows affected in ");
  if (In != std::string::npos) {
    const std::size_t From = In + 18;
    Plan.replace(From, Plan.find(" seconds", From) - From, "T");
  }
  return Plan;
}

// A plain SELECT shows its tables and the shape of its result only.
TEST_F(JoinExecutionTest, APlanReportsEachDecisionInTheOrderTaken) {
  EXPECT_EQ(PlanOf(*directory_, "SELECT * FROM parts"),
            R"(================================================================================
SQL statement (Executed with 4.36 Build 1)
================================================================================

SELECT * FROM parts

Tables Involved
---------------

parts (parts) table opened shared, has 4 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

================================================================================
>>>>> 4 rows affected in T seconds
================================================================================
)");
  // The one maker left by an indexed condition drives once parts can be
  // found by maker through an index.
  {
    TDataCursor Cursor(*directory_);
    Cursor.SetTableName("parts");
    Cursor.SetExclusive(true);
    Cursor.OpenCursor();
    Cursor.AddSecondaryIndex(testing::Index("ByMaker", {2}, false), false);
  }
  const std::string Text =
      "SELECT p.Num, m.Name FROM parts p, makers m WHERE p.Maker = m.Id AND m.Id = 2";
  EXPECT_EQ(PlanOf(*directory_, Text),
            R"(================================================================================
SQL statement (Executed with 4.36 Build 1)
================================================================================

SELECT p.Num, m.Name FROM parts p, makers m WHERE p.Maker = m.Id AND m.Id = 2

Tables Involved
---------------

parts (p) table opened shared, has 4 rows
makers (m) table opened shared, has 3 rows

Result Set Generation
---------------------

Result set will be canned

Result set will consist of one or more rows

WHERE Clause Execution
----------------------

The expression:

m.Id = 2

is OPTIMIZED, covers 1 rows or index keys, costs 7 bytes, and will be applied 
to the makers table (m) before any joins

Join Ordering
-------------

The driver table is the parts table (p)

The parts table (p) is joined to the makers table (m) with the INNER JOIN 
expression:

p.Maker = m.Id

Optimizer will attempt to re-order the joins to a more optimal order
Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the 
optimizer to leave the joins in their declared order

Optimized Join Ordering
-----------------------

The driver table is the makers table (m)

The makers table (m) is joined to the parts table (p) with the INNER JOIN 
expression:

m.Id = p.Maker

Join Execution
--------------

Costs ARE NOT being taken into account when executing this join
Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the 
optimizer to consider costs when optimizing this join

The expression:

m.Id = p.Maker

is OPTIMIZED

================================================================================
>>>>> 1 rows affected in T seconds
================================================================================
)");
  const std::string Declared = PlanOf(*directory_, Text + " NOJOINOPTIMIZE");
  EXPECT_NE(Declared.find("The joins have not been attempted to be optimized due to the inclusion "
                          "of the \nNOJOINOPTIMIZE clause"),
            std::string::npos)
      << Declared;
  EXPECT_EQ(Declared.find("Optimized Join Ordering"), std::string::npos) << Declared;
}

// A prepared join run again rejects a driver candidate it rejected before
// without trying it, and still tries every other candidate its record
// counts offer: here the parameter leaves parts fewer than packs at the
// first runs, so only makers is offered (and rejected: parts have no index
// by maker), then more, so that packs is offered and drives (parts have an
// index by package).
TEST_F(JoinExecutionTest, APreparedJoinTriesEachDriverItsCountsOfferAtEachRun) {
  for (const char* Sql :
       {"CREATE TABLE pp (Num INTEGER, Maker INTEGER, Pack INTEGER, PRIMARY KEY (Num))",
        "CREATE INDEX ByPack ON pp (Pack)",
        "CREATE TABLE mm (Id INTEGER, Name VARCHAR(8), PRIMARY KEY (Id))",
        "CREATE TABLE kk (Id INTEGER, Pins INTEGER, PRIMARY KEY (Id))",
        "INSERT INTO mm VALUES (1, 'Acme')", "INSERT INTO mm VALUES (2, 'Bolt')"})
    RunText(*directory_, Sql);
  const int Pins[] = {8, 14, 5, 6, 3};
  for (int Id = 1; Id <= 5; ++Id)
    RunText(*directory_, "INSERT INTO kk VALUES (" + std::to_string(Id) + ", " +
                             std::to_string(Pins[Id - 1]) + ")");
  for (int Num = 1; Num <= 10; ++Num)
    RunText(*directory_, "INSERT INTO pp VALUES (" + std::to_string(Num) + ", " +
                             std::to_string(1 + Num % 2) + ", " + std::to_string(1 + Num % 5) +
                             ")");
  TQueryStatement Statement(*directory_);
  Statement.PrepareStatement(
      "SELECT COUNT(*), SUM(k.Pins) FROM pp p, mm m, kk k "
      "WHERE p.Maker = m.Id AND p.Pack = k.Id AND p.Num >= ?",
      1, 1);
  const auto Run = [&Statement](int32_t From) {
    const TFieldDefinition Definition =
        MakeFieldDefinition(1, "From", kDataTypeInteger, 0, 0, 4, 0);
    const TFieldDefinition* Definitions[] = {&Definition};
    uint8_t Image[5] = {1};
    std::memcpy(Image + 1, &From, sizeof From);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, Definitions, Image, true, Plan);
    const bool Reordered = Plan.find("Optimized Join Ordering") != std::string::npos;
    return std::string(Reordered ? "reordered: " : "declared: ") + RowsText(*Result);
  };
  EXPECT_EQ(Run(7), "declared: 4|22");
  EXPECT_EQ(Run(8), "declared: 3|17");
  EXPECT_EQ(Run(1), "reordered: 10|72");
  // Packs drive now, and the parts they outnumber again take their place.
  EXPECT_EQ(Run(7), "reordered: 4|22");
}

// A prepared join run again over tables that did not change keeps the
// order its trials settled on; once a table grows past the other, or shrinks
// below it again, it reads in the order a statement prepared then reads in
// (the rows of a join come in its driver's order).
TEST_F(JoinExecutionTest, APreparedJoinTakesTheOrderAFreshOneWouldAfterATableChanges) {
  for (const char* Sql : {"CREATE TABLE aa (Id INTEGER, B INTEGER, PRIMARY KEY (Id))",
                          "CREATE TABLE bb (Id INTEGER, Code INTEGER, PRIMARY KEY (Id))"})
    RunText(*directory_, Sql);
  const auto Insert = [this](const char* Table, int From, int To) {
    for (int Id = From; Id <= To; ++Id)
      RunText(*directory_, std::string("INSERT INTO ") + Table + " VALUES (" + std::to_string(Id) +
                               ", " + std::to_string(10 - Id % 10) + ")");
  };
  Insert("aa", 1, 12);
  Insert("bb", 1, 3);
  const std::string Text = "SELECT a.Id, b.Id FROM aa a, bb b WHERE a.B = b.Code";
  TQueryStatement Prepared(*directory_);
  Prepared.PrepareStatement(Text, 0, 1);
  const auto Run = [](TQueryStatement& Statement) {
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, true, Plan);
    return RowsText(*Result);
  };
  const auto Fresh = [&] {
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Text, 0, 1);
    return Run(Statement);
  };
  const std::string First = Run(Prepared);
  EXPECT_EQ(First, Fresh());
  EXPECT_EQ(Run(Prepared), First);
  EXPECT_EQ(Run(Prepared), First);
  // bb outgrows aa.
  Insert("bb", 4, 40);
  const std::string Grown = Fresh();
  EXPECT_EQ(Run(Prepared), Grown);
  EXPECT_NE(Grown, First);
  EXPECT_EQ(Run(Prepared), Grown);
  // Back to fewer rows than aa has.
  RunText(*directory_, "DELETE FROM bb WHERE Id > 2");
  const std::string Shrunk = Fresh();
  EXPECT_EQ(Run(Prepared), Shrunk);
  EXPECT_EQ(Run(Prepared), Shrunk);
}

// A prepared join whose parameter changes its type between runs has its
// WHERE condition verified again, and placed anew from the verified tree.
TEST_F(JoinExecutionTest, APreparedJoinPlacesItsConditionAnewWhenAParameterChangesType) {
  TQueryStatement Statement(*directory_);
  Statement.PrepareStatement(
      "SELECT p.Num, m.Name FROM parts p, makers m WHERE p.Maker = m.Id AND p.Vos >= ? "
      "AND m.Country = 'US'",
      1, 1);
  const auto Run = [&Statement](uint8_t DataType, double Value) {
    const uint16_t Size = DataType == kDataTypeFloat ? 8 : 4;
    const TFieldDefinition Definition = MakeFieldDefinition(1, "Least", DataType, 0, 0, Size, 0);
    const TFieldDefinition* Definitions[] = {&Definition};
    uint8_t Image[9] = {1};
    const int32_t Whole = static_cast<int32_t>(Value);
    if (DataType == kDataTypeFloat)
      std::memcpy(Image + 1, &Value, sizeof Value);
    else
      std::memcpy(Image + 1, &Whole, sizeof Whole);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, Definitions, Image, false, Plan);
    return RowsText(*Result);
  };
  EXPECT_EQ(Run(kDataTypeInteger, 1), "10|Acme; 11|Acme");
  EXPECT_EQ(Run(kDataTypeFloat, 2.0), "11|Acme");
  EXPECT_EQ(Run(kDataTypeFloat, 0.25), "10|Acme; 11|Acme");
  EXPECT_EQ(Run(kDataTypeInteger, 3), "");
  EXPECT_EQ(Run(kDataTypeInteger, 0), "10|Acme; 11|Acme");
}

// Plan lines break after the last blank, comma or hyphen within 80
// columns; a longer word stays whole; the text's own breaks stay.
TEST(QueryPlanTest, LinesWrapAtEightyColumns) {
  const std::string Sixty(60, 'x');
  const struct {
    std::string Text;
    std::string Wrapped;
  } Cases[] = {
      {"short line", "short line"},
      {Sixty + " " + std::string(19, 'y'), Sixty + " " + std::string(19, 'y')},
      {Sixty + " " + std::string(25, 'y'), Sixty + " \r\n" + std::string(25, 'y')},
      {Sixty + "," + std::string(25, 'y'), Sixty + ",\r\n" + std::string(25, 'y')},
      {Sixty + "-" + std::string(25, 'y'), Sixty + "-\r\n" + std::string(25, 'y')},
      {std::string(90, 'z') + " tail", std::string(90, 'z') + " \r\ntail"},
      {"one\r\ntwo", "one\r\ntwo"},
  };
  for (const auto& Case : Cases) EXPECT_EQ(WrapPlanText(Case.Text), Case.Wrapped) << Case.Text;
}

}  // namespace
}  // namespace kolvex::sql_test
