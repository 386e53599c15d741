// Joins of three and four tables run by Kolvex and by SQLite on the same
// small tables: conditions that link the tables in a ring (x-y-z-x,
// x-y-z-w-x) in comma lists and JOIN ... ON clauses, with =, <, <=, <>, >
// and >= on the link that closes the ring and with LEFT and RIGHT joins
// inside it; and the choice of the driver when a smaller table could
// drive. Both must give the same rows, or Kolvex refuses the statement
// with a message that says why.
//
// The tables hold no NULL: the engine's NULL logic differs from SQLite's
// (see differential_support.h). The rows an outer join extends with NULL
// meet only ordering operators and IS NULL, which answer alike in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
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

// x, y, z (4 rows) and w (3 rows), each (Id, A, B): A and B small numbers
// that link rows of one table to rows of another. x, y and z have an index
// on A, so that joins to them are optimised and w, the smallest, may drive.
class JoinGraphDifferentialTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    AddTable("x", {{1, 1, 5}, {2, 2, 1}, {3, 3, 7}, {4, 1, 2}}, true);
    AddTable("y", {{1, 1, 2}, {2, 2, 3}, {3, 3, 1}, {4, 2, 2}}, true);
    AddTable("z", {{1, 2, 4}, {2, 3, 2}, {3, 1, 6}, {4, 2, 1}}, true);
    AddTable("w", {{1, 4, 1}, {2, 2, 5}, {3, 1, 3}}, false);
  }

  void AddTable(const std::string& Name, const std::vector<std::vector<int32_t>>& Rows,
                bool IndexOnA) {
    std::vector<TIndexDefinition> Indexes = {testing::Index("", {1}, true)};
    if (IndexOnA) Indexes.push_back(testing::Index(Name + "A", {2}, false));
    const auto Table = CreateTableWith(
        *directory_, Name,
        {testing::Field(1, "Id", kDataTypeInteger), testing::Field(2, "A", kDataTypeInteger),
         testing::Field(3, "B", kDataTypeInteger)},
        Indexes);
    FSqlite.Execute("CREATE TABLE " + Name + " (Id INTEGER PRIMARY KEY, A INTEGER, B INTEGER)");
    if (IndexOnA) FSqlite.Execute("CREATE INDEX " + Name + "A ON " + Name + " (A)");
    std::vector<uint8_t> Record(Table->RecordSize());
    for (const auto& Row : Rows) {
      Table->InitRecord(Record.data());
      for (uint16_t Pos = 0; Pos < 3; ++Pos)
        Table->PutField(Pos + 1, Record.data(), &Row[Pos], false, false);
      Table->AppendRecord(Record.data(), true, true, false, false, false);
      FSqlite.Execute("INSERT INTO " + Name + " VALUES (" + std::to_string(Row[0]) + ", " +
                      std::to_string(Row[1]) + ", " + std::to_string(Row[2]) + ")");
    }
  }

  // Whether Kolvex gives the rows SQLite gives (as multisets); an engine
  // error is reported as a difference.
  bool SameAsSqlite(const std::string& Sql) {
    try {
      return SameRows(Sql, KolvexRows(*directory_, Sql), FSqlite.Select(Sql), false);
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.what();
      return false;
    }
  }

  // Runs an UPDATE or DELETE in Kolvex; the rows it changed.
  int32_t Change(const std::string& Sql) {
    TQueryStatement Statement(*directory_);
    try {
      Statement.PrepareStatement(Sql, 1, 1);
      TDataCursor* Result = nullptr;
      std::string Plan;
      Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
    } catch (const EKolvexEngineError& e) {
      ADD_FAILURE() << Sql << ": " << e.what();
    }
    return Statement.RowsAffected();
  }

  // The plan of a SELECT.
  std::string PlanOf(const std::string& Sql) {
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, true, Plan);
    std::erase(Plan, '\r');
    return Plan;
  }

  TSqliteDatabase FSqlite;
};

