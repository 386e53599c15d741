// The parts table of the benchmarks, built the same way in Kolvex and in
// SQLite: op-amp-like rows from a fixed seed, Num unique and five numeric
// parameters with realistic spreads, each NULL for about 3% of the rows,
// with a chosen number of the parameters indexed.
#pragma once

#include <sqlite3.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <cstdint>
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
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex::bench {

inline constexpr int32_t kPageSize = 4096;
// Both engines get the same cache memory: SQLite's page cache, and Kolvex's
// data and index caches half each (their defaults hold 32 and 64 KB).
inline constexpr int32_t kCacheBytes = 4 << 20;
inline constexpr char kTableName[] = "Parts";

// A parameter: its column, its spread and the side a criterion bounds.
struct TParameter {
  const char* Name;
  double Low;
  double High;
  bool LogSpread;  // log-uniform between Low and High, else uniform
  bool AtMost;     // criterion "column <= t", else "column >= t"
};
inline constexpr std::array<TParameter, 5> kParameters = {{
    {"Vos", 10, 10000, true, true},     // input offset voltage, µV
    {"Gbw", 0.01, 1000, true, false},   // gain-bandwidth product, MHz
    {"Slew", 0.01, 5000, true, false},  // slew rate, V/µs
    {"Supply", 1.8, 36, false, false},  // largest supply voltage, V
    {"Iq", 0.5, 10000, true, true},     // quiescent current per amplifier, µA
}};
inline constexpr int32_t kParameterCount = static_cast<int32_t>(kParameters.size());

struct TRow {
  int32_t Num;
  std::array<std::optional<double>, kParameters.size()> Values;
};

// The value at Share (0..1) of a parameter's spread.
inline double ValueAt(const TParameter& P, double Share) {
  if (!P.LogSpread) return P.Low + (P.High - P.Low) * Share;
  return std::exp(std::log(P.Low) + (std::log(P.High) - std::log(P.Low)) * Share);
}

inline std::vector<TRow> MakeRows(int32_t Count) {
  std::mt19937_64 random(20261212);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<TRow> rows(Count);
  for (int32_t i = 0; i < Count; ++i) {
    rows[i].Num = i + 1;
    for (std::size_t p = 0; p < kParameters.size(); ++p)
      if (random() % 100 >= 3) rows[i].Values[p] = ValueAt(kParameters[p], unit(random));
  }
  return rows;
}

inline std::string TemporaryFolder(const char* Prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

// The table in a database folder of its own, with its first IndexCount
// parameters indexed, and a cursor on it (exclusive or shared).
class TKolvexParts {
 public:
  TKolvexParts(int32_t IndexCount, bool Exclusive)
      : FFolder(TemporaryFolder("kolvex-bench") + "/") {
    GetDataEngine().Initialize("kolvex.lck");
    GetDataEngine().FMaxDataBufferSize = kCacheBytes / 2;
    GetDataEngine().FMaxIndexBufferSize = kCacheBytes / 2;
    FSession = GetDataSessions().StartDataSession();
    FDirectory = &FSession->OpenDataDirectory("Bench", FFolder, false, false);
    CreateTable(IndexCount);
    FCursor = std::make_unique<TDataCursor>(*FDirectory);
    FCursor->SetTableName(kTableName);
    FCursor->SetExclusive(Exclusive);
    FCursor->OpenCursor();
  }
  ~TKolvexParts() {
    FCursor.reset();
    GetDataSessions().CloseDataSession(FSession);
    std::filesystem::remove_all(FFolder);
  }
  TKolvexParts(const TKolvexParts&) = delete;
  TKolvexParts& operator=(const TKolvexParts&) = delete;

  TDataCursor& Cursor() { return *FCursor; }

  // Appends the rows through the cursor, one AppendRecord each.
  void Append(const std::vector<TRow>& Rows) {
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

 private:
  void CreateTable(int32_t IndexCount) {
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
    for (int32_t p = 0; p < IndexCount; ++p) {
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

  std::string FFolder;
  TDataSession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::unique_ptr<TDataCursor> FCursor;
};

// The same table in an SQLite database file of its own.
class TSqliteParts {
 public:
  explicit TSqliteParts(int32_t IndexCount) : FFolder(TemporaryFolder("sqlite-bench")) {
    Check(sqlite3_open((FFolder + "/parts.db").c_str(), &FDb));
    Execute("PRAGMA cache_size = -" + std::to_string(kCacheBytes / 1024));
    std::string columns = "Num INTEGER PRIMARY KEY";
    for (const TParameter& p : kParameters) columns += std::string(", ") + p.Name + " REAL";
    Execute("CREATE TABLE Parts (" + columns + ")");
    for (int32_t p = 0; p < IndexCount; ++p)
      Execute(std::string("CREATE INDEX By") + kParameters[p].Name + " ON Parts (" +
              kParameters[p].Name + ")");
  }
  ~TSqliteParts() {
    sqlite3_close(FDb);
    std::filesystem::remove_all(FFolder);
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

  // Inserts the rows in one transaction.
  void Append(const std::vector<TRow>& Rows) {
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

 private:
  std::string FFolder;
  sqlite3* FDb = nullptr;
};

}  // namespace kolvex::bench
