// The parts table of the benchmarks, built the same way in Kolvex and in
// SQLite: op-amp-like rows of about 200 bytes, each made from a fixed seed
// and its own number alone, so that any row can be made again without the
// others (a million rows are never held in memory at once).
//
// A row: Num (1, 2, ...; unique), PartNo (40 characters, unique; a family
// of two letters and four digits leads it, so "OP2" starts about one row in
// eighty), Maker, Package (NULL for 2% of the rows), ten numeric parameters
// with realistic spreads (each NULL for about 3% of the rows) and a short
// Memo (NULL for a fifth). The memo is a string column, not a BLOB, so that
// a row stays in its record slot as it does in SQLite's page.
//
// Indexes: the primary one on Num in both (SQLite's rowid); optionally a
// unique one on PartNo ("ByPartNo") and ones on the first parameters
// ("By" + name), built with the table or added later.
//
// Beside it, on demand, the small tables it joins to: Makers and Packages,
// one row for each Maker and Package value of the parts.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/temporary_folder.h"
#include "engine/core/base/data_types.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex::bench {

inline constexpr int32_t kPageSize = 4096;
// Both engines get the same cache memory: SQLite's page cache, and Kolvex's
// data and index caches half each (their defaults hold 32 and 64 KB).
inline constexpr int32_t kCacheBytes = 4 << 20;
inline constexpr char kTableName[] = "Parts";
inline constexpr uint64_t kSeed = 20261212;

// A parameter: its column, its spread and the side a criterion bounds.
struct TParameter {
  const char* Name;
  double Low;
  double High;
  bool LogSpread;  // log-uniform between Low and High, else uniform
  bool AtMost;     // criterion "column <= t", else "column >= t"
  double Step;     // values rounded to multiples of it; 0: continuous
};
inline constexpr std::array<TParameter, 10> kParameters = {{
    {"Vos", 10, 10000, true, true, 0},       // input offset voltage, µV
    {"Gbw", 0.01, 1000, true, false, 0},     // gain-bandwidth product, MHz
    {"Slew", 0.01, 5000, true, false, 0},    // slew rate, V/µs
    {"Supply", 1.8, 36, false, false, 0},    // largest supply voltage, V
    {"Iq", 0.5, 10000, true, true, 0},       // quiescent current per amplifier, µA
    {"Noise", 1, 200, true, true, 0},        // input voltage noise, nV/√Hz
    {"Ib", 0.1, 1e6, true, true, 0},         // input bias current, pA
    {"Cmrr", 60, 140, false, false, 0.5},    // common-mode rejection, dB
    {"Tmax", 70, 150, false, false, 5},      // highest operating temperature, °C
    {"Channels", 1, 4.99, false, false, 1},  // amplifiers per package
}};
inline constexpr int32_t kParameterCount = static_cast<int32_t>(kParameters.size());

// Field numbers (Kolvex) and column positions (SQLite, 0-based: field - 1).
inline constexpr int32_t kNumField = 1;
inline constexpr int32_t kPartNoField = 2;
inline constexpr int32_t kMakerField = 3;
inline constexpr int32_t kPackageField = 4;
inline constexpr int32_t kFirstParameterField = 5;
inline constexpr int32_t kMemoField = kFirstParameterField + kParameterCount;
// Characters of the string columns.
inline constexpr int32_t kPartNoLength = 40;
inline constexpr int32_t kMakerLength = 16;
inline constexpr int32_t kPackageLength = 10;
inline constexpr int32_t kMemoLength = 32;

struct TRow {
  int32_t Num = 0;
  std::string PartNo;
  std::string Maker;
  std::optional<std::string> Package;
  std::array<std::optional<double>, kParameters.size()> Values;
  std::optional<std::string> Memo;

  bool operator==(const TRow&) const = default;
};

// SplitMix64: a full-period 64-bit generator that is cheap to seed, so that
// every row has a source of its own.
class TRowRandom {
 public:
  explicit TRowRandom(uint64_t Seed) : FState(Seed) {}
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  uint32_t Below(uint32_t Bound) { return static_cast<uint32_t>(Next() % Bound); }

 private:
  uint64_t FState;
};

// The value at Share (0..1) of a parameter's spread.
inline double ValueAt(const TParameter& P, double Share) {
  const double value =
      P.LogSpread ? std::exp(std::log(P.Low) + (std::log(P.High) - std::log(P.Low)) * Share)
                  : P.Low + (P.High - P.Low) * Share;
  return P.Step > 0 ? std::floor(value / P.Step) * P.Step : value;
}

