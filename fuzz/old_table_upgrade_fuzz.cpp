// Upgrades damaged tables of older versions. The first input byte picks one
// of eight small old tables (versions 0, 3, 4 and 5, plain or encrypted,
// with BLOBs and an index file); every further 4 bytes patch one byte of
// it: a file (data, index or BLOB), a 2-byte offset into it and the new
// value. Every input must end in an upgraded table or an engine error, the
// table then unchanged: never a crash, a hang, a leak or a read out of
// bounds.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/tests/old_table_writer.h"
#include "fuzz/fuzz_folder.h"

namespace {

using kolvex::testing::TFileBytes;

const char* const kExtensions[3] = {".dat", ".idx", ".blb"};
constexpr std::array<uint8_t, 4> kVersions = {0, 3, 4, 5};

struct TSeeds {
  std::string Folder;
  std::array<std::array<TFileBytes, 3>, 8> Files;
};

std::string PathOf(const std::string& Folder, int File) {
  return Folder + "/parts" + kExtensions[File];
}

kolvex::testing::TOldTable SeedTable(uint8_t Version, bool Encrypted) {
  using kolvex::testing::OldBytes;
  kolvex::testing::TOldTable table;
  table.Version = Version;
  table.Encrypted = Encrypted;
  table.Password = Encrypted ? "key" : "";
  table.Fields = {{"Num", kolvex::kDataTypeInteger, kolvex::kSubTypeAutoInc, 0, 0, ""},
                  {"Name", kolvex::kDataTypeString, 0, 6, 0, ""},
                  {"Notes", kolvex::kDataTypeBlob, kolvex::kSubTypeMemo, 0, 0, ""}};
  table.Primary = {"", {1}, true, false};
  table.NoPrimary = Version >= 3;
  table.Secondary = {{"ByName", {2}, false, false}};
  table.TextFields = {2};
  table.TextParamPages = {"params"};
  for (int32_t i = 1; i <= 3; ++i)
    table.Records.push_back(
        {0,
         i,
         {OldBytes<int32_t>(i), std::string("n") + std::to_string(i) + std::string(5, '\0'),
          std::string(static_cast<std::size_t>(i * 60), 'x')}});
  table.LastRecordID = 3;
  return table;
}

TSeeds MakeSeeds() {
  TSeeds seeds;
  seeds.Folder = kolvex::fuzz::FuzzFolder();
  for (std::size_t seed = 0; seed < seeds.Files.size(); ++seed) {
    kolvex::testing::TOldTableWriter(SeedTable(kVersions[seed % 4], seed >= 4))
        .Write(seeds.Folder + "/parts");
    for (int file = 0; file < 3; ++file)
      seeds.Files[seed][file] = kolvex::testing::ReadFileBytes(PathOf(seeds.Folder, file));
  }
  return seeds;
}

const TSeeds& Seeds() {
  static const TSeeds seeds = MakeSeeds();
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kolvex::GetDataEngine().Initialize("kolvex.lck");
  Seeds();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const TSeeds& seeds = Seeds();
  std::array<TFileBytes, 3> files = seeds.Files[Data[0] % seeds.Files.size()];
  for (std::size_t at = 1; at + 4 <= Size; at += 4) {
    TFileBytes& file = files[Data[at] % 3];
    if (file.empty()) continue;
    file[(Data[at + 1] | Data[at + 2] << 8) % file.size()] = Data[at + 3];
  }
  const std::string folder = seeds.Folder + "/case";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (int file = 0; file < 3; ++file)
    kolvex::testing::WriteFileBytes(PathOf(folder, file), files[file]);

  kolvex::TDataSession& session = *kolvex::GetDataSessions().StartDataSession();
  session.AddPassword("key");
  {
    kolvex::TDataDirectory& directory =
        session.OpenDataDirectory("Case", folder + "/", false, false);
    auto cursor = std::make_unique<kolvex::TDataCursor>(directory);
    cursor->SetTableName("parts");
    cursor->SetExclusive(true);
    try {
      cursor->UpgradeTable(false, false);
    } catch (const kolvex::EKolvexEngineError&) {
    }
  }
  kolvex::GetDataSessions().CloseDataSession(&session);
  return 0;
}
