// The prologue: the first 33 bytes of the header of each of a table's three
// files (data, index and BLOB), laid out alike in all three.
//
// Image (little-endian):
//   offset width field
//      0     4  UpdateStamp    +1 on every header write; other processes watch it
//      4     4  reserved, zero
//      8     1  VersionNum     6 in the files this engine writes
//      9    16  FileSignature  MD5 digest of the engine's signature text
//     25     4  NextFree       head of the file's free chain of record slots,
//                              pages or blocks; 0 = empty
//     29     4  NextEnding     the number after the file's last slot, page or
//                              block: those in the file + 1, 1 for an empty file
//
// Every image decodes. Whether a version and a signature are accepted is the
// opening engine's judgement: an older version is refused with another error
// than a foreign file, and the upgrade of an older table reads its version
// here before anything else. The two numbers are judged by the file they
// head, where a header repair can still mend them.
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/base/md5.h"

namespace kolvex {

struct TTableFilePrologue {
  static constexpr int32_t kEncodedLength = 33;

  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature{};
  int32_t NextFree = 0;
  int32_t NextEnding = 0;

  // The prologue of a file this engine creates: its version and signature,
  // no slot, page or block yet.
  static TTableFilePrologue ForNewFile();

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // Always true: see above.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);

  // The error this engine refuses a table file with, judged by the prologue
  // at the start of its header image: KOLVEX_OLDVERSION for an older version,
  // KOLVEX_BADSIGNATURE for a newer one or for a signature that is neither
  // the engine's nor the default one; 0 when it reads the file. Readers ask
  // before they decode the rest of the header, whose layout is the version's.
  static uint16_t RefusalError(std::span<const uint8_t, kEncodedLength> Image);
};

}  // namespace kolvex
