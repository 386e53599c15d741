#include "engine/core/file/held_files.h"

#include <algorithm>
#include <cerrno>

#include "engine/core/file/engine_file.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"

namespace kolvex {

THeldFiles::~THeldFiles() {
  for (const THeldFile& file : FFiles) ClosePhysicalFile(file.Handle);
}

bool THeldFiles::Holds(const std::string& FileName) const {
  return std::any_of(FFiles.begin(), FFiles.end(), [&](const THeldFile& Held) {
    return SameTextNoCase(Held.FileName, FileName);
  });
}

bool THeldFiles::Hold(const std::string& FileName, const TErrorContext& Refusal) {
  TDataEngine& engine = GetDataEngine();
  if (FInMemory) {
    TEngineFile file;
    file.SetFileName(FileName);
    file.SetInMemory(true);
    if (!file.Exists()) return false;
    file.SetExclusive(true);
    try {
      file.OpenFile();
    } catch (const EKolvexEngineError& E) {
      engine.RaiseError(E.ErrorCode, Refusal);
    }
    file.CloseFile();
    return true;
  }
  if (Holds(FileName)) return true;
  // Held for reading: an exclusive open then takes the share-mode byte for
  // writing wherever the file's mode lets anyone write it.
  const int handle = OpenPhysicalFile(FileName, /*ReadOnly=*/true, /*Exclusive=*/true);
  if (handle < 0) {
    if (errno == ENOENT) return false;
    engine.RaiseError(engine.OSError(), Refusal);
  }
  FFiles.push_back({FileName, handle});
  return true;
}

}  // namespace kolvex
