// One open BLOB value of a cursor, held whole in memory.
//
// A cursor opens a BLOB field's value by reading the value's block chain from
// the BLOB file (blob_file.h) into a TBlobBuffer, works on the bytes in memory
// and writes the chain back when the record is posted. The value is always
// held as the caller sees it: a field with a compression level keeps its
// value uncompressed here, and only the chain holds the compressed form.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/cache/cache_reader.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/base/handle_objects.h"

namespace kolvex {

class TBlobBuffer : public THandleObject {
 public:
  // Owner is the cursor the value is open in, through which the BLOB file
  // fetches the value's blocks; kept, not owned. The value starts clean and
  // empty, without an old copy.
  explicit TBlobBuffer(TCacheReader* Owner) : FDataCursor(Owner) {}

  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }
  int32_t Size() const { return static_cast<int32_t>(FBuffer.size()); }
  // The copy SaveBuffer took.
  const std::vector<uint8_t>& OldBuffer() const { return FOldBuffer; }
  int32_t OldSize() const { return static_cast<int32_t>(FOldBuffer.size()); }

  // Resizes the value when NewSize differs, zero-filling any growth, and
  // marks it dirty. A negative size counts as 0.
  void ChangeSize(int32_t NewSize);
  // Uses of the value by the cursor's handles; never below 0.
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  // The old copy becomes a copy of the current bytes.
  void SaveBuffer() { FOldBuffer = FBuffer; }

  // The field's compression level, 0 (none) without a field.
  uint8_t CompressionLevel() const;
  // The bytes the value's chain stores: the value compressed at the field's
  // level (the value itself when the level is 0 or the value empty). The
  // value stays as it is, so that a write that is repeated, or a value that
  // stays open after its record was posted, never sees compressed bytes.
  std::vector<uint8_t> CompressBlobBuffer() const;
  // Makes the bytes a chain stored the value: decompressed at the field's
  // level (as they are when the level is 0 or they are empty), then clean.
  // A failure raises the engine's decompression error and leaves the value as
  // it was.
  void TakeStoredBytes(std::vector<uint8_t> Stored);

  TCacheReader* FDataCursor;
  bool FIsDirty = false;                               // changed since read or written
  int32_t FSignature = 0;                              // must match the chain's first block
  const TFieldDefinition* FFieldDefinition = nullptr;  // gives the compression level
  int32_t FBlockNumber = 0;                            // first block of the chain, 0 = none
  int32_t FRecordNumber = 0;                           // the record the value belongs to
  uint8_t FOpenMode = 0;                               // how the cursor opened the value
  uint16_t FUseCount = 0;                              // open handles on the value
  bool FEngineAllocated = false;                       // opened by the engine for itself
  int32_t FRemoteID = 0;                               // the server's id of a remote value

 private:
  std::vector<uint8_t> FBuffer;     // the value's bytes
  std::vector<uint8_t> FOldBuffer;  // the saved copy
};

}  // namespace kolvex
