// The cursor's open BLOB values: opening a field's value into memory, reading
// and changing it there, and the work a record change does on all values of
// the record (new signatures, writing the chains, the first block numbers).
//
// A value belongs to the record slot it was read from (FRecordNumber) and
// writes into that slot's chain. Chains are reused in place and never
// shortened (blob_file.h).
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

// Re-reads of a record slot that the table's changes by other processes may
// cost before the chain counts as damaged.
constexpr int32_t kSlotReadAttempts = 3;

}  // namespace

// ---- The field image ----

int32_t TBlobValueCursor::BlobImageNumber(const TFieldDefinition& Field,
                                          const uint8_t* RecordBuffer) {
  // This may be a block number or a negated handle, and callers must test the sign before using it
  // as either.
  return GetLittleEndian<int32_t>({RecordBuffer + Field.Offset + kBlobNumberAt, 4}, 0);
}

// A handle 3 with Size 10 leaves -3 and flag 1, and with Size 0 it leaves -3 and flag 0.
// ReleaseBlobUse and UpdateBlobBlocks pass -1 to swap the number and keep the flag.
void TBlobValueCursor::PutBlobImageNumber(const TFieldDefinition& Field, uint8_t* RecordBuffer,
                                          int32_t Number, int32_t Size) {
  PutLittleEndian({RecordBuffer + Field.Offset + kBlobNumberAt, 4}, 0, Number);
  if (Size >= 0) RecordBuffer[Field.Offset] = Size > 0 ? 1 : 0;
}

int32_t TBlobValueCursor::DecodeBlobHandle(int32_t ImageValue) const {
  // The lowest int32 has no positive counterpart and is no handle either.
  if (ImageValue >= 0 || ImageValue == std::numeric_limits<int32_t>::min() ||
      !FBlobHandles.FBlobBuffers.ObjectExists(-ImageValue))
    RaiseCursorError(KOLVEX_INVALIDBLOBHANDLE);
  // Image -5 gives handle 5. An image of 0 or 17 is a block number and has already raised.
  return -ImageValue;
}

// The reference holds only until the value is destroyed, so it must not be kept across a call that
// may give back the last use.
TBlobBuffer& TBlobValueCursor::FindBlobBuffer(int32_t Handle) {
  THandleObject* object = FBlobHandles.FBlobBuffers.FindObject(Handle);
  if (object == nullptr) RaiseCursorError(KOLVEX_INVALIDBLOBHANDLE);
  return static_cast<TBlobBuffer&>(*object);
}

TBlobBuffer& TBlobValueCursor::OpenBlobOf(const TFieldDefinition& Field,
                                          const uint8_t* RecordBuffer) {
  return FindBlobBuffer(DecodeBlobHandle(BlobImageNumber(Field, RecordBuffer)));
}

int32_t TBlobValueCursor::OpenBlobCount() const {
  return static_cast<int32_t>(OpenBlobs().size());
}

std::vector<TBlobBuffer*> TBlobValueCursor::OpenBlobs() const {
  // The pointers are collected before anything acts on them, so FreeAllBlobs can remove values
  // from the handle table while it walks this list.
  std::vector<TBlobBuffer*> values;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FBlobHandles.FBlobBuffers.NextObject(handle, object))
    values.push_back(static_cast<TBlobBuffer*>(object));
  return values;
}

std::vector<uint16_t> TBlobValueCursor::BlobFields(bool UsePhysicalFields) const {
  std::vector<uint16_t> fields;
  // Logical and physical numbers are separate countings, so a number from this list must be passed
  // on with the same UsePhysicalFields.
  const int32_t count = UsePhysicalFields ? PhysicalFieldCount() : FFieldCount;
  for (int32_t fieldNum = 1; fieldNum <= count; ++fieldNum) {
    const TFieldDefinition* field =
        UsePhysicalFields ? GetPhysicalFieldDefinition(fieldNum) : GetFieldDefinition(fieldNum);
    if (field != nullptr && field->DataType == kDataTypeBlob)
      fields.push_back(static_cast<uint16_t>(fieldNum));
  }
  return fields;
}

