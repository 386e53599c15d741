// COUNT(*), MIN and MAX over one table, alone or together, answered from
// the WHERE filter's count and the ends of the indexes the columns lead
// (MIN and MAX alone first test the condition on a few records from their
// index's end, and give way to the filter when those do not answer):
// against SQLite on rows with NULLs and ties, indexes ascending, descending
// and with a descending first of two key fields, criteria that leave many,
// few or no rows. Each statement is prepared once and run with several
// parameter values, and prepared again from its text between runs, which
// keeps its preparation and its result table.
//
// Sizes: KOLVEX_SQL_DIFF_STATEMENTS statements (default 300, a tenth of
// them here) over KOLVEX_SQL_DIFF_ROWS rows (default 150).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// u(Id, A, B, C): A, B and C small integers, about a fifth of each NULL;
// indexes on A, on B descending, and on C descending then A.
class SimpleFunctionResultTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    FSqlite.Execute("CREATE TABLE u (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER, C INTEGER)");
    TIndexDefinition ByB = testing::Index("uB", {3}, false);
    ByB.KeyDescendingFields[0] = true;
    ByB.KeyDescending = true;
    TIndexDefinition ByC = testing::Index("uC", {4, 2}, false);
    ByC.KeyDescendingFields[0] = true;
    const auto Table = CreateTableWith(
        *directory_, "u",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "A", kDataTypeInteger),
         testing::Field(3, "B", kDataTypeInteger), testing::Field(4, "C", kDataTypeInteger)},
        {testing::Index("", {1}, true), testing::Index("uA", {2}, false), ByB, ByC});
    TDataCursor& Cursor = *Table;
    std::mt19937 Random(20261213);
    auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    const int32_t Rows = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_ROWS", 150);
    std::vector<uint8_t> Record(Cursor.RecordSize());
    for (int32_t Id = 1; Id <= Rows; ++Id) {
      Cursor.InitRecord(Record.data());
      Cursor.PutField(1, Record.data(), &Id, false, false);
      std::string Values = std::to_string(Id);
      for (uint16_t Field = 2; Field <= 4; ++Field) {
        const int32_t Value = Below(21) - 10;
        const bool Null = Below(5) == 0;
        if (!Null) Cursor.PutField(Field, Record.data(), &Value, false, false);
        Values += ", " + (Null ? std::string("NULL") : std::to_string(Value));
      }
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
      FSqlite.Execute("INSERT INTO u VALUES (" + Values + ")");
    }
  }

  // Runs Statement with integer Values for its `?` parameters.
  static std::vector<TRow> Run(TQueryStatement& Statement, const std::vector<int32_t>& Values) {
    std::vector<TFieldDefinition> Definitions;
    std::vector<uint8_t> Image(Values.size() * 5);
    for (std::size_t p = 0; p < Values.size(); ++p) {
      Definitions.push_back(MakeFieldDefinition(static_cast<uint16_t>(p + 1), "p", kDataTypeInteger,
                                                0, 0, 4, static_cast<uint16_t>(p * 5)));
      Image[p * 5] = 1;
      std::memcpy(&Image[p * 5 + 1], &Values[p], sizeof(int32_t));
    }
    std::vector<const TFieldDefinition*> Pointers;
    for (const TFieldDefinition& Definition : Definitions) Pointers.push_back(&Definition);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, Pointers, Image.data(), false, Plan);
    return RowsOf(*Result);
  }

  // Sql with each `?` replaced by its value, for SQLite.
  static std::string WithValues(const std::string& Sql, const std::vector<int32_t>& Values) {
    std::string Text;
    std::size_t Next = 0;
    for (const char C : Sql) {
      if (C == '?')
        Text += std::to_string(Values[Next++]);
      else
        Text += C;
    }
    return Text;
  }

  TSqliteDatabase FSqlite;
};

