// The program's parametric count: how many parts match 1, 3 or 5 range
// criteria on indexed numeric columns, in Kolvex and in SQLite on the same
// rows with the same indexes, in one run.
//
// The table holds 100,000 op-amp-like rows (fixed seed): Num (unique) and
// five parameters with realistic spreads, each NULL for about 3% of the
// rows, each with a secondary index. An iteration draws new thresholds and
// answers the count from scratch: Kolvex adds one filter per criterion to a
// cursor, activates them and reads the filtered record count, then drops
// them (what a change of criteria costs the program); SQLite steps a
// prepared SELECT COUNT(*) ... WHERE with the thresholds bound. Before
// timing, a few threshold sets are counted by both engines and must agree.
//
// Figures: time per count; the rows counted on average ("rows").
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/cursor/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"

namespace kolvex {
namespace {

constexpr int32_t kRows = 100'000;
constexpr int32_t kPageSize = 4096;
constexpr char kTableName[] = "Parts";

// A parameter: its column, its spread and the side a criterion bounds.
struct TParameter {
  const char* Name;
  double Low;
  double High;
  bool LogSpread;  // log-uniform between Low and High, else uniform
  bool AtMost;     // criterion "column <= t", else "column >= t"
};
constexpr std::array<TParameter, 5> kParameters = {{
    {"Vos", 10, 10000, true, true},     // input offset voltage, µV
    {"Gbw", 0.01, 1000, true, false},   // gain-bandwidth product, MHz
    {"Slew", 0.01, 5000, true, false},  // slew rate, V/µs
    {"Supply", 1.8, 36, false, false},  // largest supply voltage, V
    {"Iq", 0.5, 10000, true, true},     // quiescent current per amplifier, µA
}};

struct TRow {
  int32_t Num;
  std::array<std::optional<double>, kParameters.size()> Values;
};

double Draw(const TParameter& P, std::mt19937_64& Random) {
  std::uniform_real_distribution<double> unit(0, 1);
  if (!P.LogSpread) return P.Low + (P.High - P.Low) * unit(Random);
  return std::exp(std::log(P.Low) + (std::log(P.High) - std::log(P.Low)) * unit(Random));
}

std::vector<TRow> MakeRows() {
  std::mt19937_64 random(20261212);
  std::vector<TRow> rows(kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    rows[i].Num = i + 1;
    for (std::size_t p = 0; p < kParameters.size(); ++p)
      if (random() % 100 >= 3) rows[i].Values[p] = Draw(kParameters[p], random);
  }
  return rows;
}

// Thresholds for the first Criteria parameters; each keeps about a third to
// two thirds of the rows, so five of them leave a few percent. They are
// multiples of 1/1024, which both the filter text and SQLite's bound double
// hold exactly.
std::vector<double> DrawThresholds(int32_t Criteria, std::mt19937_64& Random) {
  std::vector<double> thresholds;
  std::uniform_real_distribution<double> share(0.35, 0.65);
  for (int32_t p = 0; p < Criteria; ++p) {
    const TParameter& parameter = kParameters[p];
    const double s = parameter.AtMost ? share(Random) : 1 - share(Random);
    const double threshold =
        parameter.LogSpread ? std::exp(std::log(parameter.Low) +
                                       (std::log(parameter.High) - std::log(parameter.Low)) * s)
                            : parameter.Low + (parameter.High - parameter.Low) * s;
    thresholds.push_back(std::round(threshold * 1024) / 1024);
  }
  return thresholds;
}

std::string Criterion(int32_t P, double Threshold) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s %.10f", kParameters[P].Name,
                kParameters[P].AtMost ? "<=" : ">=", Threshold);
  return text;
}

// ---- Kolvex ----

class TKolvexParts {
 public:
  explicit TKolvexParts(const std::vector<TRow>& Rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvex-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FFolder = pattern + "/";
    GetDataEngine().Initialize("kolvex.lck");
    FSession = GetDataSessions().StartDataSession();
    FDirectory = &FSession->OpenDataDirectory("Bench", FFolder, false, false);
    CreateTable();
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->SetTableName(kTableName);
    FCursor->SetExclusive(true);
    FCursor->OpenCursor();
    Fill(Rows);
  }
  ~TKolvexParts() {
    FCursor.reset();
    GetDataSessions().CloseDataSession(FSession);
    std::filesystem::remove_all(FFolder);
  }

  int32_t Count(const std::vector<double>& Thresholds) {
    int32_t handle = 0;
    for (std::size_t p = 0; p < Thresholds.size(); ++p)
      AddFilter(*FCursor, nullptr, Criterion(static_cast<int32_t>(p), Thresholds[p]).c_str(),
                nullptr, true, nullptr, false, true, false, false, handle);
    FCursor->ActivateFilter(0);
    const int32_t count = FCursor->RecordCount();
    FCursor->DropFilter(0);
    return count;
  }

