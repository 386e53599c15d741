// Loads arbitrary bytes as a table stream into a small empty table (an
// integer, a string and a memo). The first input byte picks the mode (its
// value modulo 3) and, with its high bit clear, puts this engine's
// signature and version before the rest, and with bit 6 set also the
// table's own field descriptors, so that the fuzzer spends its time on
// descriptors and records; with the high bit set the rest is the whole
// stream. Every input must end in records or an engine error: never a
// crash, a hang, a leak or a read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/md5.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/maintenance/table_stream.h"
#include "fuzz/fuzz_folder.h"

namespace {

using kolvex::testing::TFileBytes;

const char* const kExtensions[3] = {".dat", ".idx", ".blb"};

struct TEmptyTable {
  std::string Folder;
  TFileBytes Files[3];
};

std::string PathOf(const std::string& Folder, int File) {
  return Folder + "/parts" + kExtensions[File];
}

TEmptyTable MakeEmptyTable() {
  TEmptyTable table;
  table.Folder = kolvex::fuzz::FuzzFolder();
  kolvex::TDataSession& session = *kolvex::GetDataSessions().StartDataSession();
  kolvex::TDataDirectory& directory =
      session.OpenDataDirectory("Fuzz", table.Folder + "/", false, false);
  kolvex::testing::CreateTestTable(directory, "parts", true);
  kolvex::GetDataSessions().CloseDataSession(&session);
  for (int file = 0; file < 3; ++file)
    table.Files[file] = kolvex::testing::ReadFileBytes(PathOf(table.Folder, file));
  return table;
}

const TEmptyTable& EmptyTable() {
  static const TEmptyTable table = MakeEmptyTable();
  return table;
}

std::vector<uint8_t> StreamOf(const uint8_t* Data, std::size_t Size) {
  std::vector<uint8_t> stream;
  if ((Data[0] & 0x80) == 0) {
    const auto signature = kolvex::MD5DigestBytes(kolvex::GetDataEngine().FSignatureDigest);
    stream.assign(signature.begin(), signature.end());
    stream.resize(stream.size() + sizeof(int64_t));
    kolvex::PutLittleEndian<int64_t>(stream, signature.size(),
                                     kolvex::TTableStream::kStreamVersion);
    if ((Data[0] & 0x40) != 0) {
      // Three fields: type, DataSize (2 bytes), decimals, name length, name.
      const uint8_t descriptors[] = {3, 0,  6, 4, 0,   0,   3,   'N', 'u', 'm',
                                     1, 21, 0, 0, 4,   'N', 'a', 'm', 'e', 3,
                                     8, 0,  0, 5, 'N', 'o', 't', 'e', 's'};
      stream.insert(stream.end(), std::begin(descriptors), std::end(descriptors));
    }
  }
  stream.insert(stream.end(), Data + 1, Data + Size);
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kolvex::GetDataEngine().Initialize("kolvex.lck");
  EmptyTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const TEmptyTable& empty = EmptyTable();
  const std::string folder = empty.Folder + "/case";
  std::filesystem::create_directories(folder);
  for (int file = 0; file < 3; ++file)
    kolvex::testing::WriteFileBytes(PathOf(folder, file), empty.Files[file]);
  const std::vector<uint8_t> stream = StreamOf(Data, Size);

  kolvex::TDataSession& session = *kolvex::GetDataSessions().StartDataSession();
  {
    kolvex::TDataDirectory& directory =
        session.OpenDataDirectory("Case", folder + "/", false, false);
    auto cursor = std::make_unique<kolvex::TDataCursor>(directory);
    cursor->SetTableName("parts");
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    try {
      cursor->LoadFromStream(stream, static_cast<uint8_t>(Data[0] % 3));
    } catch (const kolvex::EKolvexEngineError&) {
    }
  }
  kolvex::GetDataSessions().CloseDataSession(&session);
  return 0;
}
