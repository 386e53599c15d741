// Random SELECT statements over two and three tables joined on equality
// (comma lists, INNER and LEFT OUTER joins, conditions on one table and
// across tables, aggregates), run by Kolvex and by SQLite on the same
// rows: the results must be equal as multisets.
//
// The join keys are never NULL, and cross-table comparisons use < and >
// only: NULL = NULL holds here and not in SQLite, and the generator keeps
// to what both engines mean the same way (see the single-table test). An
// inner join whose condition reads the target of a left outer join is
// avoided too: it is nested here, a LEFT JOIN (b JOIN c).
//
// Sizes: KOLVEX_SQL_DIFF_JOIN_STATEMENTS statements (default 500).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/tests/database_fixture.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// a: t1 (Id, K, A, S); b: t2 (Id, K, B, T); c: t3 (Id, K, C). K joins.
class TJoinStatementGenerator {
 public:
  explicit TJoinStatementGenerator(uint32_t Seed) : FRandom(Seed) {}

  std::string Next() {
    const bool Three = Chance(1, 3);
    std::string From;
    std::vector<std::string> Where;
    switch (Below(3)) {
      case 0:  // comma list
        From = "t1 a, t2 b";
        Where.push_back(Pick({"a.K = b.K", "b.K = a.K"}));
        if (Three) {
          From += ", t3 c";
          Where.push_back(Pick({"c.K = b.K", "a.K = c.K", "c.K = a.K"}));
        }
        break;
      default: {
        const bool Left = Chance(1, 2);
        From = std::string("t1 a ") + (Left ? "LEFT OUTER JOIN" : "INNER JOIN") + " t2 b ON " +
               Pick({"a.K = b.K", "b.K = a.K"}) + OnExtra("b");
        // An inner join on the target of a left join is nested here (the
        // rows the left join extends with NULL stay) where SQLite drops
        // them: after a left join, an inner join reads the first table.
        const bool ThirdLeft = Chance(1, 2);
        if (Three)
          From +=
              std::string(ThirdLeft ? " LEFT JOIN" : " JOIN") + " t3 c ON " +
              (Left && !ThirdLeft ? std::string("a.K = c.K") : Pick({"c.K = b.K", "a.K = c.K"})) +
              OnExtra("c");
      }
    }
    if (Chance(2, 3)) Where.push_back(Condition("a"));
    if (Chance(1, 2)) Where.push_back(Condition("b"));
    if (Three && Chance(1, 3)) Where.push_back(Condition("c"));
    if (Chance(1, 4)) Where.push_back(std::string(Pick({"a.A < b.B", "a.A > b.B", "a.Id < b.Id"})));
    if (Chance(1, 5)) Where.push_back("(" + Condition("a") + " OR " + Condition("b") + ")");
    std::string WhereText;
    for (const std::string& Each : Where)
      WhereText += (WhereText.empty() ? " WHERE " : " AND ") + Each;

    std::vector<std::string> Columns = {"a.Id", "b.Id", "a.A", "b.B", "b.T"};
    if (Three) Columns.push_back(Pick({"c.Id", "c.C"}));
    switch (Below(4)) {
      case 0: {
        const std::string Group = Pick({"a.S", "b.T", "a.K"});
        return "SELECT " + Group + ", COUNT(*), SUM(" + Pick({"a.A", "b.B"}) + "), MAX(" +
               Pick({"b.Id", "a.Id"}) + ") FROM " + From + WhereText + " GROUP BY " + Group;
      }
      case 1:
        return "SELECT COUNT(*), COUNT(b.B), MIN(" + std::string(Pick({"a.A", "b.B"})) + ") FROM " +
               From + WhereText;
      default: {
        std::string Items;
        for (const std::string& Column : Columns) Items += (Items.empty() ? "" : ", ") + Column;
        return "SELECT " + Items + " FROM " + From + WhereText;
      }
    }
  }

