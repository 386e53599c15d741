// Single-record changes through a shared cursor, each one flush of the
// table: appends with a memo, and modifies that move a unique key and a
// secondary one, on a table with three indexes (one unique) and a memo.
// Each runs with nothing synced (the session's default) and with the
// session's ForceBufferFlush, which syncs every flush to disk.
//
// Figures: the time of one change (items_per_second: changes per second).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {
namespace {

constexpr char kTableName[] = "Parts";
constexpr uint16_t kNum = 1;
constexpr uint16_t kName = 2;
constexpr uint16_t kNotes = 3;
// Records the table holds before a modify case starts.
constexpr int32_t kRecordCount = 2000;
// A memo of a few BLOB blocks.
const std::string kNotesText(700, 'n');

TFieldDefinition Field(uint16_t FieldNum, const char* Name, uint8_t DataType, uint8_t SubType,
                       uint16_t Length) {
  TFieldDefinition field;
  field.FieldNum = FieldNum;
  field.FieldName = Name;
  field.DataType = DataType;
  field.SubType = SubType;
  field.Length = Length;
  return field;
}

TIndexDefinition Index(const char* Name, std::vector<uint16_t> Keys, bool Unique) {
  TIndexDefinition index;
  index.IndexName = Name;
  index.KeyUnique = Unique;
  std::copy(Keys.begin(), Keys.end(), index.KeyFields.begin());
  return index;
}

// A fresh folder with the table, and a shared cursor on it in a session of
// its own, synced or not.
class TChangedTable {
 public:
  explicit TChangedTable(bool Synced) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kolvex-changes-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    FFolder = pattern + "/";
    FSession = GetDataSessions().StartDataSession();
    FSession->SetForceBufferFlush(Synced);
    TDataDirectory& directory = FSession->OpenDataDirectory("Parts", FFolder, false, false);
    std::array<TFieldDefinition, 3> fields = {
        Field(kNum, "Num", kDataTypeInteger, 0, 0), Field(kName, "Name", kDataTypeString, 0, 20),
        Field(kNotes, "Notes", kDataTypeBlob, kSubTypeMemo, 0)};
    std::array<TIndexDefinition, kIndexSlotCount> indexes{};
    indexes[0] = Index("", {kNum}, true);
    indexes[1] = Index("ByName", {kName}, false);
    indexes[2] = Index("ByNameNum", {kName, kNum}, false);
    std::vector<TFieldDefinition*> fieldList;
    for (TFieldDefinition& field : fields) fieldList.push_back(&field);
    std::array<TIndexDefinition*, kIndexSlotCount> indexList{};
    for (int32_t i = 0; i < kIndexSlotCount; ++i) indexList[i] = &indexes[i];
    FCursor = std::make_unique<TDataCursor>(directory);
    FCursor->SetTableName(kTableName);
    FCursor->SetExclusive(true);
    FCursor->CreateTable(0, 1, 0, false, "", "", 4096, 512, -1, nullptr, TCharSet{}, TCharSet{},
                         false, fieldList, 2, indexList, false);
    FCursor->SetExclusive(false);
    FCursor->OpenCursor();
    FRecord.resize(FCursor->RecordSize());
  }
  ~TChangedTable() {
    FCursor.reset();
    GetDataSessions().CloseDataSession(FSession);
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }
  TChangedTable(const TChangedTable&) = delete;
  TChangedTable& operator=(const TChangedTable&) = delete;

  void Append(int32_t Num) {
    FCursor->InitRecord(FRecord.data());
    const std::string name = "part " + std::to_string(Num % 97);
    FCursor->PutField(kNum, FRecord.data(), &Num, false, false);
    FCursor->PutField(kName, FRecord.data(), name.c_str(), false, false);
    int32_t size = 0;
    FCursor->OpenBlob(kNotes, FRecord.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    FCursor->PutBlob(kNotes, FRecord.data(), 0, kNotesText.data(),
                     static_cast<int32_t>(kNotesText.size()), false);
    FCursor->AppendRecord(FRecord.data(), true, true, false, false, false);
    FCursor->CancelAllBlobs(FRecord.data());
  }
  // The current record's Num and Name rewritten.
  void ModifyCurrent(int32_t NewNum) {
    // Locking compares the caller's image with the record's.
    std::memcpy(FRecord.data(), FCursor->CurrentRecord()->Buffer(), FRecord.size());
    FCursor->CheckError(FCursor->GetCurrentRecord(FRecord.data(), true), "");
    const std::string name = "changed " + std::to_string(NewNum % 89);
    FCursor->PutField(kNum, FRecord.data(), &NewNum, false, false);
    FCursor->PutField(kName, FRecord.data(), name.c_str(), false, false);
    FCursor->ModifyRecord(FRecord.data(), true, false, false);
  }
  TDataCursor& Cursor() { return *FCursor; }

 private:
  std::string FFolder;
  TDataSession* FSession = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FRecord;
};

void AppendCase(benchmark::State& State, bool Synced) {
  TChangedTable table(Synced);
  int32_t num = 0;
  for (auto _ : State) table.Append(++num);
  State.SetItemsProcessed(State.iterations());
}

void ModifyCase(benchmark::State& State, bool Synced) {
  TChangedTable table(Synced);
  for (int32_t num = 1; num <= kRecordCount; ++num) table.Append(num);
  table.Cursor().SelectIndex(kPhysicalOrderSlot);
  table.Cursor().SetToRecordNumber(1);
  int32_t record = 0;
  int32_t num = kRecordCount;
  for (auto _ : State) {
    // Record by record in physical order: each gets a new, higher Num.
    State.PauseTiming();
    record = record % kRecordCount + 1;
    if (!table.Cursor().SetToRecordNumber(record)) State.SkipWithError("no record");
    State.ResumeTiming();
    table.ModifyCurrent(++num);
  }
  State.SetItemsProcessed(State.iterations());
}

}  // namespace
}  // namespace kolvex

int main(int argc, char** argv) {
  using namespace kolvex;
  GetDataEngine().Initialize("kolvex.lck");
  for (const bool synced : {false, true}) {
    const std::string suffix = synced ? "/synced" : "/unsynced";
    benchmark::RegisterBenchmark(("shared append" + suffix).c_str(), [synced](
                                                                         benchmark::State& State) {
      AppendCase(State, synced);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("shared modify" + suffix).c_str(), [synced](
                                                                         benchmark::State& State) {
      ModifyCase(State, synced);
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