inline constexpr std::array<const char*, 8> kFamilies = {"OP", "AD", "LT", "TL",
                                                         "LM", "MC", "NE", "TS"};
inline constexpr std::array<const char*, 8> kMakers = {
    "Arvel Micro", "Brennick", "Calder Semi", "Dunmore", "Estrel", "Fairlow", "Gantry", "Hollis"};
inline constexpr std::array<const char*, 8> kPackages = {
    "SOIC-8", "SOT-23-5", "MSOP-8", "DIP-8", "TSSOP-14", "QFN-16", "SC70-5", "WLCSP-6"};
inline constexpr std::array<const char*, 8> kMemoWords = {
    "low noise",  "rail-to-rail", "precision",    "low power",
    "high speed", "zero drift",   "EMI hardened", "automotive"};

// The small tables that parts join to, one row per maker and per package:
// Makers (Id, Name, Country) and Packages (Id, Name, Pins, Mount). Their
// Name is what Parts.Maker and Parts.Package hold, and the join column:
// both engines index it (unique), as Id is their primary key.
inline constexpr std::array<const char*, kMakers.size()> kMakerCountries = {"US", "DE", "US", "GB",
                                                                            "JP", "US", "DE", "JP"};
inline constexpr std::array<int32_t, kPackages.size()> kPackagePins = {8, 5, 8, 8, 14, 16, 5, 6};
inline constexpr std::array<const char*, kPackages.size()> kPackageMounts = {
    "SMD", "SMD", "SMD", "THT", "SMD", "SMD", "SMD", "SMD"};

// A column of a small table: an integer, or a string of Length characters.
struct TLookupColumn {
  const char* Name;
  int32_t Length;  // 0: an integer
};
// A small table: its first column is Id (the primary key), its second Name
// (indexed as "ByName"); each row holds its values as text.
struct TLookupTable {
  const char* Name;
  std::vector<TLookupColumn> Columns;
  std::vector<std::vector<std::string>> Rows;
};
inline constexpr char kLookupIndexName[] = "ByName";

inline TLookupTable MakersTable() {
  TLookupTable table{"Makers", {{"Id", 0}, {"Name", kMakerLength}, {"Country", 2}}, {}};
  for (std::size_t m = 0; m < kMakers.size(); ++m)
    table.Rows.push_back({std::to_string(m + 1), kMakers[m], kMakerCountries[m]});
  return table;
}

inline TLookupTable PackagesTable() {
  TLookupTable table{
      "Packages", {{"Id", 0}, {"Name", kPackageLength}, {"Pins", 0}, {"Mount", 3}}, {}};
  for (std::size_t p = 0; p < kPackages.size(); ++p)
    table.Rows.push_back(
        {std::to_string(p + 1), kPackages[p], std::to_string(kPackagePins[p]), kPackageMounts[p]});
  return table;
}

// Row Num (1-based) of the table; the same for the same Num on every run.
inline TRow MakeRow(int32_t Num) {
  TRowRandom random(kSeed ^ (static_cast<uint64_t>(Num) * 0xD1B54A32D192ED03ULL));
  TRow row;
  row.Num = Num;
  // Family, four digits, grade, package code, then a code unique to the row
  // (Num times an odd constant, a bijection modulo 2^28) and reel suffixes
  // that pad it to 40 characters.
  char partNo[64];
  std::snprintf(partNo, sizeof partNo, "%s%04u%c%c-%07X-REEL%u-LF-T%03u-R%08u",
                kFamilies[random.Below(kFamilies.size())], random.Below(10000),
                static_cast<char>('A' + random.Below(3)), static_cast<char>('D' + random.Below(20)),
                (static_cast<uint32_t>(Num) * 0x9E3779B1U) & 0x0FFFFFFFU, random.Below(10),
                random.Below(1000), random.Below(100000000));
  row.PartNo.assign(partNo, kPartNoLength);
  row.Maker = kMakers[random.Below(kMakers.size())];
  if (random.Below(100) >= 2) row.Package = kPackages[random.Below(kPackages.size())];
  for (std::size_t p = 0; p < kParameters.size(); ++p)
    if (random.Below(100) >= 3) row.Values[p] = ValueAt(kParameters[p], random.Unit());
  if (random.Below(5) != 0) {
    std::string memo = kMemoWords[random.Below(kMemoWords.size())];
    memo += ", ";
    memo += kMemoWords[random.Below(kMemoWords.size())];
    row.Memo = memo;
  }
  return row;
}

