// Joins of many small tables, Kolvex beside SQLite on the same rows: the
// shapes of the join files of public SQL logic tests.
//
// - Tables t1..t9 of 10 to 60 rows, columns aN, bN, cN, dN, eN (N the
//   table's number, so that no column name needs its table), random
//   integers 1 to 10; no index. Two joins of seven of them with IN lists
//   and OR chains: one equality per table, and one with two equalities for
//   some tables (the second closes a ring, tested on the joined rows).
// - Tables c1..c20 of 10 rows, columns a and b (each a permutation of 1 to
//   10), c, d, e (random 1 to 10); no index. Chains of 19 and 20 of them:
//   c1.b = c2.a AND c2.b = c3.a ... AND cK.a = 5: the constant pins one
//   row of a table amid the chain, and each equality one row of the next
//   table either way.
//
// Each engine runs every statement prepared once (SQLite's prepared
// statements, analysed; WAL with synchronous=NORMAL), interleaved batch by
// batch (bench/interleaved_runs.h); the rows of every execution are
// compared as a count and an order-independent checksum, and a difference
// ends the run with code 1. The first execution (preparation included) is
// timed once per engine, apart.
//
// Settings: KOLVEX_BENCH_REPETITIONS batches per shape (default 5),
// KOLVEX_BENCH_STEPS executions per batch (default 3), KOLVEX_BENCH_WORKS
// (a regular expression) picks shapes by name.
// Figures: milliseconds per execution, the median of the batches and the
// ratio of the medians (Kolvex / SQLite).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/interleaved_runs.h"
#include "bench/kolvex_statement.h"
#include "bench/temporary_folder.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"

namespace kolvex::bench {
namespace {

constexpr uint32_t kSeed = 20261215;
constexpr int32_t kJoinTables = 9;
constexpr int32_t kChainTables = 20;

// One table: its name, its columns' names, its rows.
struct TTable {
  std::string Name;
  std::vector<std::string> Columns;
  std::vector<std::vector<int32_t>> Rows;
};

std::vector<TTable> MakeTables() {
  std::mt19937 random(kSeed);
  const auto between = [&](int32_t Low, int32_t High) {
    return std::uniform_int_distribution<int32_t>(Low, High)(random);
  };
  std::vector<TTable> tables;
  for (int32_t t = 1; t <= kJoinTables; ++t) {
    TTable table{"t" + std::to_string(t), {}, {}};
    for (const char* column : {"a", "b", "c", "d", "e"})
      table.Columns.push_back(column + std::to_string(t));
    const int32_t rows = between(2, 6) * 10;
    for (int32_t r = 0; r < rows; ++r)
      table.Rows.push_back(
          {between(1, 10), between(1, 10), between(1, 10), between(1, 10), between(1, 10)});
    tables.push_back(std::move(table));
  }
  for (int32_t t = 1; t <= kChainTables; ++t) {
    TTable table{"c" + std::to_string(t), {"a", "b", "c", "d", "e"}, {}};
    std::vector<int32_t> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    std::vector<int32_t> b = a;
    std::shuffle(a.begin(), a.end(), random);
    std::shuffle(b.begin(), b.end(), random);
    for (std::size_t r = 0; r < a.size(); ++r)
      table.Rows.push_back({a[r], b[r], between(1, 10), between(1, 10), between(1, 10)});
    tables.push_back(std::move(table));
  }
  return tables;
}

std::string InsertSql(const TTable& Table, const std::vector<int32_t>& Row) {
  std::string values;
  for (const int32_t value : Row) values += (values.empty() ? "" : ", ") + std::to_string(value);
  return "INSERT INTO " + Table.Name + " VALUES (" + values + ")";
}

std::string CreateSql(const TTable& Table) {
  std::string columns;
  for (const std::string& column : Table.Columns)
    columns += (columns.empty() ? "" : ", ") + column + " INTEGER";
  return "CREATE TABLE " + Table.Name + " (" + columns + ")";
}

// A chain of Length tables c1..cLength, c1.b = c2.a, c2.b = c3.a, ..., and
// one constant on a table amid them (cK.a = 5), the tables listed and the
// equalities written in a random order, each either way round, as the
// test files have them.
std::string ChainSql(int32_t Length) {
  std::mt19937 random(kSeed + static_cast<uint32_t>(Length));
  const auto name = [](int32_t Table) { return "c" + std::to_string(Table); };
  std::vector<int32_t> order;
  for (int32_t t = 1; t <= Length; ++t) order.push_back(t);
  std::shuffle(order.begin(), order.end(), random);
  std::vector<std::string> conditions;
  for (int32_t t = 1; t < Length; ++t) {
    const std::string left = name(t) + ".b", right = name(t + 1) + ".a";
    conditions.push_back(random() % 2 == 0 ? left + " = " + right : right + " = " + left);
  }
  conditions.push_back(name(Length / 2 + 1) + ".a = 5");
  std::shuffle(conditions.begin(), conditions.end(), random);
  std::string from, where;
  for (const int32_t t : order) from += (from.empty() ? "" : ", ") + name(t);
  for (const std::string& condition : conditions)
    where += (where.empty() ? "" : " AND ") + condition;
  return "SELECT " + name(1) + ".c, " + name(Length / 2) + ".d, " + name(Length) + ".e FROM " +
         from + " WHERE " + where;
}

struct TShape {
  std::string Name;
  std::string Sql;
};

// The conditions in a random order, each equality either way round, as
// the test files write them.
std::string ShuffledWhere(std::vector<std::string> Conditions, uint32_t Seed) {
  std::mt19937 random(Seed);
  for (std::string& condition : Conditions) {
    const std::size_t equals = condition.find(" = ");
    if (equals != std::string::npos && condition.find(' ', equals + 3) == std::string::npos &&
        random() % 2 == 0)
      condition = condition.substr(equals + 3) + " = " + condition.substr(0, equals);
  }
  std::shuffle(Conditions.begin(), Conditions.end(), random);
  std::string where;
  for (const std::string& condition : Conditions)
    where += (where.empty() ? "" : " AND ") + condition;
  return where;
}

std::vector<TShape> Shapes() {
  const std::string seven =
      "SELECT a6, b1, c4, d5, e2, a9, b3 FROM t6, t1, t4, t5, t2, t9, t3 WHERE ";
  return {
      {"seven_in_or",
       seven + ShuffledWhere({"a6 IN (2, 4, 5, 7, 9)", "(b1 = 3 OR b1 = 7 OR b1 = 8 OR b1 = 10)",
                              "a1 = b6", "a4 = c1", "(d4 = 1 OR d4 = 4 OR d4 = 6)", "a5 = b4",
                              "e5 IN (1, 3, 5, 7, 9)", "a2 = c5", "a9 = d2", "a3 = e9"},
                             kSeed + 41)},
      {"seven_two_equalities",
       seven + ShuffledWhere({"a6 IN (1, 3, 6, 8, 9)", "(b1 = 2 OR b1 = 5 OR b1 = 9 OR b1 = 10 OR b1 = 4)",
                              "a1 = b6", "a4 = c1", "b4 = d6", "a5 = b4", "a2 = d5", "e2 = e4",
                              "a9 = c2", "a3 = d9"},
                             kSeed + 42)},
      {"chain_19", ChainSql(19)},
      {"chain_20", ChainSql(20)},
  };
}

// The rows of an execution as a count and a sum of the rows' hashes, the
// same whatever order the rows come in.
class TRowDigest {
 public:
  void Add(const std::vector<int64_t>& Row) {
    uint64_t hash = 1469598103934665603ULL;
    for (const int64_t value : Row) hash = (hash ^ static_cast<uint64_t>(value)) * 1099511628211ULL;
    FSum += hash;
    ++FCount;
  }
  TAnswer Answer() const {
    return {static_cast<double>(FCount), static_cast<double>(FSum & ((1ULL << 52) - 1))};
  }

