// Random single-table SELECT statements in the dialect both engines share,
// run by Kolvex and by SQLite on the same rows: the results must be equal,
// as lists where ORDER BY fixes the order (every ordering ends with the
// unique Id), else as multisets.
//
// Sizes: KOLVEX_SQL_DIFF_STATEMENTS statements (default 300) over
// KOLVEX_SQL_DIFF_ROWS rows (default 150).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/cursor/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// Statements of the shared dialect over t(Id, A, B, S, F).
class TStatementGenerator {
 public:
  explicit TStatementGenerator(uint32_t Seed) : FRandom(Seed) {}

  // The statement, and whether its ORDER BY fixes the order of its rows.
  std::string Next(bool& Ordered) {
    Ordered = false;
    const std::string Where = Chance(3, 4) ? " WHERE " + Condition(2) : "";
    switch (Below(4)) {
      case 0:  // plain rows
      {
        std::vector<std::string> Items = {"Id"};
        for (int i = Below(3); i >= 0; --i) Items.push_back(Value());
        std::string Order;
        if (Chance(1, 2)) {
          Ordered = true;
          const std::string First = Pick({"A", "B", "S", "F"});
          Items.push_back(First);
          Order = " ORDER BY " + First + (Chance(1, 2) ? " DESC" : "") + ", Id";
        }
        return "SELECT " + Join(Items) + " FROM t" + Where + Order;
      }
      case 1:  // one row of aggregates
        return "SELECT " + Join(Aggregates()) + " FROM t" + Where;
      case 2: {  // groups
        const std::string Group = Pick({"A", "S", "B"});
        std::vector<std::string> Items = {Group};
        for (const std::string& Aggregate : Aggregates()) Items.push_back(Aggregate);
        std::string Having;
        if (Chance(1, 3)) {
          // HAVING names an aggregate of the select list.
          Having = " HAVING COUNT(*) > " + std::to_string(Below(3));
          if (std::find(Items.begin(), Items.end(), "COUNT(*)") == Items.end())
            Items.push_back("COUNT(*)");
        }
        return "SELECT " + Join(Items) + " FROM t" + Where + " GROUP BY " + Group + Having;
      }
      default:  // distinct
        return "SELECT DISTINCT " + Join({Pick({"A", "S", "B"}), Pick({"S", "A * 2", "B"})}) +
               " FROM t" + Where;
    }
  }

 private:
  int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
  bool Chance(int Num, int Den) { return Below(Den) < Num; }
  std::string Pick(std::initializer_list<const char*> Choices) {
    return *(Choices.begin() + Below(static_cast<int>(Choices.size())));
  }
  static std::string Join(const std::vector<std::string>& Items) {
    std::string Text;
    for (const std::string& Item : Items) Text += (Text.empty() ? "" : ", ") + Item;
    return Text;
  }
  std::string Integer() { return std::to_string(Below(41) - 20); }
  std::string Text() {
    std::string Value(1 + Below(3), 'a');
    for (char& C : Value) C = static_cast<char>('a' + Below(6));
    return "'" + Value + "'";
  }
  std::string Value() {
    switch (Below(7)) {
      case 0:
        return "A + B";
      case 1:
        return "A * 2 - B";
      case 2:
        return "S";
      case 3:
        return "F";
      case 4:
        return "F * 2 + A";
      case 5:
        return "B";
      default:
        return "A";
    }
  }
  // Conditions whose outcome is the same in both engines. They differ on
  // NULL: here NULL = NULL holds, x <> NULL holds, a NULL text orders as the
  // empty text and NOT turns false into true where SQLite keeps unknown. So a
  // condition either meets NULL only where both answer false (= and the
  // ordering operators against a value, BETWEEN, IN, IS [NOT] NULL), or
  // reads only the column that is never NULL (Id), which NOT may negate.
  std::string Comparison() {
    const std::string Op = Pick({"=", "<", "<=", ">", ">="});
    switch (Below(10)) {
      case 0:
        return "S " + std::string(Pick({"=", ">", ">="})) + " " + Text();
      case 1:
        return "F " + Op + " " + std::to_string(Below(20) - 10) + ".5";
      case 2:
        return std::string(Pick({"A", "B"})) + " " + Op + " Id - " + std::to_string(Below(150));
      case 3:
        return std::string(Pick({"A", "B", "S", "F"})) +
               (Chance(1, 2) ? " IS NULL" : " IS NOT NULL");
      case 4:
        return "A BETWEEN " + Integer() + " AND " + Integer();
      case 5:
        return "B IN (" + Integer() + ", " + Integer() + ", " + Integer() + ")";
      case 6:
        return "A + B " + Op + " " + Integer();
      case 7:
        return "NOT (Id " + Op + " " + std::to_string(Below(160)) + ")";
      default:
        return std::string(Pick({"A", "B", "Id"})) + " " + Op + " " + Integer();
    }
  }
  std::string Condition(int Depth) {
    if (Depth == 0 || Chance(1, 2)) return Comparison();
    return "(" + Condition(Depth - 1) + (Chance(1, 2) ? " AND " : " OR ") + Condition(Depth - 1) +
           ")";
  }
  std::vector<std::string> Aggregates() {
    std::vector<std::string> Items;
    for (int i = Below(3); i >= 0; --i)
      Items.push_back(std::string(Pick({"COUNT", "SUM", "MIN", "MAX"})) + "(" +
                      Pick({"A", "B", "F", "A + B"}) + ")");
    if (Chance(1, 2)) Items.push_back("COUNT(*)");
    if (Chance(1, 3)) Items.push_back(std::string(Pick({"MIN", "MAX"})) + "(S)");
    // Each aggregate once: the engines name repeated columns alike anyway,
    // but a statement that says the same thing twice shows nothing more.
    std::sort(Items.begin(), Items.end());
    Items.erase(std::unique(Items.begin(), Items.end()), Items.end());
    return Items;
  }