TEST_F(JoinGraphDifferentialTest, ConditionsThatLinkTablesInARingGiveSqlitesRows) {
  const std::string Ids3 = "SELECT x.Id, y.Id, z.Id ";
  const std::string Ids4 = "SELECT x.Id, y.Id, z.Id, w.Id ";
  std::vector<std::string> Statements;
  for (const char* Op : {"=", "<", "<=", "<>", ">", ">="}) {
    const std::string Closing = std::string(" ") + Op + " ";
    // Two joins chain x, y and z; the third condition links x and z.
    Statements.push_back(Ids3 + "FROM x, y, z WHERE x.A = y.A AND z.A = y.B AND x.B" + Closing +
                         "z.B");
    Statements.push_back(Ids3 + "FROM x, y, z WHERE z.B" + Closing +
                         "x.B AND y.A = x.A AND y.B = z.A");
    Statements.push_back(Ids3 + "FROM z, y, x WHERE x.A = y.A AND z.A = y.B AND x.B" + Closing +
                         "z.B");
    // A ring of four.
    Statements.push_back(Ids4 + "FROM x, y, z, w WHERE x.A = y.A AND y.B = z.A AND z.B = w.A " +
                         "AND w.B" + Closing + "x.B");
    Statements.push_back(Ids4 + "FROM w, x, y, z WHERE x.A = y.A AND y.B = z.A AND z.B = w.A " +
                         "AND x.B" + Closing + "w.B AND x.Id" + Closing + "z.Id");
    // JOIN clauses chain the tables; WHERE or the last ON closes the ring.
    Statements.push_back(Ids3 + "FROM x JOIN y ON x.A = y.A JOIN z ON z.A = y.B WHERE x.B" +
                         Closing + "z.B");
    Statements.push_back(Ids3 + "FROM x JOIN y ON x.A = y.A JOIN z ON z.A = y.B AND x.B" + Closing +
                         "z.B");
    Statements.push_back(Ids4 + "FROM x JOIN y ON x.A = y.A JOIN z ON y.B = z.A JOIN w ON " +
                         "w.A = z.B WHERE w.B" + Closing + "x.B");
    // A RIGHT JOIN closes it: turned round, its condition reads x, which
    // is joined below y.
    Statements.push_back(Ids3 + "FROM x JOIN y ON x.A = y.A RIGHT JOIN z ON z.A = y.B AND x.B" +
                         Closing + "z.B");
  }
  // Rings of equalities only, every link one an index could serve.
  Statements.push_back(Ids3 + "FROM x, y, z WHERE x.A = y.A AND y.B = z.A AND z.B = x.B");
  Statements.push_back(Ids3 + "FROM x, y, z WHERE y.A = x.A AND z.A = y.A AND x.A = z.A");
  Statements.push_back(Ids4 +
                       "FROM x, y, z, w WHERE x.A = y.A AND y.A = z.A AND z.A = w.A "
                       "AND w.A = x.A AND x.B < z.B");
  // The ring runs through a cartesian join: x leads to y in the FROM list,
  // y is joined to z and z to x, while w drives.
  Statements.push_back(Ids4 + "FROM w, x, y, z WHERE y.A = z.A AND x.B < z.B");
  Statements.push_back(Ids4 + "FROM w, x, y, z WHERE y.A = z.A AND x.B = z.B");
  // No ring: x, first in the list, is joined to the end of the chain y-z.
  Statements.push_back(Ids3 + "FROM x, y, z WHERE y.A = z.A AND x.B < z.B");
  // A LEFT JOIN inside the ring.
  Statements.push_back(Ids3 +
                       "FROM x JOIN y ON x.A = y.A LEFT JOIN z ON z.A = y.B AND "
                       "x.B < z.B");
  Statements.push_back(Ids3 +
                       "FROM x JOIN y ON x.A = y.A LEFT JOIN z ON z.A = y.B AND "
                       "z.B <= x.B");
  Statements.push_back(Ids3 +
                       "FROM x LEFT JOIN y ON x.A = y.A LEFT JOIN z ON z.A = y.B AND "
                       "z.B > x.B");
  Statements.push_back(Ids3 +
                       "FROM x JOIN y ON x.A = y.A LEFT JOIN z ON z.A = y.B WHERE "
                       "z.Id IS NULL OR x.B >= z.B");
  Statements.push_back(Ids3 + "FROM x, y RIGHT JOIN z ON y.A = z.A WHERE x.B < z.B");
  // A closing link that cannot be a join in any case: it reads three tables.
  Statements.push_back(Ids3 + "FROM x, y, z WHERE x.A = y.A AND z.A = y.B AND x.B + y.B < z.B");
  for (const std::string& Sql : Statements) SameAsSqlite(Sql);
}

