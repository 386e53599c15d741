/*
 * Keeps other opens away from disk files by storing one exclusive descriptor per name in FFiles,
 * where it stays until destruction. Hold adds entries, and CopyFile calls it first so that its
 * reads go through the holding descriptor. In-memory names branch off early in both methods, work
 * through a TEngineFile and leave FFiles empty.
 */
#include "engine/core/file/held_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/core/base/error_codes.h"
#include "engine/core/file/copy_streams.h"
#include "engine/core/file/engine_file.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"

namespace kolvex {

THeldFiles::~THeldFiles() {
  for (const THeldFile& file : FFiles) ClosePhysicalFile(file.Handle);
}

// The descriptor returned still belongs to FFiles, so callers must not close it.
int THeldFiles::HandleOf(const std::string& FileName) const {
  const auto held = std::find_if(FFiles.begin(), FFiles.end(), [&](const THeldFile& Held) {
    return SameTextNoCase(Held.FileName, FileName);
  });
  return held == FFiles.end() ? -1 : held->Handle;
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
      // Only the sharing conflict gets the caller's context; other errors pass through unchanged.
      if (E.ErrorCode == KOLVEX_OSEACCES) engine.RaiseError(KOLVEX_OSEACCES, Refusal);
      throw;
    }
    file.CloseFile();
    return true;
  }
  // A second exclusive open would collide with this object's own hold, so a repeated name returns
  // before reaching it.
  if (HandleOf(FileName) >= 0) return true;
  // Held for reading: an exclusive open then takes the share-mode byte for
  // writing wherever the file's mode lets anyone write it.
  const int handle = OpenPhysicalFile(FileName, /*ReadOnly=*/true, /*Exclusive=*/true);
  if (handle < 0) {
    if (errno == ENOENT) return false;
    if (errno == EBUSY) engine.RaiseError(engine.OSError(), Refusal);
    engine.RaiseError(engine.OSError(), {.TableName = FileName});
  }
  FFiles.push_back({FileName, handle});
  return true;
}

void THeldFiles::CopyFile(const std::string& FileName, const std::string& NewName) {
  if (FInMemory) {
    TEngineFile source;
    source.SetFileName(FileName);
    source.SetInMemory(true);
    source.SetExclusive(true);
    source.SetReadOnly(true);
    source.OpenFile();
    source.CopyToFile(NewName, 0, nullptr, nullptr, 0);
    source.CloseFile();
    return;
  }
  if (!Hold(FileName, {.TableName = FileName}))
    GetDataEngine().RaiseError(KOLVEX_OSENOENT, {.TableName = FileName});
  const int handle = HandleOf(FileName);
  TEngineFile copy;
  copy.SetFileName(NewName);
  copy.CreateFile();
  std::vector<uint8_t> buffer(kCopyChunkSize);
  // The offset advances by the bytes actually read, so a short read loses nothing: 100 bytes read
  // at 0 make the next read start at 100.
  for (int64_t at = 0;;) {
    const int64_t read = PhysicalRead(handle, at, buffer.data(), kCopyChunkSize);
    if (read < 0) GetDataEngine().RaiseError(KOLVEX_READERR, {.TableName = FileName});
    if (read == 0) break;
    copy.WriteAt(at, buffer.data(), static_cast<int32_t>(read));
    at += read;
  }
  copy.CloseFile();
}

}  // namespace kolvex