 private:
  void CreateTable() {
    std::vector<TFieldDefinition> fields = {
        MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, 25)};
    int32_t offset = 30;
    for (std::size_t p = 0; p < kParameters.size(); ++p) {
      fields.push_back(MakeFieldDefinition(static_cast<uint16_t>(p + 2), kParameters[p].Name,
                                           kDataTypeFloat, 0, 0, 8, offset));
      offset += 9;
    }
    TIndexDefinition primary;
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    std::vector<TIndexDefinition> indexes = {primary};
    for (std::size_t p = 0; p < kParameters.size(); ++p) {
      TIndexDefinition index;
      index.IndexName = std::string("By") + kParameters[p].Name;
      index.KeySize = 1 + 8 + 4;
      index.KeyFieldCount = 1;
      index.KeyFields[0] = static_cast<uint16_t>(p + 2);
      indexes.push_back(index);
    }
    TDataTable& created =
        FDirectory->CreateDataTable(kTableName, 0, 1, 0, false, "", "", kPageSize, 512, -1, fields,
                                    indexes, false, false, false);
    FDirectory->CloseDataTable(created, true, false, false, false);
  }

  void Fill(const std::vector<TRow>& Rows) {
    std::vector<uint8_t> record(FCursor->RecordSize());
    for (const TRow& row : Rows) {
      FCursor->InitRecord(record.data());
      FCursor->PutField(1, record.data(), &row.Num, false, false);
      for (std::size_t p = 0; p < kParameters.size(); ++p)
        if (row.Values[p])
          FCursor->PutField(static_cast<int32_t>(p + 2), record.data(), &*row.Values[p], false,
                            false);
      FCursor->AppendRecord(record.data(), false, true, false, false, false);
    }
  }

  std::string FFolder;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

// ---- SQLite ----

class TSqliteParts {
 public:
  explicit TSqliteParts(const std::vector<TRow>& Rows) {
    std::string pattern = (std::filesystem::temp_directory_path() / "sqlite-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FFolder = pattern;
    Check(sqlite3_open((FFolder + "/parts.db").c_str(), &FDb));
    std::string columns = "Num INTEGER PRIMARY KEY";
    for (const TParameter& p : kParameters) columns += std::string(", ") + p.Name + " REAL";
    Execute("CREATE TABLE Parts (" + columns + ")");
    for (const TParameter& p : kParameters)
      Execute(std::string("CREATE INDEX By") + p.Name + " ON Parts (" + p.Name + ")");
    Fill(Rows);
    Execute("ANALYZE");
    for (int32_t criteria = 1; criteria <= static_cast<int32_t>(kParameters.size()); ++criteria) {
      std::string sql = "SELECT COUNT(*) FROM Parts WHERE ";
      for (int32_t p = 0; p < criteria; ++p)
        sql += std::string(p > 0 ? " AND " : "") + kParameters[p].Name +
               (kParameters[p].AtMost ? " <= ?" : " >= ?");
      Check(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &FCounts[criteria - 1], nullptr));
    }
  }
  ~TSqliteParts() {
    for (sqlite3_stmt* statement : FCounts) sqlite3_finalize(statement);
    sqlite3_close(FDb);
    std::filesystem::remove_all(FFolder);
  }

  int32_t Count(const std::vector<double>& Thresholds) {
    sqlite3_stmt* statement = FCounts[Thresholds.size() - 1];
    for (std::size_t p = 0; p < Thresholds.size(); ++p)
      sqlite3_bind_double(statement, static_cast<int>(p + 1), Thresholds[p]);
    if (sqlite3_step(statement) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(FDb));
    const int32_t count = sqlite3_column_int(statement, 0);
    sqlite3_reset(statement);
    return count;
  }

 private:
  void Check(int Result) {
    if (Result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  void Execute(const std::string& Sql) {
    Check(sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr));
  }

  void Fill(const std::vector<TRow>& Rows) {
    Execute("BEGIN");
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(FDb, "INSERT INTO Parts VALUES (?, ?, ?, ?, ?, ?)", -1, &insert,
                             nullptr));
    for (const TRow& row : Rows) {
      sqlite3_bind_int(insert, 1, row.Num);
      for (std::size_t p = 0; p < kParameters.size(); ++p) {
        if (row.Values[p])
          sqlite3_bind_double(insert, static_cast<int>(p + 2), *row.Values[p]);
        else
          sqlite3_bind_null(insert, static_cast<int>(p + 2));
      }
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Execute("COMMIT");
  }

  std::string FFolder;
  sqlite3* FDb = nullptr;
  std::array<sqlite3_stmt*, kParameters.size()> FCounts{};
};

// ---- The run ----

struct TEngines {
  std::vector<TRow> Rows = MakeRows();
  TKolvexParts Kolvex{Rows};
  TSqliteParts Sqlite{Rows};
};

TEngines& Engines() {
  static TEngines engines;
  return engines;
}

// Both engines count the same rows for the same criteria.
void CheckAgreement() {
  std::mt19937_64 random(7);
  for (int32_t criteria : {1, 3, 5})
    for (int32_t i = 0; i < 5; ++i) {
      const std::vector<double> thresholds = DrawThresholds(criteria, random);
      const int32_t kolvex = Engines().Kolvex.Count(thresholds);
      const int32_t sqlite = Engines().Sqlite.Count(thresholds);
      if (kolvex != sqlite)
        throw std::runtime_error("the engines disagree: Kolvex " + std::to_string(kolvex) +
                                 ", SQLite " + std::to_string(sqlite));
    }
}

template <typename TEngine>
void RunCounts(benchmark::State& State, TEngine& Engine) {
  const auto criteria = static_cast<int32_t>(State.range(0));
  std::mt19937_64 random(11);
  int64_t rows = 0;
  for (auto _ : State) {
    const std::vector<double> thresholds = DrawThresholds(criteria, random);
    rows += Engine.Count(thresholds);
  }
  State.counters["rows"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}

void KolvexCount(benchmark::State& State) {
  RunCounts(State, Engines().Kolvex);
}
void SqliteCount(benchmark::State& State) {
  RunCounts(State, Engines().Sqlite);
}

BENCHMARK(KolvexCount)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(SqliteCount)->Arg(1)->Arg(3)->Arg(5)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kolvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kolvex::CheckAgreement();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
