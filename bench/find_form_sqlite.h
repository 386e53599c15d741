// What the benches of the op-amp find form share: their settings, the
// opamps table of a data folder copied into SQLite with the same indexes,
// and the form's statements in SQLite's dialect.
//
// Settings, from the environment:
//   KOLVEX_BENCH_SIZES        op-amp counts, a list such as "10000,100000"
//   KOLVEX_BENCH_REPETITIONS  batches per engine and step (default 30)
//   KOLVEX_BENCH_STEPS        timed steps per batch (default 5)
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/search/find_queries.h"
#include "bench/interleaved_runs.h"
#include "bench/parts_tables.h"
#include "data/src/source_files.h"
#include "engine/components/session/database.h"
#include "engine/components/query/kolvex_query.h"

namespace kolvex::bench {

struct TFindSettings {
  std::vector<int32_t> Sizes;
  int32_t Repetitions = 30;
  int32_t Steps = 5;
};

// DefaultSizes unless KOLVEX_BENCH_SIZES lists others.
inline TFindSettings ReadFindSettings(std::vector<int32_t> DefaultSizes) {
  TFindSettings settings;
  settings.Sizes = std::move(DefaultSizes);
  if (const char* sizes = std::getenv("KOLVEX_BENCH_SIZES")) {
    settings.Sizes.clear();
    std::stringstream list(sizes);
    for (std::string size; std::getline(list, size, ',');)
      if (!size.empty()) settings.Sizes.push_back(std::stoi(size));
  }
  if (const char* repetitions = std::getenv("KOLVEX_BENCH_REPETITIONS"))
    settings.Repetitions = std::max(1, std::atoi(repetitions));
  if (const char* steps = std::getenv("KOLVEX_BENCH_STEPS"))
    settings.Steps = std::max(1, std::atoi(steps));
  return settings;
}

inline std::string JoinedLines(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

// SQLite's ways to the opamps rows, written after the table's name: its
// planner's choice (""), a full scan, or one index named.
inline constexpr char kPlannerAccess[] = "";
inline constexpr char kFullScanAccess[] = " not indexed";
inline std::string IndexAccess(const std::string& Index) { return " indexed by " + Index; }

// A statement's lines in SQLite's dialect: the select list replaced, the
// table reached as Access says, the order dropped (no answer depends on it).
inline std::string SqliteText(std::vector<std::string> Lines, const std::string& Select,
                              const std::string& Access) {
  Lines.front() = Select + " from opamps" + Access;
  Lines.pop_back();
  std::string text = JoinedLines(Lines);
  for (std::size_t at; (at = text.find("<> null")) != std::string::npos;)
    text.replace(at, 7, "is not null");
  return text;
}

// The opamps table in SQLite: the generator's table and indexes, its rows
// copied from the Kolvex table.
class TSqliteOpAmps {
 public:
  TSqliteOpAmps(const std::string& ContentDir, kolvex::TKolvexDatabase& Database)
      : FFolder(TemporaryFolder("sqlite-find-bench")) {
    Check(sqlite3_open((FFolder + "/parts.db").c_str(), &FDb));
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    Execute("PRAGMA cache_size = -" + std::to_string(kCacheBytes / 1024));
    for (const std::string& statement : OpAmpStatements(ContentDir + "/schema.sql"))
      Execute(statement);
    CopyRows(Database);
    for (const std::string& statement : OpAmpStatements(ContentDir + "/indexes.sql"))
      Execute(statement);
    Execute("ANALYZE");
  }
  ~TSqliteOpAmps() {
    for (sqlite3_stmt* statement : FPrepared) sqlite3_finalize(statement);
    sqlite3_close(FDb);
    std::filesystem::remove_all(FFolder);
  }
  TSqliteOpAmps(const TSqliteOpAmps&) = delete;
  TSqliteOpAmps& operator=(const TSqliteOpAmps&) = delete;

  // Prepared once, finalized with the database.
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr));
    FPrepared.push_back(statement);
    return statement;
  }
  // The one value of a statement of at most one row; kNoValue for NULL or
  // no row.
  double Single(sqlite3_stmt* Statement) {
    const int stepped = sqlite3_step(Statement);
    if (stepped != SQLITE_ROW && stepped != SQLITE_DONE)
      throw std::runtime_error(sqlite3_errmsg(FDb));
    const double value = stepped == SQLITE_DONE || sqlite3_column_type(Statement, 0) == SQLITE_NULL
                             ? TAnswer::kNoValue
                             : sqlite3_column_double(Statement, 0);
    sqlite3_reset(Statement);
    return value;
  }

 private:
  void Check(int Result) {
    if (Result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  void Execute(const std::string& Sql) {
    Check(sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr));
  }
  static std::vector<std::string> OpAmpStatements(const std::string& Script) {
    std::vector<std::string> statements;
    for (const std::string& statement :
         kestrova::data::SplitSqlScript(kestrova::data::ReadSourceFile(Script)))
      if (statement.find(" OpAmps ") != std::string::npos) statements.push_back(statement);
    return statements;
  }
  // Every row, FLOAT columns bound as the doubles Kolvex holds, the others
  // as text.
  void CopyRows(kolvex::TKolvexDatabase& Database) {
    kolvex::TKolvexQuery rows(nullptr);
    rows.SetDatabaseName(Database.DatabaseName());
    rows.SQL().SetText("select * from opamps");
    rows.Open();
    const int columns = rows.FieldCount();
    std::string sql = "INSERT INTO OpAmps VALUES (?";
    for (int c = 1; c < columns; ++c) sql += ", ?";
    sqlite3_stmt* insert = Prepare(sql + ")");
    Execute("BEGIN");
    for (rows.First(); !rows.Eof(); rows.Next()) {
      for (int c = 0; c < columns; ++c) {
        const kolvex::TField* field = rows.Fields()[c];
        if (field->IsNull())
          sqlite3_bind_null(insert, c + 1);
        else if (field->DataType() == kolvex::ftFloat)
          sqlite3_bind_double(insert, c + 1, static_cast<double>(field->AsFloat()));
        else
          sqlite3_bind_text(insert, c + 1, field->AsString().c_str(), -1, SQLITE_TRANSIENT);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(insert);
    }
    Execute("COMMIT");
  }

  std::string FFolder;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FPrepared;
};

inline TAnswer RangeAnswer(const kestrova::TColumnEnds& Ends) {
  const auto value = [](const std::optional<long double>& Value) {
    return Value ? static_cast<double>(*Value) : TAnswer::kNoValue;
  };
  return {value(Ends.First), value(Ends.Last)};
}

}  // namespace kolvex::bench
