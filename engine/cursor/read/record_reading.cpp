// Handing records to a caller one at a time: the next and the prior record
// in the cursor's order, range and filters, and a copy of the current
// record that the caller may append as a new one.
#include <cstring>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/blob_buffer.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {

void TPositionedCursor::ReadAndVerifyCurrentRecord(uint8_t Direction) {
  RefreshCurrentRecord(Direction);
  VerifyCurrentRecord(Direction);
}

void TPositionedCursor::CopyCurrentRecord(uint8_t* RecordBuffer) const {
  if (RecordBuffer == nullptr) return;
  // Without a record read the buffer is cleared rather than left stale.
  if (FCurrentRecord->Size() < FRecordSize) return ClearRecord(RecordBuffer);
  std::memcpy(RecordBuffer, FCurrentRecord->Buffer(), FRecordSize);
}

uint16_t TPositionedCursor::GetNextRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteStepRecord(REQUEST_GETNEXTRECORD, RecordBuffer);
  return UnderReadLock(*this, [this, RecordBuffer]() -> uint16_t {
    if (FPosition.FBOF)
      PositionFirst();
    else
      MoveBy(1);
    ReadAndVerifyCurrentRecord(kReadForward);
    if (FPosition.FEOF) {
      if (RecordBuffer != nullptr) ClearRecord(RecordBuffer);
      return KOLVEX_EOF;
    }
    if (RecordBuffer != nullptr) CopyCurrentRecord(RecordBuffer);
    return KOLVEX_NONE;
  });
}

uint16_t TPositionedCursor::GetPriorRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteStepRecord(REQUEST_GETPRIORRECORD, RecordBuffer);
  return UnderReadLock(*this, [this, RecordBuffer]() -> uint16_t {
    if (FPosition.FEOF)
      PositionLast();
    else
      MoveBy(-1);
    ReadAndVerifyCurrentRecord(kReadBackward);
    if (FPosition.FBOF) {
      if (RecordBuffer != nullptr) ClearRecord(RecordBuffer);
      return KOLVEX_BOF;
    }
    if (RecordBuffer != nullptr) CopyCurrentRecord(RecordBuffer);
    return KOLVEX_NONE;
  });
}

uint16_t TPositionedCursor::CloneCurrentRecord(uint8_t* RecordBuffer) {
  if (IsRemote()) return RemoteCloneCurrentRecord(RecordBuffer);
  return UnderReadLock(*this, [this, RecordBuffer]() -> uint16_t {
    ReadAndVerifyCurrentRecord(kReadNoDirection);
    // At BOF or EOF the cursor stands before or after the records, on none.
    if (FPosition.FBOF || FPosition.FEOF) return KOLVEX_NOCURRREC;
    if (RecordBuffer == nullptr) return KOLVEX_NONE;
    ClearRecord(RecordBuffer);
    try {
      const uint8_t* source = FCurrentRecord->Buffer();
      for (uint16_t fieldPos = 1; fieldPos <= FFieldCount; ++fieldPos) {
        const TFieldDefinition& field = FFieldDefinitions[fieldPos - 1];
        bool isBlank = true;
        GetFieldByDefinition(field, source, nullptr, isBlank);
        if (isBlank) continue;
        // A new record gets its auto-increment values when appended.
        if (field.DataType == kDataTypeInteger && field.SubType == kSubTypeAutoInc) continue;
        if (field.DataType == kDataTypeBlob)
          CloneBlobValue(fieldPos, RecordBuffer);
        else
          PutFieldByDefinition(field, RecordBuffer, source + field.Offset + 1, true, false);
      }
    } catch (...) {
      // Nothing half-done: the values opened on the buffer are given back.
      ReleaseBlobHandles(RecordBuffer, false);
      ClearRecord(RecordBuffer);
      throw;
    }
    return KOLVEX_NONE;
  });
}

void TPositionedCursor::CloneBlobValue(uint16_t FieldPos, uint8_t* RecordBuffer) {
  const TFieldDefinition& field = BlobField(FieldPos, false);
  // The source is opened on a copy of the current record, whose image then
  // holds the handle; the cursor's own record stays as read.
  std::vector<uint8_t> source(FCurrentRecord->Buffer(), FCurrentRecord->Buffer() + FRecordSize);
  OpenBlobValue(field, source.data(), kBlobOpenRead, true);
  TBlobBuffer& value = OpenBlobOf(field, source.data());
  try {
    // The cleared image names no chain: the new value starts empty and
    // belongs to no record until it is appended.
    OpenBlobValue(field, RecordBuffer, kBlobOpenWrite, false);
    PutBlob(FieldPos, RecordBuffer, 0, value.Buffer(), value.Size(), false);
  } catch (...) {
    ReleaseBlobUse(value, source.data());
    throw;
  }
  ReleaseBlobUse(value, source.data());
}

}  // namespace kolvex
