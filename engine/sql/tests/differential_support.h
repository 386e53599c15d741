// What the differential tests share: SQLite as the yardstick, the rows of a
// cursor as both engines' results are compared, the table t(Id, A, B, S, F)
// filled alike in both, and the pieces of random statements in the dialect
// both engines share.
//
// The dialect differs from SQLite's where the generator must not go: NULL
// = NULL holds and x <> NULL holds (two-valued NULL logic), NOT turns false
// into true where SQLite keeps unknown, '' is NULL, integer / integer is a
// float, and LIKE compares with case.
//
// Sizes: KOLVEX_SQL_DIFF_ROWS rows in t (default 150).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {

using TRow = std::vector<std::string>;

// One value as both engines' results are compared: integers exactly,
// floating point to 9 significant digits (a negative zero as 0: the minus of
// a float 0 is -0 where SQLite's integer stays 0), NULL as such.
inline std::string IntegerText(long long Value) {
  return std::to_string(Value);
}
inline std::string FloatText(double Value) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.9g", Value == 0 ? 0.0 : Value);
  return Text;
}

// Rows as a failure message shows them, one per line.
inline std::string PrintedRows(const std::vector<TRow>& Rows) {
  std::string Text;
  for (const TRow& Row : Rows) Text += "  " + ::testing::PrintToString(Row) + "\n";
  return Text;
}

class TSqliteDatabase {
 public:
  TSqliteDatabase() { sqlite3_open(":memory:", &FDatabase); }
  ~TSqliteDatabase() { sqlite3_close(FDatabase); }
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  // Runs Sql; the rows it changed.
  int Execute(const std::string& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(FDatabase, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << Error;
      sqlite3_free(Error);
    }
    return sqlite3_changes(FDatabase);
  }
  std::vector<TRow> Select(const std::string& Sql) {
    std::vector<TRow> Rows;
    sqlite3_stmt* Statement = nullptr;
    if (sqlite3_prepare_v2(FDatabase, Sql.c_str(), -1, &Statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << sqlite3_errmsg(FDatabase);
      return Rows;
    }
    while (sqlite3_step(Statement) == SQLITE_ROW) {
      TRow Row;
      for (int i = 0; i < sqlite3_column_count(Statement); ++i) {
        switch (sqlite3_column_type(Statement, i)) {
          case SQLITE_NULL:
            Row.push_back("NULL");
            break;
          case SQLITE_INTEGER:
            Row.push_back(IntegerText(sqlite3_column_int64(Statement, i)));
            break;
          case SQLITE_FLOAT:
            Row.push_back(FloatText(sqlite3_column_double(Statement, i)));
            break;
          default:
            Row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(Statement, i)));
        }
      }
      Rows.push_back(std::move(Row));
    }
    sqlite3_finalize(Statement);
    return Rows;
  }

 private:
  sqlite3* FDatabase = nullptr;
};

// The visible columns of a cursor's rows, values as the comparison writes
// them.
inline std::vector<TRow> RowsOf(TDataCursor& Cursor) {
  std::vector<TRow> Rows;
  std::vector<uint8_t> Record(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Record.data()) == KOLVEX_NONE) {
    TRow Row;
    for (uint16_t Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) {
      const TFieldDefinition& Field = Cursor.GetFieldDefinitionByPos(Pos);
      if (Field.Hidden) continue;
      std::array<uint8_t, 1024> Value{};
      bool Blank = false;
      Cursor.GetField(Pos, Record.data(), Value.data(), Blank);
      if (Blank) {
        Row.push_back("NULL");
        continue;
      }
      switch (Field.DataType) {
        case kDataTypeSmallInt: {
          int16_t V;
          std::memcpy(&V, Value.data(), sizeof V);
          Row.push_back(IntegerText(V));
          break;
        }
        case kDataTypeInteger: {
          int32_t V;
          std::memcpy(&V, Value.data(), sizeof V);
          Row.push_back(IntegerText(V));
          break;
        }
        case kDataTypeLargeInt: {
          int64_t V;
          std::memcpy(&V, Value.data(), sizeof V);
          Row.push_back(IntegerText(V));
          break;
        }
        case kDataTypeFloat: {
          double V;
          std::memcpy(&V, Value.data(), sizeof V);
          Row.push_back(FloatText(V));
          break;
        }
        case kDataTypeBoolean: {
          uint16_t V;
          std::memcpy(&V, Value.data(), sizeof V);
          Row.push_back(IntegerText(V != 0));
          break;
        }
        default:
          Row.push_back(reinterpret_cast<const char*>(Value.data()));
      }
    }
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

// Pieces of statements over t(Id, A, B, S, F) whose outcome is the same in
// both engines.
// A statement run by Kolvex on Directory, its result left unread.
inline void RunText(TDataDirectory& Directory, const std::string& Sql) {
  TQueryStatement Statement(Directory);
  Statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
}

// The rows of a statement run by Kolvex on Directory.
inline std::vector<TRow> KolvexRows(TDataDirectory& Directory, const std::string& Sql) {
  TQueryStatement Statement(Directory);
  Statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
  return RowsOf(*Result);
}

// Whether both engines gave the same rows: in order when Ordered, else as
// multisets. A difference is reported with the statement and the first row
// that differs.
inline bool SameRows(const std::string& Sql, std::vector<TRow> Ours, std::vector<TRow> Theirs,
                     bool Ordered) {
  if (!Ordered) {
    std::sort(Ours.begin(), Ours.end());
    std::sort(Theirs.begin(), Theirs.end());
  }
  if (Ours == Theirs) return true;
  std::string Detail;
  for (std::size_t Row = 0; Row < std::max(Ours.size(), Theirs.size()); ++Row) {
    const std::string Left = Row < Ours.size() ? ::testing::PrintToString(Ours[Row]) : "-";
    const std::string Right = Row < Theirs.size() ? ::testing::PrintToString(Theirs[Row]) : "-";
    if (Left == Right) continue;
    Detail = "row " + std::to_string(Row) + ": Kolvex " + Left + ", SQLite " + Right;
    break;
  }
  ADD_FAILURE() << Sql << "\n  Kolvex " << Ours.size() << " rows, SQLite " << Theirs.size()
                << " rows; first difference at " << Detail;
  return false;
}

class TRandomSql {
 public:
  explicit TRandomSql(uint32_t Seed) : FRandom(Seed) {}

 protected:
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
  // One to three letters: never '', which is NULL here.
  std::string Text() {
    std::string Value(1 + Below(3), 'a');
    for (char& C : Value) C = static_cast<char>('a' + Below(6));
    return "'" + Value + "'";
  }
  // A number that both engines hold exactly.
  std::string Float() { return std::to_string(Below(81) - 40) + "." + Pick({"0", "25", "5"}); }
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
  // NULL (see the header), so a condition either meets NULL only where
  // both answer false (= and the ordering operators against a value,
  // BETWEEN, IN, IS [NOT] NULL), or reads only the column that is never
  // NULL (Id), which NOT may negate.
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

 private:
  std::mt19937 FRandom;
};

// t(Id, A, B, S, F) with the same rows in Kolvex and in SQLite: Id the
// primary key, indexes on A and S.
class DifferentialTest : public DatabaseTest {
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

  TSqliteDatabase FSqlite;
};

}  // namespace kolvex::sql_test
