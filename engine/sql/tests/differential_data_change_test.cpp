// Random INSERT, UPDATE and DELETE statements in the dialect both engines
// share, run by Kolvex and by SQLite on the same table one after another:
// after each, the rows affected and the whole table must be equal.
//
// Sizes: KOLVEX_SQL_DIFF_CHANGES statements (default 120) from the seed
// KOLVEX_SQL_DIFF_SEED (default 1213), over KOLVEX_SQL_DIFF_ROWS rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/differential_support.h"

namespace kolvex::sql_test {
namespace {

// Changes of t(Id, A, B, S, F). Ids stay unique: single rows take new ones
// from 1000 on, copies of the first rows (Id below 1000) add a new multiple
// of 100000. Values stay small, so that no integer overflows where SQLite
// would widen.
class TChangeGenerator : public TRandomSql {
 public:
  using TRandomSql::TRandomSql;

  std::string Next() {
    switch (Below(6)) {
      case 0:
        return InsertValues();
      case 1:
        return InsertSelect();
      case 2:
      case 3:
        return Update();
      default:
        return "DELETE FROM t WHERE " + Condition(2);
    }
  }

 private:
  std::string OrNull(const std::string& Value) { return Chance(1, 5) ? "NULL" : Value; }

  std::string InsertValues() {
    const std::string Id = std::to_string(FNextId++);
    if (Chance(1, 2))
      return "INSERT INTO t VALUES (" + Id + ", " + OrNull(Integer()) + ", " + OrNull(Integer()) +
             ", " + OrNull(Text()) + ", " + OrNull(Float()) + ")";
    // The columns not named stay NULL; an integer goes into the float F.
    return "INSERT INTO t (S, Id, F) VALUES (" + OrNull(Text()) + ", " + Id + ", " +
           OrNull(Integer()) + ")";
  }

  std::string InsertSelect() {
    const std::string Offset = std::to_string(100000 * ++FCopies);
    return "INSERT INTO t SELECT Id + " + Offset + ", B, A, S, F FROM t WHERE Id < 1000 AND " +
           Condition(1);
  }

  // Values that may read the columns being assigned: every value sees the
  // row as it was.
  std::string Update() {
    std::vector<std::string> Sets;
    if (Chance(2, 3)) Sets.push_back("A = " + Pick({"B", "A + 1", "B - 2", "NULL", "7", "-A"}));
    if (Chance(1, 2)) Sets.push_back("B = " + Pick({"A", "B + 1", "NULL", "-3"}));
    if (Chance(1, 3)) Sets.push_back("S = " + (Chance(1, 4) ? std::string("NULL") : Text()));
    if (Chance(1, 3)) Sets.push_back("F = " + Pick({"A + B", "F * 2", "A", "NULL", "1.5"}));
    if (Sets.empty()) Sets.push_back("A = B, B = A");
    return "UPDATE t SET " + Join(Sets) + (Chance(5, 6) ? " WHERE " + Condition(2) : "");
  }

  int32_t FNextId = 1000;
  int32_t FCopies = 0;
};

class DifferentialDataChangeTest : public DifferentialTest {
 protected:
  // Runs Sql; the rows it affected.
  int32_t Kolvex(const std::string& Sql) {
    TQueryStatement Statement(*directory_);
    Statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
    return Statement.RowsAffected();
  }

  // The rows of t in Id order, read through a cursor of its own.
  std::vector<TRow> KolvexTable() {
    TDataCursor Cursor(*directory_);
    Cursor.SetTableName("t");
    Cursor.OpenCursor();
    std::vector<TRow> Rows = RowsOf(Cursor);
    std::sort(Rows.begin(), Rows.end(),
              [](const TRow& L, const TRow& R) { return std::stoll(L[0]) < std::stoll(R[0]); });
    return Rows;
  }
};

TEST_F(DifferentialDataChangeTest, RandomChangesLeaveTheTableSqliteLeaves) {
  const int32_t Statements = testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_CHANGES", 120);
  const auto Seed =
      static_cast<uint32_t>(testing::SizeFromEnvironment("KOLVEX_SQL_DIFF_SEED", 1213));
  TChangeGenerator Generator(Seed);
  for (int32_t i = 0; i < Statements; ++i) {
    const std::string Sql = Generator.Next();
    int32_t Ours = 0;
    try {
      Ours = Kolvex(Sql);
    } catch (const EKolvexEngineError& e) {
      FAIL() << "seed " << Seed << ", statement " << i + 1 << ": " << Sql << "\n" << e.what();
    }
    const int32_t Theirs = FSqlite.Execute(Sql);
    const std::vector<TRow> OurRows = KolvexTable();
    const std::vector<TRow> TheirRows = FSqlite.Select("SELECT * FROM t ORDER BY Id");
    if (Ours == Theirs && OurRows == TheirRows) continue;
    std::string Difference;
    for (std::size_t Row = 0; Row < std::max(OurRows.size(), TheirRows.size()); ++Row) {
      const std::string Left = Row < OurRows.size() ? ::testing::PrintToString(OurRows[Row]) : "-";
      const std::string Right =
          Row < TheirRows.size() ? ::testing::PrintToString(TheirRows[Row]) : "-";
      if (Left == Right) continue;
      Difference = "first difference at row " + std::to_string(Row) + ": Kolvex " + Left +
                   ", SQLite " + Right;
      break;
    }
    FAIL() << "seed " << Seed << ", statement " << i + 1 << ": " << Sql
           << "\n  rows affected: Kolvex " << Ours << ", SQLite " << Theirs << "\n  " << Difference
           << "\nKolvex's table:\n"
           << PrintedRows(OurRows) << "SQLite's table:\n"
           << PrintedRows(TheirRows);
  }
}

}  // namespace
}  // namespace kolvex::sql_test