// ---- Open and free ----

void TBlobValueCursor::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode,
                                bool UsePhysicalFields, bool SystemBlob, int32_t& NewSize) {
  NewSize = 0;
  const TFieldDefinition& field = BlobField(FieldNum, UsePhysicalFields);
  // No table lock is taken here for a remote value. The handle, use count and image are kept as
  // for a local one, and only the filling of the bytes differs.
  if (IsRemote()) {
    NewSize = OpenBlobValue(field, RecordBuffer, Mode, SystemBlob, [&](TBlobBuffer& Value) {
      RemoteReadBlobValue(FieldNum, UsePhysicalFields, Value, RecordBuffer);
    });
    return;
  }
  // The lock spans the chain read and the possible re-read of the record's slot, and it is given
  // back on the failing path too.
  ReadLockOrDetectChanges();
  try {
    NewSize = OpenBlobValue(field, RecordBuffer, Mode, SystemBlob);
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

int32_t TBlobValueCursor::OpenBlobValue(const TFieldDefinition& Field, uint8_t* RecordBuffer,
                                        uint8_t Mode, bool SystemBlob,
                                        const std::function<void(TBlobBuffer&)>& ReadValue) {
  const int32_t image = BlobImageNumber(Field, RecordBuffer);
  // A negative image means the value is already open. It is not read again, and Mode does not
  // change the mode it was first opened with.
  if (image < 0) {
    if (image == std::numeric_limits<int32_t>::min() ||
        !FBlobHandles.FBlobBuffers.ObjectExists(-image))
      RaiseCursorError(KOLVEX_INVALIDBLOBOFFSET, Field.FieldName);
    // When the caller takes over, the use count stays as it is. An engine value with one use
    // becomes the caller's with one use, so a single FreeBlob ends it.
    TBlobBuffer& open = FindBlobBuffer(-image);
    // The caller's open for writing takes over what the engine opened for
    // itself, which would otherwise be freed after the next record change.
    if (Mode == kBlobOpenWrite && !SystemBlob && open.FEngineAllocated)
      open.FEngineAllocated = false;
    else
      open.IncUseCount();
    return open.Size();
  }

  auto value = std::make_unique<TBlobBuffer>(&BlockReader());
  value->FFieldDefinition = &Field;
  value->FBlockNumber = image;
  // The slot is remembered because UpdateBlobSignatures and UpdateBlobBlocks compare it with the
  // record being written to decide whether the value may keep its chain.
  value->FRecordNumber = GetRecordNo(RecordBuffer);
  value->FOpenMode = Mode;
  value->FEngineAllocated = SystemBlob;
  value->FSignature =
      GetLittleEndian<int32_t>({RecordBuffer + Field.Offset + kBlobSignatureAt, 4}, 0);
  try {
    FBlobHandles.FBlobBuffers.AddObject(*value, false);
  } catch (const std::runtime_error&) {
    // Every handle is in use.
    RaiseCursorError(KOLVEX_OPENBLOBLIMIT, Field.FieldName);
  }
  // The smart pointer owns the value until it has a handle. From here on DestroyBlobBuffer must
  // free it, so that the handle goes with it.
  TBlobBuffer& opened = *value.release();
  try {
    if (ReadValue)
      ReadValue(opened);
    else
      ReadBlobValue(opened, RecordBuffer);
    // A value of a text-indexed field keeps its bytes as opened, so that a
    // change of the record replaces the keys of exactly the words it had.
    if (IsTextIndexField(Field.FieldNum)) opened.SaveBuffer();
  } catch (...) {
    // The image has not received the handle yet, so after a failed read the record still names a
    // chain and not a destroyed value.
    DestroyBlobBuffer(opened);
    throw;
  }
  // The first use is counted only once the bytes are in memory, and the image then changes from
  // the block number to the negated handle.
  opened.IncUseCount();
  PutBlobImageNumber(Field, RecordBuffer, -opened.FHandle, opened.Size());
  return opened.Size();
}

void TBlobValueCursor::ReadBlobValue(TBlobBuffer& Value, uint8_t* RecordBuffer) {
  TBlobFile& blobFile = Table().BlobFile();
  // False means that the chain does not agree with the number and signature in Value, which may
  // only be out of date. One refresh from the slot is tried before the chain counts as damaged.
  if (blobFile.ReadBlobChain(Value)) return;
  RefreshBlobFromSlot(Value, RecordBuffer);
  if (!blobFile.ReadBlobChain(Value))
    RaiseCursorError(KOLVEX_MEMOCORRUPT, Value.FFieldDefinition->FieldName);
}

void TBlobValueCursor::RefreshBlobFromSlot(TBlobBuffer& Value, uint8_t* RecordBuffer) {
  // Another user rewrote the value after RecordBuffer was read (or the table
  // changed under the read): the slot holds the chain and signature now.
  const TFieldDefinition& field = *Value.FFieldDefinition;
  const int32_t slot = Value.FRecordNumber;
  // Slots run from 1 to PhysicalRecordsUsed(), so a record number of 0 or one past the end has no
  // stored image to refresh from.
  if (slot < 1 || slot > PhysicalRecordsUsed()) RaiseCursorError(KOLVEX_KEYORRECDELETED);
  TRecordHold record;
  // Failures 1 and 2 each check for changes and try again, and the third raises.
  for (int32_t attempt = 1; !GetRecord(slot, false, kReadNoDirection, record, false); ++attempt) {
    if (attempt == kSlotReadAttempts) RaiseCursorError(KOLVEX_MEMOCORRUPT, field.FieldName);
    CheckForChanges();
  }
  const uint8_t* stored = record->Buffer();
  // A slot can hold another record by now. The RecordID tells them apart, so that one record never
  // receives another's value.
  if (record->Status() == kRecordDeleted || GetRecordID(stored) != GetRecordID(RecordBuffer))
    RaiseCursorError(KOLVEX_KEYORRECDELETED);
  Value.FBlockNumber = BlobImageNumber(field, stored);
  Value.FSignature = GetLittleEndian<int32_t>({stored + field.Offset + kBlobSignatureAt, 4}, 0);
  // The 8 bytes are the block number and the signature. The flag byte is left alone, since
  // OpenBlobValue sets it from the size once the value is read.
  std::memcpy(RecordBuffer + field.Offset + kBlobNumberAt, stored + field.Offset + kBlobNumberAt,
              8);
}

void TBlobValueCursor::FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields) {
  const TFieldDefinition& field = BlobField(FieldNum, UsePhysicalFields);
  TBlobBuffer& value = OpenBlobOf(field, RecordBuffer);
  // The server's value goes with the last use of the client's.
  if (IsRemote() && value.FUseCount <= 1)
    RemoteFreeBlobValue(FieldNum, UsePhysicalFields, value, RecordBuffer);
  // This comes after the remote request because it may delete value, which the request still
  // needs.
  ReleaseBlobUse(value, RecordBuffer);
}

void TBlobValueCursor::ReleaseBlobUse(TBlobBuffer& Value, uint8_t* RecordBuffer) {
  Value.DecUseCount();
  if (Value.FUseCount > 0) return;
  // The field and block number are taken out first, because Value no longer exists after
  // DestroyBlobBuffer. With block 40, an image of -3 becomes 40 again.
  const TFieldDefinition& field = *Value.FFieldDefinition;
  const int32_t blockNumber = Value.FBlockNumber;
  DestroyBlobBuffer(Value);
  PutBlobImageNumber(field, RecordBuffer, blockNumber, -1);
}

void TBlobValueCursor::DestroyBlobBuffer(TBlobBuffer& Value) {
  // The handle is removed before the memory goes, so the table never points at a deleted value.
  // Images that hold the handle are the caller's concern.
  FBlobHandles.FBlobBuffers.RemoveObject(Value, false);
  delete &Value;
}

void TBlobValueCursor::FreeAllBlobs(bool ForceFree, bool NoRemoteCall) {
  if (IsRemote() && !NoRemoteCall)
    RemoteExchange(REQUEST_FREEALLBLOBS,
                   [ForceFree](TRemotePacker& Request) { Request.PackBoolean(ForceFree); });
  // Use counts are ignored here: a value with several uses left is destroyed as well.
  for (TBlobBuffer* value : OpenBlobs())
    if (ForceFree || value->FEngineAllocated) DestroyBlobBuffer(*value);
}

// ---- Reading and changing an open value ----

void TBlobValueCursor::GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset,
                               void* Buffer, int32_t ReadBytes, int32_t& ActualBytes,
                               bool UsePhysicalFields) {
  ActualBytes = 0;
  const TBlobBuffer& value = OpenBlobOf(BlobField(FieldNum, UsePhysicalFields), RecordBuffer);
  if (Offset < 0 || ReadBytes < 0) RaiseCursorError(KOLVEX_INVALIDBLOBOFFSET);
  // Reading at or past the end is no error and gives 0 bytes.
  if (Offset >= value.Size()) return;
  // With a size of 10, Offset 8 and ReadBytes 5, 2 bytes are copied.
  ActualBytes = std::min(ReadBytes, value.Size() - Offset);
  if (ActualBytes > 0)
    std::memcpy(Buffer, value.Buffer() + Offset, static_cast<std::size_t>(ActualBytes));
}