// Rows First .. First + Count - 1.
inline std::vector<TRow> MakeRows(int32_t First, int32_t Count) {
  std::vector<TRow> rows;
  rows.reserve(Count);
  for (int32_t i = 0; i < Count; ++i) rows.push_back(MakeRow(First + i));
  return rows;
}

// Loads rows 1 .. Count into Table in slices, so that memory stays small.
template <typename TTable>
void LoadRows(TTable& Table, int32_t Count) {
  constexpr int32_t kSlice = 10'000;
  for (int32_t first = 1; first <= Count; first += kSlice)
    Table.Append(MakeRows(first, std::min(kSlice, Count - first + 1)));
}

// The secondary indexes a table is made with.
struct TIndexes {
  bool PartNo = false;     // the unique index ByPartNo
  int32_t Parameters = 0;  // indexes on the first that many parameters
};

inline std::string ParameterIndexName(int32_t P) {
  return std::string("By") + kParameters[P].Name;
}

// Where an engine's files live: by default a fresh temporary folder,
// removed with the table; or the caller's folder, kept, holding the table
// made by an earlier process (Existing: opened, not made) or empty.
struct TPartsFolder {
  std::string Path;
  bool Existing = false;
};

// The table in a database folder of its own, and a cursor on it (exclusive
// or shared) in the primary order.
class TKolvexParts {
 public:
  TKolvexParts(TIndexes Indexes, bool Exclusive, const TPartsFolder& Folder = {})
      : FFolder((Folder.Path.empty() ? TemporaryFolder("kolvex-bench") : Folder.Path) + "/"),
        FKeepFolder(!Folder.Path.empty()) {
    GetDataEngine().Initialize("kolvex.lck");
    GetDataEngine().FMaxDataBufferSize = kCacheBytes / 2;
    GetDataEngine().FMaxIndexBufferSize = kCacheBytes / 2;
    FSession = GetDataSessions().StartDataSession();
    FDirectory = &FSession->OpenDataDirectory("Bench", FFolder, false, false);
    if (!Folder.Existing) CreateTable(Indexes);
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->SetTableName(kTableName);
    FCursor->SetExclusive(Exclusive);
    FCursor->OpenCursor();
  }
  ~TKolvexParts() {
    FCursor.reset();
    GetDataSessions().CloseDataSession(FSession);
    if (!FKeepFolder) std::filesystem::remove_all(FFolder);
  }
  TKolvexParts(const TKolvexParts&) = delete;
  TKolvexParts& operator=(const TKolvexParts&) = delete;

  TDataCursor& Cursor() { return *FCursor; }
  TDataDirectory& Directory() { return *FDirectory; }
  // Opens the cursor anew when it is not open in that mode; its range,
  // filters and index are then the table's defaults.
  void SetExclusive(bool Exclusive) {
    if (FCursor->Exclusive() == Exclusive) return;
    FCursor->CloseCursor();
    FCursor->SetExclusive(Exclusive);
    FCursor->OpenCursor();
  }

  static TIndexDefinition PartNoIndex() {
    TIndexDefinition index;
    index.IndexName = "ByPartNo";
    index.KeySize = 1 + kPartNoLength + 1;
    index.KeyUnique = true;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = kPartNoField;
    return index;
  }
  static TIndexDefinition ParameterIndex(int32_t P) {
    TIndexDefinition index;
    index.IndexName = ParameterIndexName(P);
    index.KeySize = 1 + 8 + kRecordIDKeySize;
    index.KeyFieldCount = 1;
    index.KeyFields[0] = static_cast<uint16_t>(kFirstParameterField + P);
    return index;
  }
  // Creates the small table with its rows and its index on Name.
  void AddLookupTable(const TLookupTable& Table) {
    std::vector<TFieldDefinition> fields;
    for (const TLookupColumn& column : Table.Columns) {
      if (column.Length == 0)
        AddField(fields, column.Name, kDataTypeInteger, 0, 4);
      else
        AddStringField(fields, column.Name, column.Length);
    }
    TIndexDefinition byName;
    byName.IndexName = kLookupIndexName;
    byName.KeySize = static_cast<uint16_t>(1 + Table.Columns[1].Length + 1);
    byName.KeyUnique = true;
    byName.KeyFieldCount = 1;
    byName.KeyFields[0] = 2;
    CreateTable(Table.Name, fields, {PrimaryIndex(), byName});

    TDataCursor cursor(*FDirectory);
    cursor.SetTableName(Table.Name);
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> record(cursor.RecordSize());
    for (const std::vector<std::string>& row : Table.Rows) {
      cursor.InitRecord(record.data());
      for (std::size_t c = 0; c < row.size(); ++c) {
        const uint16_t field = static_cast<uint16_t>(c + 1);
        if (Table.Columns[c].Length == 0) {
          const int32_t value = std::stoi(row[c]);
          cursor.PutField(field, record.data(), &value, false, false);
        } else {
          cursor.PutField(field, record.data(), row[c].c_str(), false, false);
        }
      }
      cursor.AppendRecord(record.data(), true, true, false, false, false);
    }
  }

