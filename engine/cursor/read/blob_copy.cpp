// Copying one BLOB value between the records of two cursors.
#include "engine/cursor/read/blob_copy.h"

#include <vector>

#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// The bytes pass through a buffer of their own, so the source's use ends before the target is
// opened.
void CopyBlobValue(TReadCursor& Source, uint16_t SourceField, uint8_t* SourceRecord,
                   TReadCursor& Target, uint16_t TargetField, uint8_t* TargetRecord) {
  int32_t size = 0;
  std::vector<uint8_t> bytes;
  Source.OpenBlob(SourceField, SourceRecord, TReadCursor::kBlobOpenRead, false, false, size);
  // The open stands outside the try because a failed open leaves no use to give back. After it, a
  // failed allocation or read must still free the source.
  try {
    bytes.resize(static_cast<std::size_t>(size));
    int32_t actual = 0;
    if (size > 0) Source.GetBlob(SourceField, SourceRecord, 0, bytes.data(), size, actual, false);
  } catch (...) {
    Source.FreeBlob(SourceField, SourceRecord, false);
    throw;
  }
  Source.FreeBlob(SourceField, SourceRecord, false);
  int32_t oldSize = 0;
  Target.OpenBlob(TargetField, TargetRecord, TReadCursor::kBlobOpenWrite, false, false, oldSize);
  if (size > 0) Target.PutBlob(TargetField, TargetRecord, 0, bytes.data(), size, false);
}

}  // namespace kolvex