void TBlobValueCursor::PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset,
                               const void* Buffer, int32_t WriteBytes, bool UsePhysicalFields) {
  const TFieldDefinition& field = BlobField(FieldNum, UsePhysicalFields);
  TBlobBuffer& value = OpenBlobOf(field, RecordBuffer);
  // A value not open for writing is left alone without an error, and this comes before the range
  // check, so a bad Offset raises nothing then either.
  if (value.FOpenMode != kBlobOpenWrite) return;
  // The limit is tested by subtraction because Offset + WriteBytes could overflow. At Offset
  // 2147483640 only 7 more bytes fit, so a write of 10 raises.
  if (Offset < 0 || WriteBytes < 0 || WriteBytes > std::numeric_limits<int32_t>::max() - Offset)
    RaiseCursorError(KOLVEX_INVALIDBLOBOFFSET, field.FieldName);
  // The value only grows here. In a value of 10 bytes, 3 bytes at Offset 4 leave the size at 10,
  // and 3 at Offset 9 make it 12.
  if (value.Size() < Offset + WriteBytes) value.ChangeSize(Offset + WriteBytes);
  if (WriteBytes > 0)
    std::memcpy(value.Buffer() + Offset, Buffer, static_cast<std::size_t>(WriteBytes));
  value.FIsDirty = true;
  // The number stays the same handle. The call is for the flag byte, which must become 1 when an
  // empty value receives its first bytes.
  PutBlobImageNumber(field, RecordBuffer, -value.FHandle, value.Size());
}

