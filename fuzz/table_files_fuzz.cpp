// Opens a table whose data, index and BLOB files were damaged by the input.
// A valid table (three fields, a BLOB, records and BLOB values) is made once;
// each input is a list of patches (file, offset, byte) applied to copies of
// its files. Opening, checking, verifying and reading every record, page and
// block must end in data or an engine error: never a crash, a hang or a read
// out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/tests/table_test_support.h"
#include "fuzz/fuzz_folder.h"
#include "engine/core/database/data_session_list.h"

namespace {

using kolvex::testing::TFileBytes;

struct TPristineTable {
  std::string Folder;
  TFileBytes Files[3];  // .dat, .idx, .blb
};

const char* const kExtensions[3] = {".dat", ".idx", ".blb"};

std::string PathOf(const std::string& Folder, int File) {
  return Folder + "/parts" + kExtensions[File];
}

TPristineTable MakePristineTable() {
  TPristineTable table;
  table.Folder = kolvex::fuzz::FuzzFolder();
  kolvex::TDataSession& session = *kolvex::GetDataSessions().StartDataSession();
  kolvex::TDataDirectory& directory =
      session.OpenDataDirectory("Fuzz", table.Folder + "/", false, false);
  kolvex::testing::CreateTestTable(directory, "parts", true);
  kolvex::TDataTable& shared = kolvex::testing::OpenSharedTable(directory, "parts");
  for (int32_t value = 1; value <= 40; ++value) kolvex::testing::AppendTestRecord(shared, value);
  directory.CloseDataTable(shared, false, false, false, false);
  kolvex::GetDataSessions().CloseDataSession(&session);
  for (int file = 0; file < 3; ++file)
    table.Files[file] = kolvex::testing::ReadFileBytes(PathOf(table.Folder, file));
  return table;
}

const TPristineTable& Pristine() {
  static const TPristineTable table = MakePristineTable();
  return table;
}

// Reads everything the files claim to hold.
void ReadAll(kolvex::TDataTable& Table) {
  bool data_valid = true, index_valid = true, blob_valid = true;
  Table.RepairHeaders(true, data_valid, index_valid, blob_valid);
  Table.CheckHeaders();
  const int32_t records = Table.DataFile().IOBlocksUsed();
  for (int32_t n = 1; n <= records; ++n) {
    kolvex::TRecordHold record;
    Table.GetRecord(nullptr, n, false, 0, record);
  }
  const int32_t pages = Table.IndexFile().IOBlocksUsed();
  for (int32_t n = 1; n <= pages; ++n) {
    kolvex::TPageHold page;
    Table.GetPage(nullptr, 0, n, page);
  }
  const int32_t blocks = Table.BlobFile().IOBlocksUsed();
  for (int32_t n = 1; n <= blocks; ++n) {
    kolvex::TBlockHold block;
    Table.GetBlock(nullptr, n, false, 0, block);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kolvex::GetDataEngine().Initialize("kolvex.lck");
  Pristine();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  const TPristineTable& pristine = Pristine();
  TFileBytes files[3] = {pristine.Files[0], pristine.Files[1], pristine.Files[2]};
  // Patches of four bytes: file, offset (16 bits, little-endian), new byte.
  for (std::size_t at = 0; at + 4 <= Size; at += 4) {
    TFileBytes& file = files[Data[at] % 3];
    if (file.empty()) continue;
    const std::size_t offset = (Data[at + 1] | Data[at + 2] << 8) % file.size();
    file[offset] = Data[at + 3];
  }
  // A last odd byte cuts the data file short.
  if (Size % 4 != 0) files[0].resize(files[0].size() * Data[Size - 1] / 256);

  const std::string folder = pristine.Folder + "/case";
  std::filesystem::create_directories(folder);
  for (int file = 0; file < 3; ++file) kolvex::testing::WriteFileBytes(PathOf(folder, file), files[file]);

  kolvex::TDataSession& session = *kolvex::GetDataSessions().StartDataSession();
  try {
    kolvex::TDataDirectory& directory = session.OpenDataDirectory("Case", folder + "/", false, false);
    kolvex::TDataTable& table = kolvex::testing::OpenSharedTable(directory, "parts");
    try {
      ReadAll(table);
    } catch (const kolvex::EKolvexEngineError&) {
    }
    directory.CloseDataTable(table, false, false, false, false);
  } catch (const kolvex::EKolvexEngineError&) {
  }
  kolvex::GetDataSessions().CloseDataSession(&session);
  return 0;
}
