// MIN and MAX of one column answered from an index, which reads its keys
// from the end that holds the value: the end is chosen by the direction of
// the index's first key field alone, whatever the later fields' directions.
// Each index shape is checked against SQLite on the same rows, NULLs
// included (they sort at one end of each index and are skipped), also as
// an operand of INTERSECT. With a WHERE condition a statement run again
// probes the index's end, judging each record by the condition: a Float
// column against a Float number on either side is compared directly, every
// other condition and a NULL value by the evaluator; both as SQLite.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/statement_test.h"

namespace kolvex::sql_test {
namespace {

class IndexedMinMaxTest : public YardstickStatementTest {
 protected:
  // Name(Id, S, U) with the index Key over S and U, and rows whose S
  // repeats and is NULL now and then.
  void CreateIndexedTable(const std::string& Name, const std::string& Key, uint32_t Seed) {
    RunInBoth("CREATE TABLE " + Name + " (Id INTEGER, S INTEGER, U INTEGER, PRIMARY KEY (Id))");
    RunInBoth("CREATE INDEX " + Name + "Key ON " + Name + " (" + Key + ")");
    std::mt19937 Random(Seed);
    auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
    for (int Id = 1; Id <= 40; ++Id) {
      const std::string S = Below(5) == 0 ? "NULL" : std::to_string(Below(41) - 20);
      RunInBoth("INSERT INTO " + Name + " VALUES (" + std::to_string(Id) + ", " + S + ", " +
                std::to_string(Below(7)) + ")");
    }
  }
};

TEST_F(IndexedMinMaxTest, EachIndexShapeGivesTheExtremesSqliteGives) {
  const char* const Keys[] = {"S", "S DESC", "S, U DESC", "S DESC, U", "S, U", "S DESC, U DESC"};
  uint32_t Seed = 7;
  for (const char* Key : Keys) {
    SCOPED_TRACE(Key);
    const std::string Name = "m" + std::to_string(Seed);
    CreateIndexedTable(Name, Key, Seed++);
    for (const std::string& Sql :
         {"SELECT MIN(S) FROM " + Name, "SELECT MAX(S) FROM " + Name,
          "SELECT S FROM " + Name + " INTERSECT SELECT MAX(S) FROM " + Name,
          "SELECT S FROM " + Name + " INTERSECT SELECT MIN(S) FROM " + Name}) {
      SameRows(Sql, KolvexRows(*directory_, Sql), FSqlite.Select(Sql), true);
    }
  }
}

TEST_F(IndexedMinMaxTest, AColumnOfOnlyNullsGivesNullFromEitherEnd) {
  RunInBoth("CREATE TABLE n (Id INTEGER, S INTEGER, U INTEGER, PRIMARY KEY (Id))");
  RunInBoth("CREATE INDEX nKey ON n (S, U DESC)");
  for (int Id = 1; Id <= 3; ++Id)
    RunInBoth("INSERT INTO n VALUES (" + std::to_string(Id) + ", NULL, " + std::to_string(Id) +
              ")");
  EXPECT_EQ(KolvexRows(*directory_, "SELECT MIN(S) FROM n"), (std::vector<TRow>{{"NULL"}}));
  EXPECT_EQ(KolvexRows(*directory_, "SELECT MAX(S) FROM n"), (std::vector<TRow>{{"NULL"}}));
}

TEST_F(IndexedMinMaxTest, AProbeJudgesEachRecordByItsConditionAsSqliteDoes) {
  RunInBoth("CREATE TABLE f (Id INTEGER, X FLOAT, Y FLOAT, Z INTEGER, PRIMARY KEY (Id))");
  RunInBoth("CREATE INDEX fX ON f (X)");
  for (int Id = 1; Id <= 60; ++Id) {
    // Y steps by a half from -2, NULL on every seventh row; X, the probed
    // column, NULL on every eleventh.
    const std::string X = Id % 11 == 0 ? "NULL" : std::to_string((Id * 37) % 61) + ".25";
    const std::string Y = Id % 7 == 0 ? "NULL" : std::to_string((Id % 9) * 0.5 - 2);
    RunInBoth("INSERT INTO f VALUES (" + std::to_string(Id) + ", " + X + ", " + Y + ", " +
              std::to_string(Id % 4) + ")");
  }
  const char* const Conditions[] = {
      // NULL <> 0.5 holds here (NULL is a value to = and <>), not in SQLite.
      "Y <= 0.5", "Y < 0.5", "Y >= 0.5", "Y > 0.5", "Y = 0.5", "Y <> 0.5 AND Y IS NOT NULL",
      "0.5 >= Y", "0.5 < Y", "-1.5 = Y",                         // the number on the left
      "Y >= -1.5 AND Y < 1.5", "Y > 1.5 AND Y <= 1.5",           // a window; none
      "Y >= 0.5 AND Z = 2", "Z <> 1 AND Y < 0.0 AND X > 10.0",   // with the evaluator's
      "Y >= 0.5 OR Z = 3", "Y <= 1", "Y + 1.0 >= 2.0"};          // the evaluator's alone
  for (const char* Condition : Conditions)
    for (const char* Extreme : {"MIN", "MAX"}) {
      const std::string Sql = std::string("SELECT ") + Extreme + "(X) FROM f WHERE " + Condition;
      // The first run keeps the condition's filters; the second probes.
      TQueryStatement Statement(*directory_);
      Statement.PrepareStatement(Sql, 1, 1);
      for (int Run = 1; Run <= 2; ++Run) {
        SCOPED_TRACE(Sql + ", run " + std::to_string(Run));
        TDataCursor* Result = nullptr;
        std::string Plan;
        Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
        SameRows(Sql, RowsOf(*Result), FSqlite.Select(Sql), true);
      }
    }
}

}  // namespace
}  // namespace kolvex::sql_test
