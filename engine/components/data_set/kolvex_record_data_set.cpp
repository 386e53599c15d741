/*
 * Presents the record in the engine's buffers as a dataset with one row, without copying it. Bind
 * stores the cursor and buffers and opens or refreshes the dataset; opening builds the field
 * definitions and the key field map from the cursor. Reads and writes then go through the cursor
 * to the current or old buffer, chosen by GetActiveRecBuf from the dataset's state. After Unbind
 * the null cursor and buffers make reads come back blank and writes store nothing.
 */
#include "engine/components/data_set/kolvex_record_data_set.h"

#include <algorithm>

#include "engine/core/base/md5.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

TKolvexRecordDataSet::TKolvexRecordDataSet(TComponent* aOwner) : TKolvexBaseDataSet(aOwner) {}

TKolvexRecordDataSet::~TKolvexRecordDataSet() {
  // Closed here because, once the base destructor runs, virtual calls no longer reach this class's
  // overrides such as InternalClose.
  CloseForDestruction();
}

void TKolvexRecordDataSet::Bind(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                                uint8_t* OldRecordBuffer, bool PhysicalFields) {
  FHandle = Cursor;
  FPhysicalFields = PhysicalFields;
  FRecordNumber = RecordNumber;
  FRecordBuffer = RecordBuffer;
  FOldRecordBuffer = OldRecordBuffer;
  // The members above are set first, since InternalOpen already reads the cursor and the choice of
  // field numbering.
  if (!Active()) return Open();
  // Read again from before the record, so that the one record fills the
  // buffers whatever the last move left.
  FPosition = 0;
  Refresh();
}

void TKolvexRecordDataSet::Unbind() {
  FHandle = nullptr;
  FRecordBuffer = nullptr;
  FOldRecordBuffer = nullptr;
}

int32_t TKolvexRecordDataSet::RecordID() const {
  return FRecordBuffer != nullptr ? TDataCursor::GetRecordID(FRecordBuffer) : 0;
}

std::string TKolvexRecordDataSet::RecordHash() const {
  if (FRecordBuffer == nullptr) return {};
  return MD5DigestToStr(TDataCursor::GetRecordHash(FRecordBuffer));
}

// ---- Opening ----------------------------------------------------------------

void TKolvexRecordDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  // Clearing the flag makes Update build the definitions again for this cursor, in the numbering
  // FPhysicalFields selects. Default fields are created from them, so this precedes CreateFields
  // and BindFields.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  GetIndexInfo();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FPosition = 0;
}

void TKolvexRecordDataSet::InternalClose() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
}

void TKolvexRecordDataSet::ClearFieldDefs() {
  FieldDefs().Clear();
}

void TKolvexRecordDataSet::InternalInitFieldDefs() {
  ClearFieldDefs();
  AddFieldDescs(*FHandle, FPhysicalFields);
}

void TKolvexRecordDataSet::GetIndexInfo() {
  FIndexFieldMap.fill(0);
  FIndexFieldCount = 0;
  if (FHandle == nullptr) return;
  const uint8_t indexPos = FHandle->IsPhysicalNavigation() ? 0 : FHandle->IndexPos();
  const TIndexDefinition& index = FHandle->GetIndexDefinition(indexPos);
  FIndexFieldCount = index.KeyFieldCount;
  std::copy(index.KeyFields.begin(), index.KeyFields.end(), FIndexFieldMap.begin());
}

int TKolvexRecordDataSet::GetRecordSize() const {
  return FHandle != nullptr ? FHandle->RecordSize() : 0;
}

// ---- The one record -------------------------------------------------------------

TGetResult TKolvexRecordDataSet::GetRecord(TRecordBuffer /*buffer*/, TGetMode getMode,
                                           bool /*doCheck*/) {
  if (FHandle == nullptr) return grError;
  switch (getMode) {
    case gmNext:
      // From 0 after opening, the first step gives 1 and grOK, the second 2 and grEOF. After
      // InternalLast the position is 2, so gmPrior gives 1 and grOK, then 0 and grBOF.
      ++FPosition;
      return FPosition < 2 ? grOK : grEOF;
    case gmPrior:
      --FPosition;
      return FPosition < 1 ? grBOF : grOK;
    case gmCurrent:
      break;
  }
  if (FPosition == 1) return grOK;
  return FPosition > 1 ? grEOF : grBOF;
}

bool TKolvexRecordDataSet::GetActiveRecBuf(TRecordBuffer& recBuf) {
  // A null old buffer makes this return false, and GetFieldData then reports the old value as
  // blank.
  recBuf = State() == dsOldValue ? FOldRecordBuffer : FRecordBuffer;
  return recBuf != nullptr;
}

// ---- Fields -------------------------------------------------------------------

bool TKolvexRecordDataSet::GetFieldData(int fieldNo, void* buffer) {
  TRecordBuffer recBuf = nullptr;
  if (FHandle == nullptr || !GetActiveRecBuf(recBuf)) return false;
  bool isBlank = true;
  if (FPhysicalFields)
    FHandle->GetPhysicalField(fieldNo, recBuf, buffer, isBlank);
  else
    FHandle->GetField(fieldNo, recBuf, buffer, isBlank);
  return !isBlank;
}

bool TKolvexRecordDataSet::GetFieldData(TField* field, void* buffer) {
  return GetFieldData(field->FieldNo(), buffer);
}

void TKolvexRecordDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey) return;
  TRecordBuffer recBuf = nullptr;
  // A field without a positive number has no place in the record, so nothing is stored for it, yet
  // the change event below is still sent.
  if (field->FieldNo() > 0 && FHandle != nullptr && GetActiveRecBuf(recBuf)) {
    if (FPhysicalFields)
      FHandle->PutPhysicalField(field->FieldNo(), recBuf, buffer, /*BlobEmpty=*/false);
    else
      FHandle->PutField(field->FieldNo(), recBuf, buffer, /*WriteToExpressions=*/false,
                        /*BlobEmpty=*/false);
  }
  DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TKolvexRecordDataSet::SetStateFieldValue(TDataSetState aState, TField* field,
                                              const Variant& value) {
  if (aState == dsOldValue) return;
  TKolvexBaseDataSet::SetStateFieldValue(aState, field, value);
}

bool TKolvexRecordDataSet::GetIsIndexField(TField* field) const {
  if (field->FieldNo() <= 0) return false;
  const auto keyFields = FIndexFieldMap.begin();
  // Only the first FIndexFieldCount entries are searched: with key fields 3 and 1, fields 1 and 3
  // are found and 2 is not. InternalClose sets the count to 0, after which no field is an index
  // field.
  return std::find(keyFields, keyFields + FIndexFieldCount, field->FieldNo()) !=
         keyFields + FIndexFieldCount;
}

}  // namespace kolvex