 private:
  int Below(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
  bool Chance(int Num, int Den) { return Below(Den) < Num; }
  std::string Pick(std::initializer_list<const char*> Choices) {
    return *(Choices.begin() + Below(static_cast<int>(Choices.size())));
  }
  std::string Integer() { return std::to_string(Below(21) - 10); }
  std::string ValueColumn(const std::string& Alias) {
    return Alias + (Alias == "a" ? ".A" : Alias == "b" ? ".B" : ".C");
  }
  std::string OnExtra(const std::string& Alias) {
    if (!Chance(1, 4)) return "";
    return " AND " + (Chance(1, 3) ? "a.A > " + Integer() : ValueColumn(Alias) + " > " + Integer());
  }
  // One table's condition: NULL meets only operators that answer false for
  // it in both engines.
  std::string Condition(const std::string& Alias) {
    const std::string Column = ValueColumn(Alias);
    switch (Below(5)) {
      case 0:
        return Column + (Chance(1, 2) ? " IS NULL" : " IS NOT NULL");
      case 1:
        return Column + " BETWEEN " + Integer() + " AND " + Integer();
      case 2:
        return Alias + ".K " + Pick({"=", "<", ">="}) + " " + std::to_string(Below(10));
      default:
        return Column + " " + Pick({"=", "<", "<=", ">", ">="}) + " " + Integer();
    }
  }

  std::mt19937 FRandom;
};

class DifferentialJoinTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    std::mt19937 Random(20261214);
    const auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    const auto Nullable = [&](int Value) {
      return Below(6) == 0 ? std::string() : std::to_string(Value);
    };
    // Keys 0 to 11 in t2 and 0 to 9 in t1 and t3: some rows of each side
    // have no partner.
    struct TTable {
      const char* Name;
      int Rows;
      int Keys;
      bool Text;
    };
    for (const TTable& Table :
         {TTable{"t1", 60, 10, true}, TTable{"t2", 50, 12, true}, TTable{"t3", 40, 10, false}}) {
      const std::string Value = Table.Name == std::string("t1")   ? "A"
                                : Table.Name == std::string("t2") ? "B"
                                                                  : "C";
      const std::string Text = Table.Name == std::string("t1") ? "S" : "T";
      std::vector<TFieldDefinition> Fields = {testing::Field(1, "Id", kDataTypeInteger),
                                              testing::Field(2, "K", kDataTypeInteger),
                                              testing::Field(3, Value, kDataTypeInteger)};
      std::string Sqlite = std::string("CREATE TABLE ") + Table.Name +
                           " (Id INTEGER PRIMARY KEY, K INTEGER, " + Value + " INTEGER";
      if (Table.Text) {
        Fields.push_back(testing::Field(4, Text, kDataTypeString, 0, 4));
        Sqlite += ", " + Text + " TEXT";
      }
      FSqlite.Execute(Sqlite + ")");
      std::vector<std::vector<std::string>> Rows;
      for (int Id = 1; Id <= Table.Rows; ++Id) {
        std::vector<std::string> Row = {std::to_string(Id), std::to_string(Below(Table.Keys)),
                                        Nullable(Below(21) - 10)};
        if (Table.Text)
          Row.push_back(Below(6) == 0 ? "" : std::string(1, static_cast<char>('a' + Below(4))));
        std::string Values;
        for (const std::string& Each : Row)
          Values += (Values.empty() ? "" : ", ") +
                    (Each.empty() ? std::string("NULL")
                                  : (&Each == &Row.back() && Table.Text ? "'" + Each + "'" : Each));
        FSqlite.Execute(std::string("INSERT INTO ") + Table.Name + " VALUES (" + Values + ")");
        Rows.push_back(std::move(Row));
      }
      CreateTableOfRows(*directory_, Table.Name, Fields, Rows);
    }
    // Indexes on the join keys of two of the three tables: t1's joins run
    // without one.
    AddKeyIndex("t2");
    AddKeyIndex("t3");
  }

  void AddKeyIndex(const std::string& Name) {
    TDataCursor Cursor(*directory_);
    Cursor.SetTableName(Name);
    Cursor.SetExclusive(true);
    Cursor.OpenCursor();
    Cursor.AddSecondaryIndex(testing::Index(Name + "K", {2}, false), false);
    FSqlite.Execute("CREATE INDEX " + Name + "K ON " + Name + " (K)");
  }

  TSqliteDatabase FSqlite;
};

TEST_F(DifferentialJoinTest, RandomJoinsGiveTheRowsSqliteGives) {
  const int32_t Statements = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_JOIN_STATEMENTS", 500);
  TJoinStatementGenerator Generator(1213);
  int32_t Differences = 0;
  for (int32_t i = 0; i < Statements && Differences < 10; ++i) {
    const std::string Sql = Generator.Next();
    try {
      if (!SameRows(Sql, KolvexRows(*directory_, Sql), FSqlite.Select(Sql), false)) ++Differences;
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.what();
      ++Differences;
    }
  }
  EXPECT_EQ(Differences, 0);
}


// A join whose condition reads a table besides its source and target, when
// the optimiser makes another table the driver: the condition must still
// see that table's current row (here c's ON reads a, and b drives).
TEST_F(DifferentialJoinTest, AReorderedJoinReadsTheCurrentRowOfEveryTableItsConditionNames) {
  for (const char* Sql :
       {"SELECT COUNT(*), COUNT(b.B), MIN(b.B) FROM t1 a INNER JOIN t2 b ON b.K = a.K LEFT JOIN t3 "
        "c ON c.K = b.K AND a.A > 5 WHERE b.K = 7 AND a.A > b.B",
        "SELECT a.Id, b.Id, c.Id FROM t1 a INNER JOIN t2 b ON b.K = a.K LEFT JOIN t3 c ON c.K = "
        "b.K AND a.A > 5 WHERE a.A > b.B",
        "SELECT a.Id, b.Id, c.Id FROM t1 a INNER JOIN t2 b ON b.K = a.K INNER JOIN t3 c ON c.K = "
        "b.K AND a.A < c.C WHERE b.K = 3 AND a.A > b.B"})
    EXPECT_TRUE(SameRows(Sql, KolvexRows(*directory_, Sql), FSqlite.Select(Sql), false));
}

}  // namespace
}  // namespace kolvex::sql_test
