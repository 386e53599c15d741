// Point look-ups and inserts in one index tree of a million keys.
//
// A table with a unique integer index (5-byte keys, 4096-byte pages) is
// filled once with the even values 0 .. 2 x (kKeyCount - 1) in random
// order, written and opened again exclusively with the engine's default
// index cache. Look-ups then descend to random present keys; inserts add
// random odd values, which the tree has not got yet.
//
// Figures: the time per operation, and the index pages fetched through the
// cache per operation (cache hits + misses; "fetches"), of which misses read
// the file ("misses").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/temporary_folder.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/key_images.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {
namespace {

// The program builds one database, runs both benchmarks against it and then deletes it. The steps
// share the single TBench behind Bench(), so MakeDatabase has to finish before a benchmark uses
// the table or the tree. The look-ups are registered first and so run on the tree as it was
// filled; the inserts then change that same tree. Both benchmarks read the table's cache counters
// around their loop and pass the differences to ReportFetches.
constexpr int32_t kKeyCount = 1'000'000;
constexpr int32_t kPageSize = 4096;
constexpr uint8_t kIndexSlot = 1;
constexpr char kTableName[] = "Parts";

struct TBench {
  std::string Folder;
  TDataSession* Session = nullptr;
  TDataDirectory* Directory = nullptr;
  TDataTable* Table = nullptr;
  TIndexKeyDescription Description;
  std::unique_ptr<TIndexTree> Tree;
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

// Byte 0 is always 1 and the encoded value starts at byte 1, which makes up the KeySize of 5 that
// MakeDatabase declares.
std::array<uint8_t, 5> Key(int32_t Value) {
  std::array<uint8_t, 5> key{1};
  EncodeIntegerKey(Value, key.data() + 1);
  return key;
}

// The tree is built from the table and the loaded description, so these steps keep their order. A
// caller that opens again must first drop the old tree and close the old table.
void OpenTable() {
  TBench& bench = Bench();
  bench.Table =
      &bench.Directory->OpenDataTable(kTableName, "", true, false, false, false, false, true);
  bench.Description.LoadIndexDescription(*bench.Table, kIndexSlot);
  bench.Tree = std::make_unique<TIndexTree>(*bench.Table, bench.Description, nullptr);
}

void MakeDatabase() {
  TBench& bench = Bench();
  bench.Folder = bench::TemporaryFolder("kolvex-bench") + "/";
  GetDataEngine().Initialize("kolvex.lck");
  bench.Session = GetDataSessions().StartDataSession();
  bench.Directory = &bench.Session->OpenDataDirectory("Bench", bench.Folder, false, false);

  const std::vector<TFieldDefinition> fields = {
      MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, 25)};
  TIndexDefinition byNum;
  byNum.IndexName = "ByNum";
  byNum.KeySize = 5;
  byNum.KeyUnique = true;
  byNum.KeyFieldCount = 1;
  byNum.KeyFields[0] = 1;
  // ByNum stands at position 1 of this list, which is the value of kIndexSlot.
  const std::vector<TIndexDefinition> indexes = {AutoPrimaryIndexDefinition(), byNum};
  TDataTable& created = bench.Directory->CreateDataTable(
      kTableName, 0, 1, 0, false, "", "", kPageSize, 512, -1, fields, indexes, false, false, false);
  bench.Directory->CloseDataTable(created, true, false, false, false);

  OpenTable();
  std::vector<int32_t> values(kKeyCount);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), std::mt19937(1));
  // Value 3 becomes key 6 with record number 4. Only the index is filled; no records are appended,
  // and the look-ups check just the number stored with the key.
  for (int32_t value : values) bench.Tree->InsertKey(Key(value * 2).data(), value + 1);
  bench.Table->FlushBuffers();
  // The tree refers to this table, so it goes before the table is closed.
  bench.Tree.reset();
  bench.Directory->CloseDataTable(*bench.Table, true, false, false, false);
  OpenTable();
}

void CloseDatabase() {
  TBench& bench = Bench();
  bench.Tree.reset();
  bench.Directory->CloseDataTable(*bench.Table, true, false, false, false);
  GetDataSessions().CloseDataSession(bench.Session);
  std::filesystem::remove_all(bench.Folder);
}

int64_t Fetches() {
  const TDataTable& table = *Bench().Table;
  // The first counter is widened so that the addition is done in 64 bits.
  return int64_t{table.IndexCacheHits()} + table.IndexCacheMisses();
}

void ReportFetches(benchmark::State& State, int64_t Fetched, int32_t Misses) {
  // kAvgIterations divides by the iteration count: 3,000 fetches in 1,000 iterations show as 3.
  State.counters["fetches"] =
      benchmark::Counter(static_cast<double>(Fetched), benchmark::Counter::kAvgIterations);
  State.counters["misses"] =
      benchmark::Counter(static_cast<double>(Misses), benchmark::Counter::kAvgIterations);
  State.SetItemsProcessed(State.iterations());
}

void BM_PointLookup(benchmark::State& State) {
  TIndexTree& tree = *Bench().Tree;
  // With a fixed seed, each call of this function draws the same sequence from its start.
  std::mt19937 random(2);
  std::uniform_int_distribution<int32_t> value(0, kKeyCount - 1);
  const int64_t fetches = Fetches();
  const int32_t misses = Bench().Table->IndexCacheMisses();
  for (auto _ : State) {
    const int32_t n = value(random);
    TLeafPosition position;
    // A hit needs a position, an equal key and the record number from the filling: n = 7 seeks key
    // 14 and expects record 8.
    if (tree.SeekLeaf(Key(n * 2).data(), 5, TKeySearch::FirstNotBelow, position) !=
            TTreeRead::Positioned ||
        position.Compare != 0 || position.Page->GetRecordNumber(position.KeyCounter) != n + 1) {
      State.SkipWithError("a look-up missed its key");
      break;
    }
  }
  ReportFetches(State, Fetches() - fetches, Bench().Table->IndexCacheMisses() - misses);
}

void BM_RandomInsert(benchmark::State& State) {
  TIndexTree& tree = *Bench().Tree;
  // The shuffled list is made before the loop starts the timer, so its cost stays out of the
  // figures.
  std::vector<int32_t> values(kKeyCount);
  std::iota(values.begin(), values.end(), 0);
  std::shuffle(values.begin(), values.end(), std::mt19937(3));
  std::size_t next = 0;
  const int64_t fetches = Fetches();
  const int32_t misses = Bench().Table->IndexCacheMisses();
  for (auto _ : State) {
    if (next == values.size()) {
      State.SkipWithError("no odd value left to insert");
      break;
    }
    const int32_t n = values[next++];
    // n = 7 inserts key 15 with record number 8, the number that key 14 already carries.
    tree.InsertKey(Key(n * 2 + 1).data(), n + 1);
  }
  ReportFetches(State, Fetches() - fetches, Bench().Table->IndexCacheMisses() - misses);
}

BENCHMARK(BM_PointLookup);
// A fixed count keeps the library from calling the function repeatedly to find one. Each call
// starts the same shuffled order again, so a second would meet odd keys already in the tree.
BENCHMARK(BM_RandomInsert)->Iterations(200'000);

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