void TBlobValueCursor::TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes,
                                    bool UsePhysicalFields) {
  const TFieldDefinition& field = BlobField(FieldNum, UsePhysicalFields);
  TBlobBuffer& value = OpenBlobOf(field, RecordBuffer);
  if (value.FOpenMode != kBlobOpenWrite) return;
  if (NewBytes < 0) RaiseCursorError(KOLVEX_INVALIDBLOBOFFSET, field.FieldName);
  value.ChangeSize(NewBytes);
  value.FIsDirty = true;
  // With NewBytes 0 the field becomes NULL in the image, yet the value stays open and changed, so
  // WriteDirtyBlobs still handles it.
  PutBlobImageNumber(field, RecordBuffer, -value.FHandle, value.Size());
}

void TBlobValueCursor::GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size,
                                   bool UsePhysicalFields) {
  Size = OpenBlobOf(BlobField(FieldNum, UsePhysicalFields), RecordBuffer).Size();
}

bool TBlobValueCursor::ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer,
                                       bool UsePhysicalFields) {
  // These are the tests of DecodeBlobHandle, answered with false instead of an error.
  const int32_t image = BlobImageNumber(BlobField(FieldNum, UsePhysicalFields), RecordBuffer);
  return image < 0 && image != std::numeric_limits<int32_t>::min() &&
         FBlobHandles.FBlobBuffers.ObjectExists(-image);
}

