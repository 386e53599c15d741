// Random record reads through a shared table's data cache.
//
// One table of kRecordCount records is made once through the storage core.
// Each case then reads records at random through the cache, with the cache
// warm and holding every record, or cold with the engine's default cache,
// far smaller than the table, so that nearly every read reaches the file.
// With several threads each thread has its own session and so its own shared
// table and cache, all on the one file object of the process.
//
// Figures: the time per read of one thread, and reads per second of all
// threads together (items_per_second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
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
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/field_types.h"

namespace kolvex {
namespace {

constexpr int32_t kRecordCount = 100'000;
constexpr char kTableName[] = "Parts";
// Records appended between two flushes while the table is made.
constexpr int32_t kRecordsPerFlush = 1024;
// Where the integer field's value lies in a record: its flag byte is at 25.
constexpr std::size_t kValueOffset = 26;

enum TCacheSize : int64_t { kColdCache = 0, kWarmCache = 1 };

std::string& DatabaseFolder() {
  static std::string folder;
  return folder;
}

// "Num" (integer) and "Name" (20 characters).
std::vector<TFieldDefinition> PartFields() {
  return {MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 4, 25),
          MakeFieldDefinition(2, "Name", kDataTypeString, 0, 20, 21, 30)};
}

// Appends kRecordCount records, record n holding Num = n, under one table
// write lock, flushing every kRecordsPerFlush records as a cursor's posts
// would.
void FillTable(TDataTable& Table) {
  Table.WriteLockTable();
  for (int32_t n = 1; n <= kRecordCount; ++n) {
    TRecordHold record;
    Table.GetRecord(nullptr, Table.GetNextFreeRecordNumber(), false, kReadNoDirection, record);
    record->SetStatus(kRecordLive);
    record->SetID(Table.GetNextRecordID());
    Table.IncRecordCount();
    record->Buffer()[25] = 1;
    std::memcpy(record->Buffer() + kValueOffset, &n, sizeof n);
    record->SetIsDirty(true);
    record.Release();
    if (n % kRecordsPerFlush == 0) Table.FlushBuffers(true);
  }
  Table.FlushBuffers(true);
  Table.WriteUnlockTable();
}

void MakeDatabase() {
  DatabaseFolder() = bench::TemporaryFolder("kolvex-bench") + "/";

  TDataEngine& engine = GetDataEngine();
  engine.Initialize("kolvex.lck");
  TDataSession& session = *GetDataSessions().StartDataSession();
  TDataDirectory& directory = session.OpenDataDirectory("Bench", DatabaseFolder(), false, false);
  const std::vector<TFieldDefinition> fields = PartFields();
  TDataTable& created = directory.CreateDataTable(kTableName, 0, 1, 0, false, "", "Op amps", 1024,
                                                  512, -1, fields, {}, false, false, false);
  directory.CloseDataTable(created, true, false, false, false);
  TDataTable& table =
      directory.OpenDataTable(kTableName, "", false, false, false, false, false, true);
  FillTable(table);
  directory.CloseDataTable(table, true, false, false, false);
  GetDataSessions().CloseDataSession(&session);
  engine.Reset();
}

// One reading thread's session and its shared table.
struct TReader {
  TDataSession* Session = nullptr;
  TDataTable* Table = nullptr;
};

std::vector<TReader>& Readers() {
  static std::vector<TReader> readers;
  return readers;
}

int32_t ReadValue(TDataTable& Table, int32_t RecordNum) {
  TRecordHold record;
  Table.GetRecord(nullptr, RecordNum, false, kReadNoDirection, record);
  int32_t value = 0;
  std::memcpy(&value, record->Buffer() + kValueOffset, sizeof value);
  return value;
}

// Starts the engine with the case's cache limits and opens one reader per
// thread; a warm cache is filled by reading every record once.
void OpenReaders(const benchmark::State& State) {
  TDataEngine& engine = GetDataEngine();
  static const int32_t defaultBytes = engine.FMaxDataBufferSize;
  static const int32_t defaultCount = engine.FMaxDataBufferCount;
  engine.FMaxDataBufferSize = defaultBytes;
  engine.FMaxDataBufferCount = defaultCount;
  if (State.range(0) == kWarmCache) {
    engine.FMaxDataBufferSize = 256 << 20;
    engine.FMaxDataBufferCount = 2 * kRecordCount;
  }
  engine.Initialize("kolvex.lck");
  for (int thread = 0; thread < State.threads(); ++thread) {
    TReader reader;
    reader.Session = GetDataSessions().StartDataSession();
    TDataDirectory& directory =
        reader.Session->OpenDataDirectory("Bench", DatabaseFolder(), false, false);
    reader.Table =
        &directory.OpenDataTable(kTableName, "", false, false, false, false, false, true);
    if (State.range(0) == kWarmCache)
      for (int32_t n = 1; n <= kRecordCount; ++n) ReadValue(*reader.Table, n);
    Readers().push_back(reader);
  }
}

void CloseReaders(const benchmark::State&) {
  for (const TReader& reader : Readers()) GetDataSessions().CloseDataSession(reader.Session);
  Readers().clear();
  GetDataEngine().Reset();
}

void BM_RandomRecordRead(benchmark::State& State) {
  TDataTable& table = *Readers()[static_cast<std::size_t>(State.thread_index())].Table;
  std::mt19937 random(static_cast<uint32_t>(State.thread_index() + 1));
  std::uniform_int_distribution<int32_t> recordNum(1, kRecordCount);
  for (auto _ : State) {
    const int32_t n = recordNum(random);
    if (ReadValue(table, n) != n) {
      State.SkipWithError("a record read back another value");
      break;
    }
  }
  State.SetItemsProcessed(State.iterations());
  State.SetLabel(State.range(0) == kWarmCache ? "warm cache" : "cold cache");
}

BENCHMARK(BM_RandomRecordRead)
    ->ArgName("warm")
    ->Arg(kWarmCache)
    ->Arg(kColdCache)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime()
    ->Setup(OpenReaders)
    ->Teardown(CloseReaders);

}  // namespace
}  // namespace kolvex

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kolvex::MakeDatabase();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(kolvex::DatabaseFolder());
  return 0;
}
