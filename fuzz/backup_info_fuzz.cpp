// Feeds arbitrary bytes as a backup file to backup information: every
// outcome must be the header read back or a refusal, never a crash, a read
// past a buffer or an allocation sized by the file's word.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/database/backup.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/base/md5.h"
#include "fuzz/fuzz_folder.h"

namespace {

// The file every input is written to, in the process's own folder.
const std::string& BackupPath() {
  static const std::string path = [] {
    kolvex::GetDataEngine().Initialize("kolvex.lck");
    return kolvex::fuzz::FuzzFolder() + "/input.kbk";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  // An even first byte puts the engine's signature in front of the rest, so
  // that inputs reach the header behind it; an odd one leaves the rest as it
  // is.
  const std::string& path = BackupPath();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (Data[0] % 2 == 0) {
      const auto signature = kolvex::MD5DigestBytes(kolvex::GetDataEngine().FSignatureDigest);
      file.write(reinterpret_cast<const char*>(signature.data()),
                 static_cast<std::streamsize>(signature.size()));
    }
    file.write(reinterpret_cast<const char*>(Data) + 1, static_cast<std::streamsize>(Size - 1));
  }
  std::string description;
  kolvex::TDateTime date = 0;
  std::vector<std::string> tables;
  if (kolvex::BackupInfo(path, description, date, tables)) {
    if (description.size() > 255) abort();
    for (const std::string& name : tables)
      if (name.size() > 255) abort();
  }
  return 0;
}
