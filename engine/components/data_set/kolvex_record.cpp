/*
 * Gives an event handler one engine record as a set of fields by passing the calls on to a private
 * one-record dataset. A caller binds the cursor and buffers, starts an edit when the handler may
 * change the record, and calls FinishRecordEdit afterwards. UnbindRecord is the way out when the
 * engine has already given up its buffers.
 */
#include "engine/components/data_set/kolvex_record.h"

#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

TKolvexRecord::TKolvexRecord() : FRecordDataSet(std::make_unique<TKolvexRecordDataSet>(nullptr)) {}

TKolvexRecord::~TKolvexRecord() = default;

uint16_t TKolvexRecord::RecordSize() const {
  TDataCursor* cursor = FRecordDataSet->Handle();
  return cursor != nullptr ? cursor->RecordSize() : 0;
}

Variant TKolvexRecord::GetFieldValue(const std::string& FieldName) const {
  return FRecordDataSet->FieldValues(FieldName);
}

void TKolvexRecord::SetFieldValue(const std::string& FieldName, const Variant& Value) {
  FRecordDataSet->SetFieldValues(FieldName, Value);
}

TField* TKolvexRecord::FieldByName(const std::string& FieldName) const {
  return FRecordDataSet->FieldByName(FieldName);
}

TField* TKolvexRecord::FindField(const std::string& FieldName) const {
  return FRecordDataSet->FindField(FieldName);
}

void TKolvexRecord::GetFieldNames(TStringList& List) const {
  List.Clear();
  for (const TField* field : FRecordDataSet->Fields()) List.Add(field->FieldName());
}

int TKolvexRecord::GetBlobFieldData(int FieldNo, TBytes& Buffer) {
  return FRecordDataSet->GetBlobFieldData(FieldNo, Buffer);
}

std::unique_ptr<TStream> TKolvexRecord::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  return FRecordDataSet->CreateBlobStream(Field, Mode);
}

void TKolvexRecord::BindRecord(TDataCursor* Cursor, int32_t RecordNumber, uint8_t* RecordBuffer,
                               uint8_t* OldRecordBuffer, bool PhysicalFields) {
  FRecordDataSet->Bind(Cursor, RecordNumber, RecordBuffer, OldRecordBuffer, PhysicalFields);
}

void TKolvexRecord::EditRecord() {
  FRecordDataSet->Edit();
}

bool TKolvexRecord::IsRecordEditing() const {
  return FRecordDataSet->State() == dsEdit;
}

void TKolvexRecord::UnbindRecord() {
  // Unbinding comes first: the edit is then ended with no cursor or buffers left for Post or
  // Cancel to reach.
  FRecordDataSet->Unbind();
  FinishRecordEdit();
}

void TKolvexRecord::FinishRecordEdit() {
  if (!IsRecordEditing()) return;
  // Post has no values left to store, since field writes reached the engine's buffer when they
  // were made, and Cancel runs only when there is no write to take back.
  if (FRecordDataSet->Modified())
    FRecordDataSet->Post();
  else
    FRecordDataSet->Cancel();
}

}  // namespace kolvex
