// TKolvexDataSet: field images in the buffers of the states, BLOB values,
// the RecordID and the record hash.
#include <cstring>

#include "engine/components/data_set/kolvex_blob_stream.h"
#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/core/base/md5.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {
// The states whose buffers carry calculated values.
bool StateHasCalcValues(TDataSetState state) {
  return state == dsBrowse || state == dsEdit || state == dsInsert || state == dsCalcFields ||
         state == dsBlockRead;
}
}  // namespace

bool TKolvexDataSet::GetFieldData(int fieldNo, void* buffer) {
  TRecordBuffer recBuf = nullptr;
  if (!GetActiveRecBuf(recBuf)) return false;
  bool isBlank = true;
  FHandle->GetField(fieldNo, recBuf, buffer, isBlank);
  return !isBlank;
}

bool TKolvexDataSet::GetFieldData(TField* field, void* buffer) {
  // Fields numbered above 0 live in the engine's record image; the rest have slots behind it in
  // the same buffer.
  if (field->FieldNo() > 0) return GetFieldData(field->FieldNo(), buffer);
  if (!StateHasCalcValues(State())) return true;
  TRecordBuffer recBuf = nullptr;
  if (!GetActiveRecBuf(recBuf)) return false;
  // A slot is one flag byte followed by the value. With FRecordSize 100 and Offset 8, the flag is
  // byte 108 and the value starts at 109.
  const uint8_t* slot = recBuf + FRecordSize + field->Offset();
  const bool hasValue = slot[0] != 0;
  // A null buffer only asks whether there is a value.
  if (hasValue && buffer != nullptr)
    std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
  return hasValue;
}

void TKolvexDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  // The range test depends on the declaration order of TDataSetState: a state inserted between
  // dsEdit and dsNewValue becomes writable here.
  if (!((state >= dsEdit && state <= dsNewValue) || state == dsInternalCalc))
    DatabaseError("Table is not in edit or insert mode", this);
  // With FIndexFieldCount at 0 there is no field map to check against, so only negative field
  // numbers are refused.
  if (state == dsSetKey &&
      (field->FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(field))))
    DatabaseErrorFmt("Field '%s' is not in the current index", field->DisplayName(), this);
  TRecordBuffer recBuf = CheckedActiveRecBuf();
  if (field->FieldNo() < 1) {
    uint8_t* slot = recBuf + FRecordSize + field->Offset();
    // A null buffer blanks the field through its flag alone; the old value bytes stay in the slot,
    // so readers must test the flag first.
    slot[0] = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
  } else {
    // dsCalcFields gets past the state test above so that calculated slots can be filled; stored
    // fields are turned away here.
    if (state == dsCalcFields) DatabaseError("Table is not in edit or insert mode", this);
    // Key and filter buffers hold search values rather than an edit of the record, so read-only
    // fields may be filled there. LocateRecord depends on this when it puts its key values in
    // filter state.
    if (field->ReadOnly() && state != dsSetKey && state != dsFilter)
      DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName(), this);
    field->Validate(buffer);
    if (field->FieldKind() != fkInternalCalc)
      FHandle->PutField(field->FieldNo(), recBuf, buffer, /*WriteToExpressions=*/false,
                        /*BlobEmpty=*/false);
  }
  // Writes in these states raise no field change event and stop before the expression fields are
  // announced.
  if (state == dsCalcFields || state == dsFilter || state == dsNewValue) return;
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  // An expression may depend on the field just stored, so every expression field is announced as
  // changed, without working out which ones use it.
  if (field->FieldKind() == fkData && FHandle->HasExpressionFields()) NotifyComputedFieldChanges();
}

void TKolvexDataSet::NotifyComputedFieldChanges() {
  ForEachEngineField([this](TField& field, const TFieldDefinition& definition) {
    if (definition.ExpressionField) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
  });
}

bool TKolvexDataSet::GetIsIndexField(TField* field) const {
  if (field->FieldNo() <= 0) return false;
  // The map holds field numbers in index order. With the map {3, 1} and a count of 2, field 1
  // matches at the second entry and field 2 gives false.
  for (int i = 0; i < FIndexFieldCount; ++i)
    if (FIndexFieldMap[static_cast<size_t>(i)] == field->FieldNo()) return true;
  return false;
}

void TKolvexDataSet::SetStateFieldValue(TDataSetState aState, TField* field, const Variant& value) {
  if (aState == dsOldValue)
    DatabaseErrorFmt("Field '%s' cannot be modified", field->DisplayName(), this);
  TKolvexBaseDataSet::SetStateFieldValue(aState, field, value);
}

// ---- BLOB values ---------------------------------------------------------------------

std::unique_ptr<TStream> TKolvexBaseDataSet::CreateBlobStream(TField* field,
                                                              TBlobStreamMode mode) {
  // The cast to a reference throws std::bad_cast when the field is not a BLOB field.
  return std::make_unique<TKolvexBlobStream>(dynamic_cast<TBlobField&>(*field), mode);
}

// The returned size is the length of the value, not buffer.size(): the buffer grows when too small
// but never shrinks. A 4-byte BLOB read into a 10-byte buffer returns 4 and leaves 10 bytes there.
// An empty BLOB, a missing cursor or no active record returns 0 and leaves the buffer untouched.
int TKolvexBaseDataSet::GetBlobFieldData(int fieldNo, TBytes& buffer) {
  TRecordBuffer recBuf = nullptr;
  if (FHandle == nullptr || !GetActiveRecBuf(recBuf)) return 0;
  const auto fieldNum = static_cast<uint16_t>(fieldNo);
  const bool physical = UsesPhysicalFields();
  int32_t size = 0;
  FHandle->OpenBlob(fieldNum, recBuf, TDataCursor::kBlobOpenRead, physical, /*SystemBlob=*/false,
                    size);
  // From here the BLOB is open, so FreeBlob must run on the failing path as well as the normal
  // one. OpenBlob stays outside the try, as its own failure leaves nothing for this method to
  // free.
  try {
    if (size > 0) {
      if (buffer.size() < static_cast<size_t>(size)) buffer.resize(static_cast<size_t>(size));
      int32_t actual = 0;
      FHandle->GetBlob(fieldNum, recBuf, 0, buffer.data(), size, actual, physical);
    }
  } catch (...) {
    FHandle->FreeBlob(fieldNum, recBuf, physical);
    throw;
  }
  FHandle->FreeBlob(fieldNum, recBuf, physical);
  return size;
}

void TKolvexBaseDataSet::CloseBlob(TField* field) {
  TRecordBuffer recBuf = nullptr;
  if (FHandle == nullptr || !GetActiveRecBuf(recBuf)) return;
  FHandle->FreeBlob(static_cast<uint16_t>(field->FieldNo()), recBuf, UsesPhysicalFields());
}

// ---- RecordID and record hash ------------------------------------------------------

int32_t TKolvexDataSet::RecordID() {
  TRecordBuffer recBuf = nullptr;
  // 0 stands for no active record buffer; RecordHash answers the same case with an empty string.
  return GetActiveRecBuf(recBuf) ? TDataCursor::GetRecordID(recBuf) : 0;
}

void TKolvexDataSet::SetRecordID(int32_t value) {
  TDataCursor::PutRecordID(CheckedActiveRecBuf(), value);
}

std::string TKolvexDataSet::RecordHash() {
  TRecordBuffer recBuf = nullptr;
  if (!GetActiveRecBuf(recBuf)) return {};
  return MD5DigestToStr(TDataCursor::GetRecordHash(recBuf));
}

}  // namespace kolvex
