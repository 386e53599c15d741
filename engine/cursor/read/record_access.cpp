// The cursor's way to the table's records: fetches through the data cache,
// the chain of deleted slots that new records reuse, BLOB signatures in
// record images and the table's counters.
#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

// A deleted slot's number field links the free chain; a cached-updates copy
// keeps the numbers of the table it copies.
void StampOriginalNumber(TRecord& Record, int32_t RecordNum, bool CachedUpdates) {
  if (!CachedUpdates && Record.Status() != kRecordDeleted) Record.SetOriginalNumber(RecordNum);
}

}  // namespace

bool TCursorCore::GetRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                            TRecordHold& Record, bool SetOriginalNumber) {
  if (!Table().GetRecord(this, RecordNum, ReadAhead, Direction, Record)) return false;
  if (SetOriginalNumber) StampOriginalNumber(*Record, RecordNum, FCachedUpdates);
  Record->SetSize(FRecordSize);
  return true;
}

bool TCursorCore::CopyRecord(int32_t RecordNum, uint8_t Direction, TRecord& Target) {
  // The copy that follows sets the content and its stamp: a buffer of the
  // size already (every read of a scan after the first) is not resized.
  if (Target.Size() != FRecordSize) Target.SetSize(FRecordSize);
  if (!Table().CopyRecord(this, RecordNum, true, Direction, Target)) return false;
  StampOriginalNumber(Target, RecordNum, FCachedUpdates);
  return true;
}

void TCursorCore::PutRecord(TRecordHold& Record) {
  Record.Release();
}

bool TCursorCore::PopFreeRecord(TRecordHold& Record) {
  TDataTable& table = Table();
  const int32_t recordNum = table.GetNextFreeRecordNumber();
  const int32_t recordsUsed = table.PhysicalRecordsUsed();
  const bool fromChain = recordNum <= recordsUsed;
  if (!GetRecord(recordNum, false, kReadNoDirection, Record, false)) return false;
  int32_t next = 0;
  if (fromChain) {
    // A chain that leads to a live slot would hand out a record that is in
    // use, and the new record would overwrite it.
    next = Record->NextFreeNumber();
    if (Record->Status() != kRecordDeleted || next < 0 || next > recordsUsed || next == recordNum) {
      Record.Release();
      RaiseCursorError(KOLVEX_FILECORRUPT);
    }
  }
  table.SetNextFreeRecordNumber(next);
  Record->SetOriginalNumber(recordNum);
  return true;
}

void TCursorCore::PushFreeRecord(TRecord& Record) {
  Record.SetStatus(kRecordDeleted);
  // A cached-updates copy only marks its deletions: the changes are replayed
  // on the table, whose own chain takes the slot.
  if (FCachedUpdates) return;
  TDataTable& table = Table();
  const int32_t head = table.GetNextFreeRecordNumber();
  Record.SetNextFreeNumber(head == table.PhysicalRecordsUsed() + 1 ? 0 : head);
  table.SetNextFreeRecordNumber(Record.Number());
}

int32_t TCursorCore::GetNextFreeRecordNumber() const {
  return Table().GetNextFreeRecordNumber();
}

void TCursorCore::SetNextFreeRecordNumber(int32_t Value) {
  Table().SetNextFreeRecordNumber(Value);
}

// ---- BLOB signatures ----

const TFieldDefinition& TCursorCore::BlobField(int32_t FieldNum, bool UsePhysicalFields) const {
  const TFieldDefinition* field =
      UsePhysicalFields ? GetPhysicalFieldDefinition(FieldNum) : GetFieldDefinition(FieldNum);
  if (field == nullptr) RaiseCursorError(KOLVEX_OUTOFRANGE);
  if (field->DataType != kDataTypeBlob) RaiseCursorError(KOLVEX_NOTABLOB, field->FieldName);
  return *field;
}

int32_t TCursorCore::GetBlobSignature(int32_t FieldNum, const uint8_t* RecordBuffer,
                                      bool UsePhysicalFields) const {
  const TFieldDefinition& field = BlobField(FieldNum, UsePhysicalFields);
  return GetLittleEndian<int32_t>({RecordBuffer + field.Offset + kBlobSignatureAt, 4}, 0);
}

void TCursorCore::PutBlobSignature(int32_t FieldNum, uint8_t* RecordBuffer, int32_t Signature,
                                   bool UsePhysicalFields) const {
  const TFieldDefinition& field = BlobField(FieldNum, UsePhysicalFields);
  PutLittleEndian({RecordBuffer + field.Offset + kBlobSignatureAt, 4}, 0, Signature);
}

// ---- The table's counters ----

int32_t TCursorCore::LastRecordID() const {
  return Table().GetLastRecordID();
}

void TCursorCore::SetLastRecordID(int32_t Value) {
  Table().SetLastRecordID(Value);
}

int32_t TCursorCore::NextRecordID() {
  return Table().GetNextRecordID();
}

int32_t TCursorCore::LastBlobSignature() const {
  return Table().GetLastBlobSignature();
}

void TCursorCore::SetLastBlobSignature(int32_t Value) {
  Table().SetLastBlobSignature(Value);
}

int32_t TCursorCore::NextBlobSignature() {
  return Table().GetNextBlobSignature();
}

int32_t TCursorCore::TotalRecordCount() const {
  return Table().RecordCount();
}

void TCursorCore::SetTotalRecordCount(int32_t Value) {
  Table().SetRecordCount(Value);
}

void TCursorCore::IncRecordCount() {
  Table().IncRecordCount();
}

void TCursorCore::DecRecordCount() {
  Table().DecRecordCount();
}

}  // namespace kolvex