// ---- All BLOB fields of a record ----

void TBlobValueCursor::DeleteAllBlobs(uint8_t* RecordBuffer) {
  for (const uint16_t fieldNum : BlobFields(true)) {
    int32_t size = 0;
    OpenBlob(fieldNum, RecordBuffer, kBlobOpenWrite, true, true, size);
    // Nothing reaches the chain yet. A value opened here stays open and changed until
    // WriteDirtyBlobs writes it, and FreeAllBlobs then frees it as the engine's.
    TruncateBlob(fieldNum, RecordBuffer, 0, true);
  }
}

void TBlobValueCursor::CopyBlobBlocks(const uint8_t* SourceRecordBuffer, uint8_t* DestRecordBuffer,
                                      bool UsePhysicalFields) {
  for (const uint16_t fieldNum : BlobFields(UsePhysicalFields)) {
    const int32_t at = BlobField(fieldNum, UsePhysicalFields).Offset + kBlobNumberAt;
    // The number is copied as it stands and the flag byte of Dest is kept. A source field whose
    // value is open hands over its negated handle, not a block.
    std::memcpy(DestRecordBuffer + at, SourceRecordBuffer + at, 8);
  }
}

void TBlobValueCursor::UpdateBlobBlocks(uint8_t* RecordBuffer, bool ReuseBlockNumbers) {
  const int32_t target = GetRecordNo(RecordBuffer);
  for (TBlobBuffer* value : OpenBlobs()) {
    if (value->FOpenMode == kBlobOpenCopy) continue;
    const TFieldDefinition& field = *value->FFieldDefinition;
    // A value read from another record must not write into that record's
    // chain: it takes the slot's own, as a value without a chain does.
    if (ReuseBlockNumbers && (value->FBlockNumber == 0 || value->FRecordNumber != target)) {
      // The image may hold a negated handle, which is no block. An image of 25 gives block 25, and
      // -3 gives 0, a value without a chain.
      value->FBlockNumber = std::max(BlobImageNumber(field, RecordBuffer), 0);
      value->FRecordNumber = target;
    } else {
      // This overwrites the negated handle while the value is still open, so the value can no
      // longer be reached through this record's image.
      PutBlobImageNumber(field, RecordBuffer, value->FBlockNumber, -1);
    }
  }
}

void TBlobValueCursor::UpdateBlobSignatures(uint8_t* RecordBuffer) {
  const int32_t target = GetRecordNo(RecordBuffer);
  for (TBlobBuffer* value : OpenBlobs()) {
    // An unchanged value keeps its signature, because its chain is not rewritten and must go on
    // agreeing with the record.
    if (!value->FIsDirty || value->FOpenMode == kBlobOpenCopy) continue;
    // A value read from slot 7 and written for slot 9 drops its block and belongs to 9 from here
    // on. UpdateBlobBlocks with ReuseBlockNumbers can then give it the chain of slot 9, since its
    // block is 0.
    if (value->FRecordNumber != target) {
      value->FBlockNumber = 0;
      value->FRecordNumber = target;
    }
    // The value and the record must receive the same signature, or the next open would find a
    // chain that disagrees with its record.
    value->FSignature = NextBlobSignature();
    PutLittleEndian({RecordBuffer + value->FFieldDefinition->Offset + kBlobSignatureAt, 4}, 0,
                    value->FSignature);
  }
}

