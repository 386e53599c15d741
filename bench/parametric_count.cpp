// The program's parametric count: how many parts match 1, 3 or 5 range
// criteria on indexed numeric columns, in Kolvex and in SQLite on the same
// 100,000 rows with the same indexes, in one run (bench/parts_tables.h).
//
// An iteration draws new thresholds and answers the count from scratch:
// Kolvex adds one filter per criterion to a cursor, activates them and reads
// the filtered record count, then drops them (what a change of criteria
// costs the program); SQLite steps a prepared SELECT COUNT(*) ... WHERE with
// the thresholds bound. Before timing, a few threshold sets are counted by
// both engines and must agree.
//
// Figures: time per count; the rows counted on average ("rows").
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/parts_tables.h"
#include "engine/expr/filter/expression_filter.h"

namespace kolvex::bench {
namespace {

constexpr int32_t kRows = 100'000;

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
    thresholds.push_back(std::round(ValueAt(parameter, s) * 1024) / 1024);
  }
  return thresholds;
}

std::string Criterion(int32_t P, double Threshold) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %s %.10f", kParameters[P].Name,
                kParameters[P].AtMost ? "<=" : ">=", Threshold);
  return text;
}

class TKolvexCounts {
 public:
  explicit TKolvexCounts(const std::vector<TRow>& Rows) { FParts.Append(Rows); }

  int32_t Count(const std::vector<double>& Thresholds) {
    TDataCursor& cursor = FParts.Cursor();
    int32_t handle = 0;
    for (std::size_t p = 0; p < Thresholds.size(); ++p)
      AddFilter(cursor, nullptr, Criterion(static_cast<int32_t>(p), Thresholds[p]).c_str(), nullptr,
                true, nullptr, false, true, false, false, handle);
    cursor.ActivateFilter(0);
    const int32_t count = cursor.RecordCount();
    cursor.DropFilter(0);
    return count;
  }

 private:
  TKolvexParts FParts{kParameterCount, true};
};

class TSqliteCounts {
 public:
  explicit TSqliteCounts(const std::vector<TRow>& Rows) {
    FParts.Append(Rows);
    FParts.Execute("ANALYZE");
    for (int32_t criteria = 1; criteria <= kParameterCount; ++criteria) {
      std::string sql = "SELECT COUNT(*) FROM Parts WHERE ";
      for (int32_t p = 0; p < criteria; ++p)
        sql += std::string(p > 0 ? " AND " : "") + kParameters[p].Name +
               (kParameters[p].AtMost ? " <= ?" : " >= ?");
      FParts.Check(
          sqlite3_prepare_v2(FParts.Db(), sql.c_str(), -1, &FCounts[criteria - 1], nullptr));
    }
  }
  ~TSqliteCounts() {
    for (sqlite3_stmt* statement : FCounts) sqlite3_finalize(statement);
  }

  int32_t Count(const std::vector<double>& Thresholds) {
    sqlite3_stmt* statement = FCounts[Thresholds.size() - 1];
    for (std::size_t p = 0; p < Thresholds.size(); ++p)
      sqlite3_bind_double(statement, static_cast<int>(p + 1), Thresholds[p]);
    if (sqlite3_step(statement) != SQLITE_ROW)
      throw std::runtime_error(sqlite3_errmsg(FParts.Db()));
    const int32_t count = sqlite3_column_int(statement, 0);
    sqlite3_reset(statement);
    return count;
  }

 private:
  TSqliteParts FParts{kParameterCount};
  std::array<sqlite3_stmt*, kParameters.size()> FCounts{};
};

struct TEngines {
  std::vector<TRow> Rows = MakeRows(kRows);
  TKolvexCounts Kolvex{Rows};
  TSqliteCounts Sqlite{Rows};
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
  for (auto _ : State) rows += Engine.Count(DrawThresholds(criteria, random));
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
}  // namespace kolvex::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kolvex::bench::CheckAgreement();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