  // Adds the indexes to the loaded table (the cursor must be exclusive).
  void AddIndexes(TIndexes Indexes) {
    for (const TIndexDefinition& index : SecondaryIndexes(Indexes))
      FCursor->AddSecondaryIndex(index, false);
  }
  // Writes every changed block, as a table opened afresh would have it: an
  // exclusive cursor otherwise keeps its changes in the caches.
  void Flush() { FCursor->FlushBuffers(true, false, true, true, false); }

  // Appends the rows through the cursor, one AppendRecord each, keeping the
  // cursor's record count in step (without it the current order shows
  // none of the new records until the cursor is refreshed).
  void Append(const std::vector<TRow>& Rows) {
    for (const TRow& row : Rows) Append(row);
  }
  void Append(const TRow& Row) {
    FAppended.resize(FCursor->RecordSize());
    FCursor->InitRecord(FAppended.data());
    PutRow(Row, FAppended.data());
    FCursor->AppendRecord(FAppended.data(), /*RefreshFilter=*/true, /*SetRecordHash=*/true,
                          /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false,
                          /*CopyRecordNo=*/false);
  }

  // The row held in the record image.
  TRow GetRow(const uint8_t* Record) const {
    TRow row;
    bool blank = false;
    FCursor->GetField(kNumField, Record, &row.Num, blank);
    row.PartNo = *GetString(kPartNoField, Record);
    row.Maker = *GetString(kMakerField, Record);
    row.Package = GetString(kPackageField, Record);
    for (int32_t p = 0; p < kParameterCount; ++p) row.Values[p] = GetParameter(p, Record);
    row.Memo = GetString(kMemoField, Record);
    return row;
  }
  std::optional<double> GetParameter(int32_t P, const uint8_t* Record) const {
    double value = 0;
    bool blank = false;
    FCursor->GetField(kFirstParameterField + P, Record, &value, blank);
    return blank ? std::nullopt : std::optional<double>(value);
  }
  std::optional<std::string> GetString(int32_t Field, const uint8_t* Record) const {
    char text[kPartNoLength + 2] = {};
    bool blank = false;
    FCursor->GetField(Field, Record, text, blank);
    return blank ? std::nullopt : std::optional<std::string>(text);
  }

 private:
  static std::vector<TIndexDefinition> SecondaryIndexes(TIndexes Indexes) {
    std::vector<TIndexDefinition> indexes;
    if (Indexes.PartNo) indexes.push_back(PartNoIndex());
    for (int32_t p = 0; p < Indexes.Parameters; ++p) indexes.push_back(ParameterIndex(p));
    return indexes;
  }

  void PutRow(const TRow& Row, uint8_t* Record) {
    FCursor->PutField(kNumField, Record, &Row.Num, false, false);
    FCursor->PutField(kPartNoField, Record, Row.PartNo.c_str(), false, false);
    FCursor->PutField(kMakerField, Record, Row.Maker.c_str(), false, false);
    if (Row.Package) FCursor->PutField(kPackageField, Record, Row.Package->c_str(), false, false);
    for (int32_t p = 0; p < kParameterCount; ++p)
      if (Row.Values[p])
        FCursor->PutField(kFirstParameterField + p, Record, &*Row.Values[p], false, false);
    if (Row.Memo) FCursor->PutField(kMemoField, Record, Row.Memo->c_str(), false, false);
  }

