// Counting the keys of a range against scanning them, on an index of a
// million keys.
//
// A table with a unique integer index (5-byte keys, 4096-byte pages) holds
// the records Num = 0 .. kKeyCount - 1 (record numbers 1 .. kKeyCount),
// appended in order with their keys inserted in random order. Each iteration builds the range
// "Num BETWEEN s AND s + width - 1" for a random s and counts it
// (CountKeysInRange: two descents whatever the width) or scans it into a
// bitmap (ScanKeyRange: one descent and a walk over the range's leaves).
//
// Figures: the time per range, and the index pages fetched through the cache
// per range ("fetches").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/temporary_folder.h"
#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/key_images.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tree/index_tree.h"
#include "engine/expr/range/index_range.h"

namespace kolvex {
namespace {

constexpr int32_t kKeyCount = 1'000'000;
constexpr int32_t kPageSize = 4096;
constexpr int32_t kNumAt = 25;
constexpr int32_t kFlushEvery = 10'000;
constexpr char kTableName[] = "Parts";

struct TBench {
  std::string Folder;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;
  std::unique_ptr<TDataCursor> Cursor;
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

std::vector<uint8_t> Key(int32_t Value) {
  std::vector<uint8_t> key(kKeyBufferSize);
  key[0] = 1;
  EncodeIntegerKey(Value, key.data() + 1);
  return key;
}

void MakeDatabase() {
  TBench& bench = Bench();
  bench.Folder = bench::TemporaryFolder("kolvex-bench") + "/";
  GetDataEngine().Initialize("kolvex.lck");
  bench.Session = GetDataSessions().StartDataSession();
  bench.Directory = &bench.Session->OpenDataDirectory("Bench", bench.Folder, false, false);

  const std::vector<TFieldDefinition> fields = {
      MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, kNumAt)};
  TIndexDefinition primary;
  primary.KeySize = 5;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = 1;
  const std::vector<TIndexDefinition> indexes = {primary};
  TDataTable& created = bench.Directory->CreateDataTable(
      kTableName, 0, 1, 0, false, "", "", kPageSize, 512, -1, fields, indexes, false, false, false);
  bench.Directory->CloseDataTable(created, true, false, false, false);

  bench.Cursor = std::make_unique<TDataCursor>(*bench.Directory);
  bench.Cursor->SetTableName(kTableName);
  bench.Cursor->OpenCursor();
  TDataTable& table = *bench.Cursor->DataTable();
  TIndexTree& tree = *bench.Cursor->IndexTree();
  std::vector<int32_t> values(kKeyCount);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), std::mt19937(1));
  table.WriteLockTable();
  for (int32_t value = 0; value < kKeyCount; ++value) {
    TRecordHold record;
    table.GetRecord(nullptr, table.GetNextFreeRecordNumber(), false, kReadNoDirection, record);
    record->SetStatus(kRecordLive);
    record->SetID(table.GetNextRecordID());
    table.IncRecordCount();
    record->Buffer()[kNumAt] = 1;
    std::memcpy(record->Buffer() + kNumAt + 1, &value, sizeof value);
    record->SetIsDirty(true);
    record.Release();
    // Written in slices: a cache that must hold a million dirty records
    // grows one step at a time and spends minutes copying its lists.
    if ((value + 1) % kFlushEvery == 0) table.FlushBuffers();
  }
  for (int32_t value : values) tree.InsertKey(Key(value).data(), value + 1);
  table.FlushBuffers();
  table.WriteUnlockTable();
  bench.Cursor->ForceRefresh();
}

void CloseDatabase() {
  TBench& bench = Bench();
  bench.Cursor.reset();
  GetDataSessions().CloseDataSession(bench.Session);
  std::filesystem::remove_all(bench.Folder);
}

int64_t Fetches() {
  const TDataTable& table = *Bench().Cursor->DataTable();
  return int64_t{table.IndexCacheHits()} + table.IndexCacheMisses();
}

// The low and high keys of "Num BETWEEN First AND First + Width - 1".
void RangeKeys(TKeyRangeIndex& Index, int32_t First, int32_t Width, std::vector<uint8_t>& Low,
               std::vector<uint8_t>& High) {
  Low = Key(First);
  High = Key(First + Width - 1);
  BuildRangeKeys(Index, eoBETWEEN, kDataTypeInteger, false, false, High.data(), Low.data(), 0, 4);
}

// Walk is given the index and a range's keys.
template <typename TWalk>
void RunRanges(benchmark::State& State, TWalk Walk) {
  TKeyRangeIndex index(*Bench().Cursor, 0);
  const auto width = static_cast<int32_t>(State.range(0));
  std::mt19937 random(2);
  std::uniform_int_distribution<int32_t> first(0, kKeyCount - width);
  std::vector<uint8_t> low;
  std::vector<uint8_t> high;
  const int64_t fetches = Fetches();
  for (auto _ : State) {
    RangeKeys(index, first(random), width, low, high);
    if (Walk(index, low, high) != width) {
      State.SkipWithError("a range missed some of its keys");
      break;
    }
  }
  State.counters["fetches"] = benchmark::Counter(static_cast<double>(Fetches() - fetches),
                                                 benchmark::Counter::kAvgIterations);
  State.SetItemsProcessed(State.iterations());
}

void BM_CountRange(benchmark::State& State) {
  RunRanges(State, [](TKeyRangeIndex& Index, const std::vector<uint8_t>& Low,
                      const std::vector<uint8_t>& High) {
    return CountKeysInRange(Index, Low.data(), High.data());
  });
}

void BM_ScanRange(benchmark::State& State) {
  TDataBitmap bitmap;
  RunRanges(State, [&bitmap](TKeyRangeIndex& Index, const std::vector<uint8_t>& Low,
                             const std::vector<uint8_t>& High) {
    ScanKeyRange(Index, Low.data(), High.data(), bitmap);
    return bitmap.TotalBitsSet();
  });
}

BENCHMARK(BM_CountRange)->Arg(10)->Arg(1'000)->Arg(100'000)->Arg(kKeyCount);
BENCHMARK(BM_ScanRange)->Arg(10)->Arg(1'000)->Arg(100'000)->Arg(kKeyCount);

}  // namespace
}  // namespace kolvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kolvex::MakeDatabase();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kolvex::CloseDatabase();
  return 0;
}
