// Single-record changes through a shared cursor against SQLite's rollback
// journal, each change one flush (Kolvex) or one commit (SQLite): appends
// with a memo, and modifies that move a unique key and a secondary one, on
// a table with three indexes (one unique) and a memo.
//
// Kolvex writes every flush of a shared table through its rollback journal;
// SQLite runs with journal_mode=DELETE, its rollback journal, at the same
// syncing: Kolvex unsynced (the session's default) against
// synchronous=OFF, and Kolvex synced (the session's ForceBufferFlush, which
// syncs every flush to disk) against synchronous=FULL.
//
// The contenders take turns batch by batch (bench/interleaved_runs.h); both
// must hold the same rows after every batch. Figures: the time of one
// change, median (min-max) of the batches, and the ratio Kolvex / SQLite of
// the medians.
//
// Settings, from the environment:
//   KOLVEX_BENCH_REPETITIONS  batches per contender and figure (default 7)
//   KOLVEX_BENCH_CHANGES      changes per batch (default 200)
// The tables lie in a new folder in the current directory (a disk, where
// syncing is what it costs), removed at the end.
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/interleaved_runs.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex::bench {
namespace {

constexpr char kTableName[] = "Parts";
constexpr uint16_t kNum = 1;
constexpr uint16_t kName = 2;
constexpr uint16_t kNotes = 3;
// Records each table holds before the modifies start.
constexpr int32_t kRecordCount = 2000;
// A memo of a few BLOB blocks.
const std::string kNotesText(700, 'n');

// A record's Name, from its Num: a few dozen distinct names, so that the
// secondary indexes hold many equal keys.
std::string NameOf(int32_t Num) {
  return "part " + std::to_string(Num % 97);
}

int32_t Setting(const char* Name, int32_t Default) {
  const char* value = std::getenv(Name);
  return value == nullptr ? Default : std::max(1, std::atoi(value));
}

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

// The table in Folder, and a shared cursor on it in a session of its own,
// synced or not.
class TKolvexChanges {
 public:
  TKolvexChanges(const std::string& Folder, bool Synced) {
    FSession = GetDataSessions().StartDataSession();
    FSession->SetForceBufferFlush(Synced);
    TDataDirectory& directory = FSession->OpenDataDirectory("Parts", Folder, false, false);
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
    // Modifies find their record by its number, as SQLite finds its row.
    FCursor->SelectIndex(kPhysicalOrderSlot);
    FRecord.resize(FCursor->RecordSize());
  }
  ~TKolvexChanges() {
    FCursor.reset();
    GetDataSessions().CloseDataSession(FSession);
  }
  TKolvexChanges(const TKolvexChanges&) = delete;
  TKolvexChanges& operator=(const TKolvexChanges&) = delete;

  void Append(int32_t Num) {
    FCursor->InitRecord(FRecord.data());
    const std::string name = NameOf(Num);
    FCursor->PutField(kNum, FRecord.data(), &Num, false, false);
    FCursor->PutField(kName, FRecord.data(), name.c_str(), false, false);
    int32_t size = 0;
    FCursor->OpenBlob(kNotes, FRecord.data(), TDataCursor::kBlobOpenWrite, false, false, size);
    FCursor->PutBlob(kNotes, FRecord.data(), 0, kNotesText.data(),
                     static_cast<int32_t>(kNotesText.size()), false);
    FCursor->AppendRecord(FRecord.data(), true, true, false, false, false);
    FCursor->CancelAllBlobs(FRecord.data());
  }
  // Record number Record (1-based, in physical order) gets NewNum and its name.
  void Modify(int32_t Record, int32_t NewNum) {
    if (!FCursor->SetToRecordNumber(Record)) throw std::runtime_error("Kolvex: no such record");
    // Locking compares the caller's image with the record's.
    std::memcpy(FRecord.data(), FCursor->CurrentRecord()->Buffer(), FRecord.size());
    FCursor->CheckError(FCursor->GetCurrentRecord(FRecord.data(), true), "");
    const std::string name = NameOf(NewNum);
    FCursor->PutField(kNum, FRecord.data(), &NewNum, false, false);
    FCursor->PutField(kName, FRecord.data(), name.c_str(), false, false);
    FCursor->ModifyRecord(FRecord.data(), true, false, false);
  }
  // The sum of every record's Num, and their count.
  TAnswer Contents() {
    TAnswer sums;
    FCursor->SetToBegin();
    while (FCursor->GetNextRecord(FRecord.data()) != KOLVEX_EOF) {
      int32_t num = 0;
      bool blank = false;
      FCursor->GetField(kNum, FRecord.data(), &num, blank);
      sums.First += num;
      sums.Second += 1;
    }
    return sums;
  }

 private:
  TDataSession* FSession = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FRecord;
};

// The same table in an SQLite database of its own: Num under a unique index
// beside the row id, as Kolvex's primary index stands beside the record
// number, and the two indexes on Name.
class TSqliteChanges {
 public:
  TSqliteChanges(const std::string& Folder, bool Synced) {
    Check(sqlite3_open((Folder + "/parts.db").c_str(), &FDb));
    Execute("PRAGMA journal_mode = DELETE");
    Execute(Synced ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
    Execute("CREATE TABLE Parts (Num INTEGER NOT NULL, Name TEXT, Notes TEXT)");
    Execute("CREATE UNIQUE INDEX ByNum ON Parts (Num)");
    Execute("CREATE INDEX ByName ON Parts (Name)");
    Execute("CREATE INDEX ByNameNum ON Parts (Name, Num)");
    FInsert = Prepare("INSERT INTO Parts (Num, Name, Notes) VALUES (?, ?, ?)");
    FUpdate = Prepare("UPDATE Parts SET Num = ?, Name = ? WHERE rowid = ?");
    FContents = Prepare("SELECT TOTAL(Num), COUNT(*) FROM Parts");
  }
  ~TSqliteChanges() {
    for (sqlite3_stmt* statement : {FInsert, FUpdate, FContents}) sqlite3_finalize(statement);
    sqlite3_close(FDb);
  }
  TSqliteChanges(const TSqliteChanges&) = delete;
  TSqliteChanges& operator=(const TSqliteChanges&) = delete;

  void Append(int32_t Num) {
    const std::string name = NameOf(Num);
    sqlite3_bind_int(FInsert, 1, Num);
    sqlite3_bind_text(FInsert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(FInsert, 3, kNotesText.c_str(), static_cast<int>(kNotesText.size()),
                      SQLITE_STATIC);
    Run(FInsert);
  }
  void Modify(int32_t Record, int32_t NewNum) {
    const std::string name = NameOf(NewNum);
    sqlite3_bind_int(FUpdate, 1, NewNum);
    sqlite3_bind_text(FUpdate, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(FUpdate, 3, Record);
    Run(FUpdate);
    if (sqlite3_changes(FDb) != 1) throw std::runtime_error("SQLite: no such record");
  }
  TAnswer Contents() {
    if (sqlite3_step(FContents) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(FDb));
    const TAnswer sums{sqlite3_column_double(FContents, 0), sqlite3_column_double(FContents, 1)};
    sqlite3_reset(FContents);
    return sums;
  }

 private:
  void Check(int Result) {
    if (Result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  void Execute(const std::string& Sql) {
    Check(sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr));
  }
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr));
    return statement;
  }
  // Steps a statement that gives no row, each step its own commit.
  void Run(sqlite3_stmt* Statement) {
    if (sqlite3_step(Statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
    sqlite3_reset(Statement);
  }

  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;
  sqlite3_stmt* FUpdate = nullptr;
  sqlite3_stmt* FContents = nullptr;
};

// A new folder in the current directory, removed with this object.
class TBenchFolder {
 public:
  TBenchFolder() {
    std::string pattern = (std::filesystem::current_path() / "kolvex-changes-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no folder for the tables");
    FPath = pattern;
    std::filesystem::create_directory(FPath / "kolvex");
    std::filesystem::create_directory(FPath / "sqlite");
  }
  ~TBenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TBenchFolder(const TBenchFolder&) = delete;
  TBenchFolder& operator=(const TBenchFolder&) = delete;

  std::string Kolvex() const { return (FPath / "kolvex").string() + "/"; }
  std::string Sqlite() const { return (FPath / "sqlite").string(); }

 private:
  std::filesystem::path FPath;
};

// Both engines' tables, filled alike, and what one batch of changes does
// to them.
struct TChangedTables {
  TChangedTables(const TBenchFolder& Folder, bool Synced)
      : Kolvex(Folder.Kolvex(), Synced), Sqlite(Folder.Sqlite(), Synced) {}

  TKolvexChanges Kolvex;
  TSqliteChanges Sqlite;
};

enum class TChange { Append, Modify };

// Num values given out so far: every change writes a new one, the same in
// both engines, as both take the same steps.
struct TNumbers {
  int32_t Base = 0;  // the last Num before this repetition's steps
  int32_t Of(int32_t Step) const { return Base + 1 + Step; }
};

template <typename TEngine>
TContender Contender(const char* Name, TEngine& Engine, TChange Change, const TNumbers& Numbers) {
  TContender contender;
  contender.Name = Name;
  contender.Parts = {[&Engine, Change, &Numbers](int32_t Step) {
    const int32_t num = Numbers.Of(Step);
    if (Change == TChange::Append)
      Engine.Append(num);
    else
      Engine.Modify((num - 1) % kRecordCount + 1, num);
    return TAnswer{static_cast<double>(num), 0};
  }};
  return contender;
}

void Print(const std::string& Figure, const std::vector<double>& Kolvex,
           const std::vector<double>& Sqlite) {
  const auto text = [](const std::vector<double>& Samples) {
    const TSummary summary = Summarize(Samples);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%7.1f us (%.1f-%.1f)", summary.Median * 1e6,
                  summary.Min * 1e6, summary.Max * 1e6);
    return std::string(buffer);
  };
  std::printf("%-34s Kolvex %-26s SQLite %-26s ratio %.3g\n", Figure.c_str(), text(Kolvex).c_str(),
              text(Sqlite).c_str(), Summarize(Kolvex).Median / Summarize(Sqlite).Median);
  std::fflush(stdout);
}

void Measure(TChange Change, bool Synced, const TBatchShape& Shape) {
  TBenchFolder folder;
  TChangedTables tables(folder, Synced);
  TNumbers numbers;
  if (Change == TChange::Modify) {
    for (int32_t num = 1; num <= kRecordCount; ++num) {
      tables.Kolvex.Append(num);
      tables.Sqlite.Append(num);
    }
    numbers.Base = kRecordCount;
  }
  std::vector<TContender> contenders = {
      Contender("Kolvex", tables.Kolvex, Change, numbers),
      Contender("SQLite", tables.Sqlite, Change, numbers)};
  // Both hold the same rows: at the start of a repetition, once every
  // contender ran its batch of the last one, and at the end.
  const auto checkSame = [&tables] {
    const TAnswer kolvex = tables.Kolvex.Contents();
    const TAnswer sqlite = tables.Sqlite.Contents();
    if (!(kolvex == sqlite))
      throw TDisagreement("the tables differ: Kolvex holds " + kolvex.Text() +
                          " (sum of Num, rows), SQLite " + sqlite.Text());
  };
  const int32_t steps = Shape.WarmUpSteps + Shape.TimedSteps;
  const TSamples samples = RunInterleaved(
      contenders, Shape,
      [&](int32_t Repetition) {
        if (Repetition > 0) numbers.Base += steps;
        checkSame();
      },
      [&](int32_t Step) { return "Num " + std::to_string(numbers.Of(Step)); });
  checkSame();
  const std::string figure = std::string(Change == TChange::Append ? "append" : "modify") +
                             (Synced ? ", synced" : ", unsynced");
  Print(figure, samples[0][0], samples[1][0]);
}

int Run() {
  TBatchShape shape;
  shape.WarmUpSteps = 5;
  shape.TimedSteps = Setting("KOLVEX_BENCH_CHANGES", 200);
  shape.Repetitions = Setting("KOLVEX_BENCH_REPETITIONS", 7);
  GetDataEngine().Initialize("kolvex.lck");
  std::printf("-- one change per flush or commit; SQLite: journal_mode=DELETE, synchronous OFF "
              "(unsynced) or FULL (synced)\n");
  for (const bool synced : {false, true})
    for (const TChange change : {TChange::Append, TChange::Modify}) Measure(change, synced, shape);
  return 0;
}

}  // namespace
}  // namespace kolvex::bench

int main() {
  try {
    return kolvex::bench::Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "shared_record_changes: %s\n", error.what());
    return 1;
  }
}