  // The record image starts with a 25-byte header; each field takes its
  // null flag byte and its value (a string its characters and a zero).
  static void AddField(std::vector<TFieldDefinition>& Fields, const std::string& Name, uint8_t Type,
                       uint16_t Length, uint16_t DataSize) {
    const uint16_t offset =
        Fields.empty() ? 25
                       : static_cast<uint16_t>(Fields.back().Offset + 1 + Fields.back().DataSize);
    Fields.push_back(MakeFieldDefinition(static_cast<uint16_t>(Fields.size() + 1), Name, Type, 0,
                                         Length, DataSize, offset));
  }
  static void AddStringField(std::vector<TFieldDefinition>& Fields, const std::string& Name,
                             int32_t Length) {
    AddField(Fields, Name, kDataTypeString, static_cast<uint16_t>(Length),
             static_cast<uint16_t>(Length + 1));
  }
  // The primary index on the first field, an integer.
  static TIndexDefinition PrimaryIndex() {
    TIndexDefinition primary;
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    return primary;
  }
  void CreateTable(const std::string& Name, const std::vector<TFieldDefinition>& Fields,
                   const std::vector<TIndexDefinition>& Indexes) {
    TDataTable& created = FDirectory->CreateDataTable(Name, 0, 1, 0, false, "", "", kPageSize, 512,
                                                      -1, Fields, Indexes, false, false, false);
    FDirectory->CloseDataTable(created, true, false, false, false);
  }

  void CreateTable(TIndexes Indexes) {
    std::vector<TFieldDefinition> fields;
    AddField(fields, "Num", kDataTypeInteger, 0, 4);
    AddStringField(fields, "PartNo", kPartNoLength);
    AddStringField(fields, "Maker", kMakerLength);
    AddStringField(fields, "Package", kPackageLength);
    for (const TParameter& p : kParameters) AddField(fields, p.Name, kDataTypeFloat, 0, 8);
    AddStringField(fields, "Memo", kMemoLength);
    std::vector<TIndexDefinition> indexes = {PrimaryIndex()};
    for (const TIndexDefinition& index : SecondaryIndexes(Indexes)) indexes.push_back(index);
    CreateTable(kTableName, fields, indexes);
  }

  std::string FFolder;
  bool FKeepFolder = false;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FAppended;  // Append's record image
};

// The same table in an SQLite database file of its own. LIKE compares case
// sensitively, as the Kolvex filter does, which lets SQLite answer a prefix
// LIKE from ByPartNo.
//
// The journal is a write-ahead log with synchronous=NORMAL: a commit
// writes, and only checkpoints wait for the disk. Kolvex never waits for
// the disk unless asked; a rollback journal synced at every commit would
// time the disk, not the engine.
class TSqliteParts {
 public:
  explicit TSqliteParts(TIndexes Indexes, const TPartsFolder& Folder = {})
      : FFolder(Folder.Path.empty() ? TemporaryFolder("sqlite-bench") : Folder.Path),
        FKeepFolder(!Folder.Path.empty()) {
    Check(sqlite3_open((FFolder + "/parts.db").c_str(), &FDb));
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    Execute("PRAGMA cache_size = -" + std::to_string(kCacheBytes / 1024));
    Execute("PRAGMA case_sensitive_like = ON");
    if (Folder.Existing) return;
    std::string columns = "Num INTEGER PRIMARY KEY, PartNo TEXT, Maker TEXT, Package TEXT";
    for (const TParameter& p : kParameters) columns += std::string(", ") + p.Name + " REAL";
    Execute("CREATE TABLE Parts (" + columns + ", Memo TEXT)");
    AddIndexes(Indexes);
  }
  ~TSqliteParts() {
    sqlite3_finalize(FInsert);
    sqlite3_close(FDb);
    if (!FKeepFolder) std::filesystem::remove_all(FFolder);
  }
  TSqliteParts(const TSqliteParts&) = delete;
  TSqliteParts& operator=(const TSqliteParts&) = delete;