// Run again, the statement rebuilds its join filters and reads the same
// rows.
TEST_F(JoinGraphDifferentialTest, ARingRunsAgainWithTheSameRows) {
  const std::string Sql =
      "SELECT x.Id, y.Id, z.Id FROM x, y, z WHERE x.A = y.A AND z.A = y.B AND x.B < z.B";
  TQueryStatement Statement(*directory_);
  Statement.PrepareStatement(Sql, 1, 1);
  const std::vector<TRow> Expected = FSqlite.Select(Sql);
  for (int Run = 0; Run < 2; ++Run) {
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
    SameRows(Sql, RowsOf(*Result), Expected, false);
  }
}

// UPDATE and DELETE through a ring change the rows SQLite changes. (SQLite
// names the joined tables after FROM without the changed one, and deletes
// through a sub-query.) A joined UPDATE counts a write for every joined row,
// where SQLite counts each changed row once; and it tests each joined row
// with the values its earlier writes left, so only an UPDATE that leaves the
// condition's columns alone writes once per joined row of the start.
TEST_F(JoinGraphDifferentialTest, UpdateAndDeleteThroughARingChangeSqlitesRows) {
  const std::string Ring = " WHERE x.A = y.A AND z.A = y.B AND x.B < z.B";
  const std::string JoinedRows = FSqlite.Select("SELECT COUNT(*) FROM x, y, z" + Ring)[0][0];
  EXPECT_EQ(std::to_string(Change("UPDATE x SET B = B FROM x, y, z" + Ring)), JoinedRows);
  Change("UPDATE x SET B = 0 FROM x, y, z" + Ring);
  FSqlite.Execute("UPDATE x SET B = 0 FROM y, z" + Ring);
  SameAsSqlite("SELECT Id, A, B FROM x");
  const std::string OtherRing = " WHERE x.A = y.A AND z.A = y.B AND z.B >= x.B";
  EXPECT_EQ(
      Change("DELETE FROM x, y, z" + OtherRing),
      FSqlite.Execute("DELETE FROM x WHERE Id IN (SELECT x.Id FROM x, y, z" + OtherRing + ")"));
  SameAsSqlite("SELECT Id, A, B FROM x");
}

// What a join cannot express is refused: the target of a LEFT JOIN that
// WHERE links to another table has two join conditions; a RIGHT JOIN
// turned round whose condition reads a table that a LEFT JOIN supplies
// below its new target could not test it on the rows it reads.
TEST_F(JoinGraphDifferentialTest, WhatAJoinCannotTestIsRefused) {
  const struct {
    const char* Sql;
    const char* Message;
  } Cases[] = {
      {"SELECT x.Id FROM x JOIN y ON x.A = y.A LEFT JOIN z ON z.A = y.B WHERE x.B < z.B",
       "Table correlation name z is the target of multiple join conditions in the WHERE or JOIN "
       "clause in SELECT SQL statement"},
      {"SELECT x.Id FROM z RIGHT JOIN w ON w.A = z.B RIGHT JOIN x ON x.A = z.B AND w.Id = x.B",
       "Table correlation name z in JOIN clause expression is invalid in SELECT SQL statement"},
  };
  for (const auto& Case : Cases) {
    TQueryStatement Statement(*directory_);
    try {
      Statement.PrepareStatement(Case.Sql, 1, 1);
      ADD_FAILURE() << Case.Sql << ": prepared";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorMessage, Case.Message) << Case.Sql;
    }
  }
}