// Statements of COUNT(*), MIN and MAX over u, with criteria on parameters.
class TSimpleFunctionStatements : public TRandomSql {
 public:
  using TRandomSql::TRandomSql;

  // The statement and the number of its parameters.
  std::string Next(int& Parameters) {
    std::vector<std::string> Items;
    switch (Below(4)) {
      case 0:
        Items = {"COUNT(*)"};
        break;
      case 1:
        Items = {Extreme()};
        break;
      case 2:
        Items = {"COUNT(*)", Extreme(), Extreme()};
        break;
      default:
        Items = {Extreme(), "COUNT(*)"};
    }
    Parameters = Below(4);
    std::string Where;
    for (int p = 0; p < Parameters; ++p)
      Where += std::string(p == 0 ? " WHERE " : " AND ") + Pick({"Id", "A", "B", "C"}) + " " +
               Pick({"<=", ">=", "<", ">", "="}) + " ?";
    return "SELECT " + Join(Items) + " FROM u" + Where;
  }
  // A parameter's value: mostly inside the columns' values, now and then
  // beyond them.
  int32_t Value() { return Below(31) - 15; }

 private:
  std::string Extreme() {
    return std::string(Pick({"MIN", "MAX"})) + "(" + Pick({"Id", "A", "B", "C"}) + ")";
  }
};

TEST_F(SimpleFunctionResultTest, CountsAndExtremesAreSqlites) {
  const int32_t Statements =
      testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_STATEMENTS", 300) / 10 + 1;
  TSimpleFunctionStatements Generator(1213);
  int32_t Differences = 0;
  for (int32_t i = 0; i < Statements && Differences < 10; ++i) {
    int Parameters = 0;
    const std::string Sql = Generator.Next(Parameters);
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Sql, 1, 1);
    ASSERT_TRUE(Statement.DataQuery()->FSimpleFunctionResult) << Sql;
    for (int Run = 0; Run < 6 && Differences < 10; ++Run) {
      if (Run == 3) Statement.PrepareStatement(Sql, 1, 1);
      std::vector<int32_t> Values;
      for (int p = 0; p < Parameters; ++p) Values.push_back(Generator.Value());
      const std::string Filled = WithValues(Sql, Values);
      if (!SameRows(Filled, this->Run(Statement, Values), FSqlite.Select(Filled), true))
        ++Differences;
    }
  }
  EXPECT_EQ(Differences, 0);
}

TEST_F(SimpleFunctionResultTest, PreparingTheSameTextAgainKeepsThePreparation) {
  const std::string Sql = "SELECT COUNT(*), MAX(A) FROM u WHERE B >= ?";
  TQueryStatement Statement(*directory_);
  Statement.PrepareStatement(Sql, 1, 1);
  // A block prepared anew would not carry the mark.
  Statement.DataQuery()->FDescription = "kept";
  const TDataCursor* Table = Statement.DataQuery()->FResultTable;
  const std::vector<TRow> Before = Run(Statement, {3});
  Statement.PrepareStatement(Sql, 1, 1);
  EXPECT_EQ(Statement.DataQuery()->FDescription, "kept");
  EXPECT_EQ(Statement.DataQuery()->FResultTable, Table);
  EXPECT_EQ(Run(Statement, {3}), Before);
  EXPECT_EQ(Run(Statement, {20}), (std::vector<TRow>{{"0", "NULL"}}));

  // Another text, other offsets or another wish for a live result are
  // prepared anew.
  for (const auto& [Text, Line, Live] :
       {std::tuple{Sql + " AND A < 0", 1, false}, std::tuple{Sql, 2, false},
        std::tuple{Sql, 1, true}}) {
    Statement.DataQuery()->FDescription = "kept";
    Statement.SetWantLiveResult(Live);
    Statement.PrepareStatement(Text, Line, 1);
    EXPECT_NE(Statement.DataQuery()->FDescription, "kept") << Text << " " << Line << " " << Live;
  }
}

}  // namespace
}  // namespace kolvex::sql_test
