/*
 * Resizes a BLOB value in memory and converts it to and from its stored form, calling the engine's
 * codec only for a non-zero compression level and non-empty bytes.
 */
#include "engine/core/table_file/blob_buffer.h"

#include <algorithm>
#include <limits>

#include "engine/core/process/data_engine.h"
#include "engine/core/base/error_codes.h"

namespace kolvex {

void TBlobBuffer::ChangeSize(int32_t NewSize) {
  const auto size = static_cast<std::size_t>(std::max(NewSize, 0));
  // An unchanged size must not mark the value dirty. A real resize may move the bytes, so pointers
  // taken from Buffer() earlier are no longer valid.
  if (size == FBuffer.size()) return;
  FBuffer.resize(size);
  FIsDirty = true;
}

uint8_t TBlobBuffer::CompressionLevel() const {
  return FFieldDefinition != nullptr ? FFieldDefinition->Compression : 0;
}

std::vector<uint8_t> TBlobBuffer::CompressBlobBuffer() const {
  if (CompressionLevel() == 0 || FBuffer.empty()) return FBuffer;
  return GetDataEngine().Compress(FBuffer.data(), Size(), CompressionLevel());
}

void TBlobBuffer::TakeStoredBytes(std::vector<uint8_t> Stored) {
  if (CompressionLevel() != 0 && !Stored.empty()) {
    Stored = GetDataEngine().Decompress(Stored.data(), static_cast<int32_t>(Stored.size()));
    // Sizes of values are int32 throughout.
    if (Stored.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
      GetDataEngine().RaiseError(KOLVEX_UNCOMPRESS);
  }
  FBuffer = std::move(Stored);
  FIsDirty = false;
}

}  // namespace kolvex