// A RIGHT JOIN over a chain runs as w LEFT JOIN (z JOIN x JOIN y): where
// no combination of the chain's rows matches a row of w, every table of
// the chain reads NULL, also one that matched a row of z tried before.
TEST_F(JoinGraphDifferentialTest, AnOuterJoinSuppliesNullForEveryTableOfTheChainItMisses) {
  SameAsSqlite(
      "SELECT x.Id, z.Id, y.Id, w.Id FROM z JOIN x ON z.A = x.B JOIN y ON y.A = z.B "
      "RIGHT JOIN w ON w.B <= z.B");
}

// A smaller table drives when it can, here the source of a LEFT JOIN:
// x JOIN w LEFT JOIN y reads w first. The rows stay those SQLite gives.
TEST_F(JoinGraphDifferentialTest, TheSmallestMasterOfALeftJoinDrivesWithTheSameRows) {
  const std::string Sql =
      "SELECT x.Id, w.Id, y.Id FROM x JOIN w ON x.A = w.A LEFT JOIN y ON y.A = w.B";
  const std::string Plan = PlanOf(Sql);
  const std::size_t Reordered = Plan.find("Optimized Join Ordering");
  ASSERT_NE(Reordered, std::string::npos) << Plan;
  EXPECT_NE(Plan.find("The driver table is the w table (w)", Reordered), std::string::npos) << Plan;
  for (const std::string& Each :
       {Sql, Sql + " WHERE y.Id IS NULL", Sql + " WHERE x.B > 1 ORDER BY 1, 2, 3",
        std::string("SELECT x.Id, w.Id, y.Id FROM x LEFT JOIN y ON y.A = x.B JOIN w ON "
                    "w.A = x.A"),
        Sql + " JOIN z ON z.A = x.B",
        std::string("SELECT w.Id, COUNT(*), COUNT(y.Id) FROM x JOIN w ON x.A = w.A LEFT JOIN y "
                    "ON y.A = w.B GROUP BY w.Id")})
    SameAsSqlite(Each);
}

// A smaller table reached from the driver only through a cartesian join
// cannot drive: turning its chain round would leave it unread.
TEST_F(JoinGraphDifferentialTest, ATableBehindACartesianJoinDoesNotTakeTheDriversPlace) {
  SameAsSqlite("SELECT x.Id, y.Id, w.Id FROM x, y, w WHERE y.A = w.A");
  SameAsSqlite("SELECT COUNT(*), MIN(w.B) FROM x, y, w WHERE y.A = w.A");
  const std::string Where = " WHERE y.A = w.A AND w.Id = 2";
  const std::string JoinedRows = FSqlite.Select("SELECT COUNT(*) FROM x, y, w" + Where)[0][0];
  EXPECT_EQ(std::to_string(Change("UPDATE x SET B = w.B FROM x, y, w" + Where)), JoinedRows);
  FSqlite.Execute("UPDATE x SET B = w.B FROM y, w" + Where);
  SameAsSqlite("SELECT Id, A, B FROM x");
}