 private:
  uint64_t FSum = 0;
  int64_t FCount = 0;
};

constexpr int64_t kNull = -1'000'000;

class TKolvexJoins {
 public:
  explicit TKolvexJoins(const std::vector<TTable>& Tables)
      : FFolder(TemporaryFolder("kolvex-joins") + "/") {
    GetDataEngine().Initialize("kolvex.lck");
    FSession = GetDataSessions().StartDataSession();
    FDirectory = &FSession->OpenDataDirectory("Joins", FFolder, false, false);
    for (const TTable& table : Tables) {
      Run(CreateSql(table));
      for (const auto& row : table.Rows) Run(InsertSql(table, row));
    }
  }
  ~TKolvexJoins() {
    FStatements.clear();
    GetDataSessions().CloseDataSession(FSession);
    std::filesystem::remove_all(FFolder);
  }
  TKolvexJoins(const TKolvexJoins&) = delete;
  TKolvexJoins& operator=(const TKolvexJoins&) = delete;

  // Prepares Sql and returns the number its executions go by.
  std::size_t Prepare(const std::string& Sql) {
    FStatements.push_back(std::make_unique<TKolvexStatement>(*FDirectory, Sql));
    return FStatements.size() - 1;
  }
  TAnswer Execute(std::size_t Statement, int32_t Columns) {
    TKolvexStatement& statement = *FStatements[Statement];
    statement.Run();
    TRowDigest digest;
    std::vector<int64_t> row(Columns);
    while (statement.NextRow()) {
      for (int32_t c = 0; c < Columns; ++c)
        row[c] = static_cast<int64_t>(statement.Number(c + 1).value_or(kNull));
      digest.Add(row);
    }
    return digest.Answer();
  }

 private:
  void Run(const std::string& Sql) {
    TQueryStatement statement(*FDirectory);
    statement.PrepareStatement(Sql, 1, 1);
    TDataCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, {}, nullptr, false, plan);
  }

