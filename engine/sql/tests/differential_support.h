// What the differential tests share: an SQLite database in memory, the
// rows of a result in the form both engines' values are compared in, and
// the comparison that reports the first difference.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/cursor/data_cursor.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex::sql_test {

using TRow = std::vector<std::string>;

// One value as both engines' results are compared: integers exactly,
// floating point to 9 significant digits, NULL as such.
inline std::string IntegerText(long long Value) {
  return std::to_string(Value);
}
inline std::string FloatText(double Value) {
  char Text[64];
  std::snprintf(Text, sizeof Text, "%.9g", Value);
  return Text;
}

class TSqliteDatabase {
 public:
  TSqliteDatabase() { sqlite3_open(":memory:", &FDatabase); }
  ~TSqliteDatabase() { sqlite3_close(FDatabase); }
  void Execute(const std::string& Sql) {
    char* Error = nullptr;
    if (sqlite3_exec(FDatabase, Sql.c_str(), nullptr, nullptr, &Error) != SQLITE_OK) {
      ADD_FAILURE() << Sql << ": " << Error;
      sqlite3_free(Error);
    }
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

// The visible columns of a result cursor's rows, values as the comparison
// writes them.
inline std::vector<TRow> ResultRows(TDataCursor& Cursor) {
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

// The rows of a statement run by Kolvex on Directory.
inline std::vector<TRow> KolvexRows(TDataDirectory& Directory, const std::string& Sql) {
  TQueryStatement Statement(Directory);
  Statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement.ExecuteStatement(Result, {}, nullptr, false, Plan);
  return ResultRows(*Result);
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

}  // namespace kolvex::sql_test