  sqlite3* Db() { return FDb; }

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
  // Steps a statement that must give a row (true) or end (false).
  bool Step(sqlite3_stmt* Statement) {
    const int result = sqlite3_step(Statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw std::runtime_error(sqlite3_errmsg(FDb));
  }

  static std::string ParameterIndexSql(int32_t P) {
    return "CREATE INDEX " + ParameterIndexName(P) + " ON Parts (" + kParameters[P].Name + ")";
  }
  // Creates the small table with its rows and its index on Name.
  void AddLookupTable(const TLookupTable& Table) {
    std::string columns;
    for (const TLookupColumn& column : Table.Columns)
      columns += std::string(columns.empty() ? "" : ", ") + column.Name +
                 (column.Length == 0 ? " INTEGER" : " TEXT") +
                 (columns.empty() ? " PRIMARY KEY" : "");
    const std::string name = Table.Name;
    Execute("CREATE TABLE " + name + " (" + columns + ")");
    Execute("CREATE UNIQUE INDEX " + name + kLookupIndexName + " ON " + name + " (Name)");
    std::string sql = "INSERT INTO " + name + " VALUES (?";
    for (std::size_t c = 1; c < Table.Columns.size(); ++c) sql += ", ?";
    sqlite3_stmt* insert = Prepare(sql + ")");
    for (const std::vector<std::string>& row : Table.Rows) {
      for (std::size_t c = 0; c < row.size(); ++c) {
        const int column = static_cast<int>(c + 1);
        if (Table.Columns[c].Length == 0)
          sqlite3_bind_int(insert, column, std::stoi(row[c]));
        else
          BindText(insert, column, row[c]);
      }
      Step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }

  void AddIndexes(TIndexes Indexes) {
    if (Indexes.PartNo) Execute("CREATE UNIQUE INDEX ByPartNo ON Parts (PartNo)");
    for (int32_t p = 0; p < Indexes.Parameters; ++p) Execute(ParameterIndexSql(p));
  }

  // Inserts the rows in one transaction.
  void Append(const std::vector<TRow>& Rows) {
    Execute("BEGIN");
    for (const TRow& row : Rows) Insert(row);
    Execute("COMMIT");
  }
  // Inserts one row, in its own transaction unless one is open, through a
  // statement prepared on first use and kept.
  void Insert(const TRow& Row) {
    if (FInsert == nullptr) {
      std::string sql = "INSERT INTO Parts VALUES (?";
      for (int32_t column = 1; column < kMemoField; ++column) sql += ", ?";
      FInsert = Prepare(sql + ")");
    }
    sqlite3_bind_int(FInsert, kNumField, Row.Num);
    BindText(FInsert, kPartNoField, Row.PartNo);
    BindText(FInsert, kMakerField, Row.Maker);
    BindText(FInsert, kPackageField, Row.Package);
    for (int32_t p = 0; p < kParameterCount; ++p) {
      if (Row.Values[p])
        sqlite3_bind_double(FInsert, kFirstParameterField + p, *Row.Values[p]);
      else
        sqlite3_bind_null(FInsert, kFirstParameterField + p);
    }
    BindText(FInsert, kMemoField, Row.Memo);
    Step(FInsert);
    sqlite3_reset(FInsert);
  }

  // The row a statement's current result holds, its columns in table order.
  static TRow GetRow(sqlite3_stmt* Statement) {
    TRow row;
    row.Num = sqlite3_column_int(Statement, kNumField - 1);
    row.PartNo = *GetText(Statement, kPartNoField - 1);
    row.Maker = *GetText(Statement, kMakerField - 1);
    row.Package = GetText(Statement, kPackageField - 1);
    for (int32_t p = 0; p < kParameterCount; ++p)
      if (sqlite3_column_type(Statement, kFirstParameterField + p - 1) != SQLITE_NULL)
        row.Values[p] = sqlite3_column_double(Statement, kFirstParameterField + p - 1);
    row.Memo = GetText(Statement, kMemoField - 1);
    return row;
  }

 private:
  // The text stays bound until the statement is reset: the caller's string
  // outlives the step.
  static void BindText(sqlite3_stmt* Statement, int Column, const std::string& Text) {
    sqlite3_bind_text(Statement, Column, Text.c_str(), static_cast<int>(Text.size()),
                      SQLITE_STATIC);
  }
  static void BindText(sqlite3_stmt* Statement, int Column,
                       const std::optional<std::string>& Text) {
    if (Text)
      BindText(Statement, Column, *Text);
    else
      sqlite3_bind_null(Statement, Column);
  }
  static std::optional<std::string> GetText(sqlite3_stmt* Statement, int Column) {
    const unsigned char* text = sqlite3_column_text(Statement, Column);
    if (text == nullptr) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text));
  }

  std::string FFolder;
  bool FKeepFolder = false;
  sqlite3* FDb = nullptr;
  sqlite3_stmt* FInsert = nullptr;  // Insert's statement
};

}  // namespace kolvex::bench