  std::string FFolder;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::vector<std::unique_ptr<TKolvexStatement>> FStatements;
};

class TSqliteJoins {
 public:
  explicit TSqliteJoins(const std::vector<TTable>& Tables)
      : FFolder(TemporaryFolder("sqlite-joins")) {
    Check(sqlite3_open((FFolder + "/joins.db").c_str(), &FDb));
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    Execute("BEGIN");
    for (const TTable& table : Tables) {
      Execute(CreateSql(table));
      for (const auto& row : table.Rows) Execute(InsertSql(table, row));
    }
    Execute("COMMIT");
    Execute("ANALYZE");
  }
  ~TSqliteJoins() {
    for (sqlite3_stmt* statement : FStatements) sqlite3_finalize(statement);
    sqlite3_close(FDb);
    std::filesystem::remove_all(FFolder);
  }
  TSqliteJoins(const TSqliteJoins&) = delete;
  TSqliteJoins& operator=(const TSqliteJoins&) = delete;

  std::size_t Prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr));
    FStatements.push_back(statement);
    return FStatements.size() - 1;
  }
  TAnswer Execute(std::size_t Statement, int32_t Columns) {
    sqlite3_stmt* statement = FStatements[Statement];
    TRowDigest digest;
    std::vector<int64_t> row(Columns);
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
      for (int32_t c = 0; c < Columns; ++c)
        row[c] = sqlite3_column_type(statement, c) == SQLITE_NULL
                     ? kNull
                     : sqlite3_column_int64(statement, c);
      digest.Add(row);
    }
    if (result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    sqlite3_reset(statement);
    return digest.Answer();
  }

 private:
  void Check(int Result) {
    if (Result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  void Execute(const std::string& Sql) {
    Check(sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr));
  }

  std::string FFolder;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FStatements;
};

int32_t Setting(const char* Name, int32_t Default) {
  const char* text = std::getenv(Name);
  return text == nullptr || *text == '\0' ? Default : std::atoi(text);
}

int32_t ColumnCount(const std::string& Sql) {
  const std::size_t from = Sql.find(" FROM ");
  return static_cast<int32_t>(std::count(Sql.begin(), Sql.begin() + from, ',')) + 1;
}

double Milliseconds(const std::function<void()>& Work) {
  const auto start = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

int Main() {
  const int32_t repetitions = Setting("KOLVEX_BENCH_REPETITIONS", 5);
  const int32_t steps = Setting("KOLVEX_BENCH_STEPS", 3);
  const char* works = std::getenv("KOLVEX_BENCH_WORKS");
  const std::regex picked(works == nullptr || *works == '\0' ? ".*" : works);

  const std::vector<TTable> tables = MakeTables();
  TKolvexJoins kolvex(tables);
  TSqliteJoins sqlite(tables);
  std::printf("-- joins of small tables; %d batches of %d executions per engine\n", repetitions,
              steps);
  std::printf("%-22s %7s  %12s %12s %9s  %12s %12s\n", "shape", "rows", "Kolvex ms", "SQLite ms",
              "ratio", "1st Kolvex", "1st SQLite");
  for (const TShape& shape : Shapes()) {
    if (!std::regex_search(shape.Name, picked)) continue;
    const int32_t columns = ColumnCount(shape.Sql);
    TAnswer firstKolvex, firstSqlite;
    std::size_t kolvexStatement = 0, sqliteStatement = 0;
    const double firstKolvexMs = Milliseconds([&] {
      kolvexStatement = kolvex.Prepare(shape.Sql);
      firstKolvex = kolvex.Execute(kolvexStatement, columns);
    });
    const double firstSqliteMs = Milliseconds([&] {
      sqliteStatement = sqlite.Prepare(shape.Sql);
      firstSqlite = sqlite.Execute(sqliteStatement, columns);
    });
    if (!(firstKolvex == firstSqlite)) {
      std::fprintf(stderr, "join_shapes_vs_sqlite: %s: Kolvex answers %s, SQLite %s\n",
                   shape.Name.c_str(), firstKolvex.Text().c_str(), firstSqlite.Text().c_str());
      return 1;
    }
    std::vector<TContender> contenders = {
        {"Kolvex", [] {}, {[&](int32_t) { return kolvex.Execute(kolvexStatement, columns); }}},
        {"SQLite", [] {}, {[&](int32_t) { return sqlite.Execute(sqliteStatement, columns); }}},
    };
    const TSamples samples = RunInterleaved(
        contenders, {1, steps, repetitions}, [](int32_t) {},
        [&](int32_t) { return shape.Name; });
    const TSummary kolvexMs = Summarize(samples[0][0]);
    const TSummary sqliteMs = Summarize(samples[1][0]);
    std::printf("%-22s %7.0f  %12.4f %12.4f %9.1f  %12.3f %12.3f\n", shape.Name.c_str(),
                firstSqlite.First, kolvexMs.Median * 1e3, sqliteMs.Median * 1e3,
                kolvexMs.Median / sqliteMs.Median, firstKolvexMs, firstSqliteMs);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace kolvex::bench

int main() {
  try {
    return kolvex::bench::Main();
  } catch (const kolvex::bench::TDisagreement& error) {
    std::fprintf(stderr, "join_shapes_vs_sqlite: the engines disagree on %s\n", error.what());
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "join_shapes_vs_sqlite: %s\n", error.what());
    return 1;
  }
}