  std::mt19937 FRandom;
};

class DifferentialSelectTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    FSqlite.Execute(
        "CREATE TABLE t (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER, S TEXT, F REAL)");
    FSqlite.Execute("CREATE INDEX tA ON t (A)");
    FSqlite.Execute("CREATE INDEX tS ON t (S)");
    const auto Table = CreateTableWith(
        *directory_, "t",
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "A", kDataTypeInteger),
         testing::Field(3, "B", kDataTypeInteger), testing::Field(4, "S", kDataTypeString, 0, 8),
         testing::Field(5, "F", kDataTypeFloat)},
        {testing::Index("", {1}, true), testing::Index("tA", {2}, false),
         testing::Index("tS", {4}, false)});
    TDataCursor& Cursor = *Table;

    std::mt19937 Random(20261213);
    auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    const int32_t Rows = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_ROWS", 150);
    std::vector<uint8_t> Record(Cursor.RecordSize());
    for (int32_t Id = 1; Id <= Rows; ++Id) {
      // Small ranges so that conditions, groups and duplicates meet; about a
      // sixth of each column NULL.
      const bool NullA = Below(6) == 0, NullB = Below(6) == 0, NullS = Below(6) == 0,
                 NullF = Below(6) == 0;
      const int32_t A = Below(21) - 10, B = Below(11) - 5;
      std::string S(1 + Below(3), 'a');
      for (char& C : S) C = static_cast<char>('a' + Below(6));
      const double F = (Below(81) - 40) / 4.0;
      Cursor.InitRecord(Record.data());
      Cursor.PutField(1, Record.data(), &Id, false, false);
      if (!NullA) Cursor.PutField(2, Record.data(), &A, false, false);
      if (!NullB) Cursor.PutField(3, Record.data(), &B, false, false);
      if (!NullS) Cursor.PutField(4, Record.data(), S.c_str(), false, false);
      if (!NullF) Cursor.PutField(5, Record.data(), &F, false, false);
      Cursor.AppendRecord(Record.data(), true, true, false, false, false);
      FSqlite.Execute(
          "INSERT INTO t VALUES (" + std::to_string(Id) + ", " +
          (NullA ? "NULL" : std::to_string(A)) + ", " + (NullB ? "NULL" : std::to_string(B)) +
          ", " + (NullS ? "NULL" : "'" + S + "'") + ", " + (NullF ? "NULL" : FloatText(F)) + ")");
    }
  }

  std::vector<TRow> Kolvex(const std::string& Sql) { return KolvexRows(*directory_, Sql); }

  TSqliteDatabase FSqlite;
};

TEST_F(DifferentialSelectTest, RandomStatementsGiveTheRowsSqliteGives) {
  const int32_t Statements = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_STATEMENTS", 300);
  TStatementGenerator Generator(4711);
  int32_t Differences = 0;
  for (int32_t i = 0; i < Statements; ++i) {
    bool Ordered = false;
    const std::string Sql = Generator.Next(Ordered);
    std::vector<TRow> Ours;
    try {
      Ours = Kolvex(Sql);
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.what();
      ++Differences;
      continue;
    }
    if (!SameRows(Sql, Ours, FSqlite.Select(Sql), Ordered)) ++Differences;
    if (Differences >= 10) break;
  }
  EXPECT_EQ(Differences, 0);
}

}  // namespace
}  // namespace kolvex::sql_test
