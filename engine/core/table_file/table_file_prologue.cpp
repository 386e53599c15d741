/*
 * Turns the prologue into its 33-byte image and back, and judges from an image whether the engine
 * reads the file. Encoding and decoding share one set of offsets, so a field is written and read
 * at the same place. RefusalError decodes into a temporary of its own and leaves the verdict to
 * the engine.
 */
#include "engine/core/table_file/table_file_prologue.h"

#include <algorithm>

#include "engine/core/base/byte_order.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

// Offsets of the fields (see the table in table_file_prologue.h).
constexpr std::size_t kUpdateStampAt = 0;
constexpr std::size_t kVersionNumAt = 8;
constexpr std::size_t kFileSignatureAt = 9;
constexpr std::size_t kNextFreeAt = 25;
constexpr std::size_t kNextEndingAt = 29;
// The digest fills offsets 9 to 24 and NextFree starts at 25; the last four-byte field ends at 33,
// so a gap or overlap there stops the build.
static_assert(kNextFreeAt == kFileSignatureAt + kMD5DigestSize);
static_assert(kNextEndingAt + 4 == TTableFilePrologue::kEncodedLength);

}  // namespace

TTableFilePrologue TTableFilePrologue::ForNewFile() {
  TTableFilePrologue prologue;
  prologue.VersionNum = TDataEngine::kTableFileVersion;
  prologue.FileSignature = GetDataEngine().FSignatureDigest;
  prologue.NextEnding = 1;
  return prologue;
}

void TTableFilePrologue::EncodeTo(std::span<uint8_t, kEncodedLength> Image) const {
  // Clears the reserved bytes 4 to 7, which no step below writes.
  std::fill(Image.begin(), Image.end(), 0);
  PutLittleEndian(Image, kUpdateStampAt, UpdateStamp);
  PutLittleEndian(Image, kVersionNumAt, VersionNum);
  const auto signature = MD5DigestBytes(FileSignature);
  std::copy(signature.begin(), signature.end(), Image.begin() + kFileSignatureAt);
  PutLittleEndian(Image, kNextFreeAt, NextFree);
  PutLittleEndian(Image, kNextEndingAt, NextEnding);
}

bool TTableFilePrologue::DecodeFrom(std::span<const uint8_t, kEncodedLength> Image) {
  UpdateStamp = GetLittleEndian<int32_t>(Image, kUpdateStampAt);
  VersionNum = GetLittleEndian<uint8_t>(Image, kVersionNumAt);
  FileSignature = MD5DigestFromBytes(Image.data() + kFileSignatureAt);
  NextFree = GetLittleEndian<int32_t>(Image, kNextFreeAt);
  NextEnding = GetLittleEndian<int32_t>(Image, kNextEndingAt);
  return true;
}

uint16_t TTableFilePrologue::RefusalError(std::span<const uint8_t, kEncodedLength> Image) {
  TTableFilePrologue prologue;
  prologue.DecodeFrom(Image);
  return GetDataEngine().TableFileHeaderError(prologue.VersionNum, prologue.FileSignature);
}

}  // namespace kolvex
