// Appending parts: the rows of bench/parts_tables.h appended to a new table
// with 0, 1 or 3 secondary indexes, in Kolvex through a cursor opened
// exclusively (buffers written when the cursor closes) or shared (each
// append flushed for the other processes), and in SQLite inserted in one
// transaction, in one run.
//
// An iteration creates the table (not timed), appends the rows and closes
// it. Figures: time per whole load; the time per row ("per_row").
#include <benchmark/benchmark.h>

#include "bench/parts_tables.h"

namespace kolvex::bench {
namespace {

// Shared appends flush each row; fewer of them keep the run short.
constexpr int32_t kExclusiveRows = 100'000;
constexpr int32_t kSharedRows = 10'000;

void ReportPerRow(benchmark::State& State, int32_t Rows) {
  State.counters["per_row"] =
      benchmark::Counter(static_cast<double>(Rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void KolvexAppend(benchmark::State& State) {
  const auto indexes = static_cast<int32_t>(State.range(0));
  const bool exclusive = State.range(1) != 0;
  const std::vector<TRow> rows = MakeRows(exclusive ? kExclusiveRows : kSharedRows);
  for (auto _ : State) {
    State.PauseTiming();
    auto parts = std::make_unique<TKolvexParts>(indexes, exclusive);
    State.ResumeTiming();
    parts->Append(rows);
    parts.reset();
  }
  ReportPerRow(State, static_cast<int32_t>(rows.size()));
}

void SqliteAppend(benchmark::State& State) {
  const auto indexes = static_cast<int32_t>(State.range(0));
  const std::vector<TRow> rows = MakeRows(kExclusiveRows);
  for (auto _ : State) {
    State.PauseTiming();
    auto parts = std::make_unique<TSqliteParts>(indexes);
    State.ResumeTiming();
    parts->Append(rows);
    parts.reset();
  }
  ReportPerRow(State, static_cast<int32_t>(rows.size()));
}

BENCHMARK(KolvexAppend)
    ->ArgNames({"indexes", "exclusive"})
    ->ArgsProduct({{0, 1, 3}, {1, 0}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SqliteAppend)
    ->ArgNames({"indexes"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kolvex::bench

BENCHMARK_MAIN();