bool TBlobValueCursor::WriteDirtyBlobs(TBlobWriteJournal* Journal) {
  // Values are gathered and checked before the first write, so a mismatch raises with no chain
  // touched.
  std::vector<TBlobBuffer*> dirty;
  int32_t recordNumber = 0;
  for (TBlobBuffer* value : OpenBlobs()) {
    if (!value->FIsDirty || value->FOpenMode == kBlobOpenCopy) continue;
    // One record is written at a time.
    if (value->FRecordNumber != 0) {
      // Record number 0 is not compared: values of 0, 7 and 7 pass, while 7 and 9 raise.
      if (recordNumber != 0 && value->FRecordNumber != recordNumber)
        RaiseCursorError(KOLVEX_MEMOCORRUPT, value->FFieldDefinition->FieldName);
      recordNumber = value->FRecordNumber;
    }
    dirty.push_back(value);
  }
  TBlobFile& blobFile = Table().BlobFile();
  // The journal is set on the table's BLOB file, which outlives this call, so it is taken off on
  // both ways out. Otherwise later writes would still go to the caller's journal.
  blobFile.SetWriteJournal(Journal);
  try {
    for (TBlobBuffer* value : dirty) blobFile.WriteBlobChain(*value);
  } catch (...) {
    blobFile.SetWriteJournal(nullptr);
    throw;
  }
  blobFile.SetWriteJournal(nullptr);
  return !dirty.empty();
}

void TBlobValueCursor::CancelAllBlobs(uint8_t* RecordBuffer) {
  for (const uint16_t fieldNum : BlobFields(false)) {
    const TFieldDefinition& field = BlobField(fieldNum, false);
    if (RecordBuffer[field.Offset] != 1) continue;
    const int32_t image = BlobImageNumber(field, RecordBuffer);
    if (image >= 0 || image == std::numeric_limits<int32_t>::min()) continue;
    THandleObject* object = FBlobHandles.FBlobBuffers.FindObject(-image);
    // A handle that is no longer open is passed over and not raised, unlike in OpenBlobOf, so that
    // the remaining fields are still handled.
    if (object == nullptr) continue;
    auto& value = static_cast<TBlobBuffer&>(*object);
    // A changed value that the caller opened stays open with its edits. The others lose one use
    // and are freed only if it was the last.
    if (!value.FIsDirty || value.FEngineAllocated) ReleaseBlobUse(value, RecordBuffer);
  }
}

void TBlobValueCursor::CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  for (const uint16_t fieldNum : BlobFields(UsePhysicalFields)) {
    int32_t size = 0;
    // Values opened in this mode are skipped by UpdateBlobBlocks, UpdateBlobSignatures and
    // WriteDirtyBlobs, and PutBlob leaves them as they are, so they keep the content they were
    // read with while the record is written.
    OpenBlob(fieldNum, RecordBuffer, kBlobOpenCopy, UsePhysicalFields, false, size);
  }
}

void TBlobValueCursor::ReleaseBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields) {
  for (const uint16_t fieldNum : BlobFields(UsePhysicalFields)) {
    const int32_t image = BlobImageNumber(BlobField(fieldNum, UsePhysicalFields), RecordBuffer);
    if (image >= 0 || image == std::numeric_limits<int32_t>::min()) continue;
    THandleObject* object = FBlobHandles.FBlobBuffers.FindObject(-image);
    // Changed values are given back too, unlike in CancelAllBlobs, and their unwritten bytes are
    // lost with the last use.
    if (object != nullptr) ReleaseBlobUse(static_cast<TBlobBuffer&>(*object), RecordBuffer);
  }
}

}  // namespace kolvex
