/*
 * Builds a complete data folder and then checks it. The output folder is emptied and given its
 * configuration file, the schema script creates the database structure, the content tables and the
 * three part catalogues are written in one transaction, and the index script runs after the
 * commit. The date file is written once the database is closed, and a second database object then
 * reopens the folder to count and verify the tables. The steps depend on this order, and the three
 * catalogues draw from one generator in turn.
 */
#include "data/src/data_folder_build.h"

#include <bit>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "data/src/catalogues.h"
#include "data/src/content_tables.h"
#include "data/src/data_build_error.h"
#include "data/src/query_rows.h"
#include "data/src/seeded_random.h"
#include "data/src/source_files.h"
#include "engine/components/session/session.h"
#include "engine/cursor/write/data_cursor.h"

namespace kestrova::data {

namespace {

namespace fs = std::filesystem;

// The tables VerifyDataFolder goes through; one added to the schema stays unchecked until it is
// listed here.
const char* const kTables[] = {"Topics",  "Documents",   "Templates", "CompTypes",
                               "OpAmps",  "Comparators", "Buffers",   "Merged"};

// 25,569 days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDay = 25569.0;

void PrepareOutputFolder(const fs::path& Folder) {
  if (fs::exists(Folder)) {
    // Guards the remove_all below: a file, or a non-empty folder without system.cfg, is refused.
    // BuildDataFolder copies system.cfg in first, so a folder left by a build that failed later is
    // accepted again.
    if (!fs::is_directory(Folder) || (!fs::is_empty(Folder) && !fs::exists(Folder / "system.cfg")))
      throw EDataBuildError(Folder.string() +
                            " exists and is not a data folder; choose a new or empty folder");
    fs::remove_all(Folder);
  }
  fs::create_directories(Folder);
}

void WriteDatabaseDate(const fs::path& Folder) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const double date = DatabaseDateOf(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  uint64_t bits = std::bit_cast<uint64_t>(date);
  char bytes[8];
  for (char& byte : bytes) {  // little-endian, as the file is read everywhere
    byte = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
  std::ofstream file(Folder / "System.dat", std::ios::binary);
  file.write(bytes, sizeof bytes);
  // A failed open leaves the stream in a failed state, so this test covers it as well as the
  // write.
  if (!file) throw EDataBuildError("Cannot write " + (Folder / "System.dat").string());
}

void RunScript(kolvex::TKolvexDatabase& Database, const std::string& Path) {
  for (const std::string& statement : SplitSqlScript(ReadSourceFile(Path))) Database.Execute(statement);
}

// A database component of the default session on Folder; its name is free
// again once it is destroyed. The session's canned results (the counts
// read back) go to the temp folder.
class TBuildDatabase {
 public:
  explicit TBuildDatabase(const std::string& Folder) {
    kolvex::GetDefaultSession().SetPrivateDir(fs::temp_directory_path().string());
    FDatabase.SetDatabaseName("KestrovaDataBuild");
    FDatabase.SetDirectory(Folder);
    FDatabase.Open();
  }
  kolvex::TKolvexDatabase& operator*() { return FDatabase; }

 private:
  kolvex::TKolvexDatabase FDatabase{nullptr};
};

}  // namespace

double DatabaseDateOf(int64_t UnixSeconds) {
  // The division is done in double to keep the time of day as a fraction: 129600 seconds are 1.5
  // days and give 25570.5.
  return kUnixEpochDay + static_cast<double>(UnixSeconds) / 86400.0;
}

// Reports problems instead of throwing for them: a table that fails the check comes back with
// Sound false, and the caller has to look.
std::vector<TTableVerification> VerifyDataFolder(const std::string& Folder) {
  TBuildDatabase database(Folder);
  std::vector<TTableVerification> verified;
  for (const char* table : kTables) {
    TTableVerification& entry = verified.emplace_back();
    entry.Table = table;
    entry.Rows = std::stoi(SelectRows(*database, std::string("SELECT COUNT(*) FROM ") + table)
                               .Rows.at(0).at(0).value_or("0"));
    kolvex::TDataCursor cursor(*(*database).Handle());
    cursor.SetTableName(table);
    // Set after the count has been read and before the check runs. The cursor ends with each pass,
    // so one table at a time is held.
    cursor.SetExclusive(true);
    entry.Sound = cursor.RepairTable(/*VerifyOnly=*/true, /*FixBlobSignatures=*/false,
                                     /*SendProgress=*/false, /*SendLog=*/false,
                                     /*ForceIndexRebuild=*/false, /*RecoverDeletedRecords=*/false);
  }
  return verified;
}

std::vector<TTableVerification> BuildDataFolder(const TDataBuildOptions& Options) {
  const fs::path folder = fs::absolute(Options.OutputDir);
  PrepareOutputFolder(folder);
  fs::copy_file(fs::path(Options.ContentDir) / "system.cfg", folder / "system.cfg");
  {
    // The block ends the database's life before VerifyDataFolder opens another under the same
    // name.
    TBuildDatabase database(folder.string());
    RunScript(*database, Options.ContentDir + "/schema.sql");
    // One transaction for all rows: each INSERT in a transaction of its
    // own commits row by row, which takes twice as long.
    (*database).StartTransaction();
    WriteContentTables(*database, Options.ContentDir);
    // One generator serves all three writers, so their order and counts matter: another OpAmpCount
    // can change the comparators and buffers of the same seed.
    TSeededRandom random(Options.Seed);
    WriteOpAmps(*database, random, Options.OpAmpCount);
    WriteComparators(*database, random, Options.ComparatorCount);
    WriteBuffers(*database, random, Options.BufferCount);
    (*database).Commit();
    RunScript(*database, Options.ContentDir + "/indexes.sql");
  }
  WriteDatabaseDate(folder);
  return VerifyDataFolder(folder.string());
}

}  // namespace kestrova::data
