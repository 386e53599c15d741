// MIN and MAX of one column answered from an index, which reads its keys
// from the end that holds the value: the end is chosen by the direction of
// the index's first key field alone, whatever the later fields' directions.
// Each index shape is checked against SQLite on the same rows, NULLs
// included (they sort at one end of each index and are skipped), also as
// an operand of INTERSECT.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace kolvex::sql_test