// A statement over Tables tables named Prefix1.., each (Id, A, B): a chain
// PrefixK.B = PrefixK+1.A, Rings more equalities between tables of the
// chain that are no neighbours, and a constant on one table amid it; the
// tables listed and the conditions written in a random order, each either
// way round, as generated join tests write them.
std::string JoinGraphStatement(std::mt19937& Random, const std::string& Prefix, int Tables,
                               int Rings) {
  const auto Below = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Random); };
  const auto Name = [&](int Table) { return Prefix + std::to_string(Table); };
  const auto Equality = [&](const std::string& Left, const std::string& Right) {
    return Below(2) == 0 ? Left + " = " + Right : Right + " = " + Left;
  };
  std::vector<std::string> Conditions;
  for (int t = 1; t < Tables; ++t)
    Conditions.push_back(Equality(Name(t) + ".B", Name(t + 1) + ".A"));
  for (int r = 0; r < Rings; ++r) {
    const int From = 1 + Below(Tables - 2);
    const int To = From + 2 + Below(Tables - From - 1);
    Conditions.push_back(Equality(Name(From) + ".A", Name(To) + ".B"));
  }
  Conditions.push_back(Name(1 + Below(Tables)) + ".A = " + std::to_string(1 + Below(4)));
  std::shuffle(Conditions.begin(), Conditions.end(), Random);
  std::vector<int> Order(Tables);
  std::iota(Order.begin(), Order.end(), 1);
  std::shuffle(Order.begin(), Order.end(), Random);
  std::string Sql = "SELECT " + Name(1) + ".Id, " + Name(Tables) + ".Id, " +
                    Name(1 + Below(Tables)) + ".B FROM ";
  for (std::size_t i = 0; i < Order.size(); ++i) Sql += (i == 0 ? "" : ", ") + Name(Order[i]);
  for (std::size_t i = 0; i < Conditions.size(); ++i)
    Sql += (i == 0 ? " WHERE " : " AND ") + Conditions[i];
  return Sql;
}

// A chain of equalities written in any order joins every table through
// the one before it: no cartesian join, nothing tested on the joined rows
// alone, so each table reads the rows its neighbour's row matches. Tested
// on every combination instead, a chain of 20 tables of 10 rows read
// millions of them.
TEST_F(JoinGraphDifferentialTest, AChainOfEqualitiesInAnyOrderJoinsEachTableToTheNext) {
  constexpr int kTables = 12;
  std::mt19937 Random(20261215);
  for (int t = 1; t <= kTables; ++t) {
    std::vector<int32_t> A = {1, 2, 3, 4, 5, 6};
    std::vector<int32_t> B = A;
    std::shuffle(A.begin(), A.end(), Random);
    std::shuffle(B.begin(), B.end(), Random);
    std::vector<std::vector<int32_t>> Rows;
    for (int32_t r = 0; r < 6; ++r) Rows.push_back({r + 1, A[r], B[r]});
    AddTable("c" + std::to_string(t), Rows, false);
  }
  for (int Statement = 0; Statement < 8; ++Statement) {
    const std::string Sql = JoinGraphStatement(Random, "c", kTables, 0);
    const std::string Plan = PlanOf(Sql);
    EXPECT_EQ(Plan.find("CARTESIAN JOIN"), std::string::npos) << Sql << "\n" << Plan;
    EXPECT_EQ(Plan.find("Scan Expression Execution"), std::string::npos) << Sql << "\n" << Plan;
    EXPECT_TRUE(SameAsSqlite(Sql));
  }
}

// Random chains of six tables with rings closed by further equalities (the
// ring's last link tested as soon as the tables it reads are read), in
// random orders: the same rows as SQLite. Size:
// KOLVEX_SQL_DIFF_JOIN_GRAPHS statements (default 150).
TEST_F(JoinGraphDifferentialTest, RandomChainsWithRingsGiveSqlitesRows) {
  constexpr int kTables = 6;
  std::mt19937 Random(1215);
  for (int t = 1; t <= kTables; ++t) {
    std::vector<std::vector<int32_t>> Rows;
    for (int32_t r = 1; r <= 5; ++r)
      Rows.push_back({r, std::uniform_int_distribution<int32_t>(1, 4)(Random),
                      std::uniform_int_distribution<int32_t>(1, 4)(Random)});
    AddTable("g" + std::to_string(t), Rows, t % 3 == 0);
  }
  const int32_t Statements = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_JOIN_GRAPHS", 150);
  int32_t Differences = 0;
  for (int32_t i = 0; i < Statements && Differences < 5; ++i)
    if (!SameAsSqlite(JoinGraphStatement(Random, "g", kTables, 1 + i % 3))) ++Differences;
  EXPECT_EQ(Differences, 0);
}

}  // namespace
}  // namespace kolvex::sql_test
