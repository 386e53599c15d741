#include "platform/dataset/data_links.h"

#include <algorithm>

#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"

namespace kolvex {

// ---- TDataLink -------------------------------------------------------------

TDataLink::~TDataLink() {
  FActive = false;
  FEditing = false;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* ADataSource) {
  if (ADataSource == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = ADataSource;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource != nullptr ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool Value) {
  FReadOnly = Value;
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* Set = DataSet()) Set->UpdateBufferCount();
  if (FActive) UpdateRange();
}

int TDataLink::ActiveRecord() const {
  if (!FActive || FDataSource->State() == dsSetKey) return 0;
  return DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int Value) {
  if (FActive && FDataSource->State() != dsSetKey) DataSet()->FActiveRecord = Value + FFirstRecord;
}

int TDataLink::RecordCount() const {
  if (!FActive) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  return std::clamp(DataSet()->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  return FEditing;
}

void TDataLink::UpdateRecord() {
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  SetActive(FDataSource != nullptr && FDataSource->State() != dsInactive);
  const TDataSetState State = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  SetEditing(FActive && !FReadOnly && (State == dsEdit || State == dsInsert || State == dsSetKey));
}

void TDataLink::SetActive(bool Value) {
  if (FActive == Value) return;
  FActive = Value;
  if (Value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool Value) {
  if (FEditing == Value) return;
  FEditing = Value;
  EditingChanged();
}

int TDataLink::UpdateRange() {
  const TDataSet* Set = DataSet();
  const int Before = FFirstRecord;
  const int Low = std::max(Set->FActiveRecord - FBufferCount + 1, 0);
  const int High = std::min(std::max(Set->FBufferCount - FBufferCount, 0), Set->FActiveRecord);
  FFirstRecord = std::clamp(FFirstRecord, Low, std::max(Low, High));
  return FFirstRecord - Before;
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) return UpdateState();
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating)
        RecordChanged(Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int Distance = 0;
      if (FDataSource->State() != dsSetKey) {
        // The ring shifted by Info records; the window follows the records
        // first, then moves to keep the active record inside.
        if (Event == deDataSetScroll) FFirstRecord += static_cast<int>(Info);
        Distance = UpdateRange();
      }
      if (Event == deDataSetChange) DataSetChanged();
      if (Event == deDataSetScroll) DataSetScrolled(Distance);
      if (Event == deLayoutChange) LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(Info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink -------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& Value) {
  if (Value == FFieldNames) return;
  FFieldNames = Value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) FFields = DataSet()->GetFieldList(FFieldNames);
  if (!FDataSet->Active() || FDataSet->IsDestroying()) return;
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* Field) {
  if (DataSource()->State() == dsSetKey || !FDataSet->Active() || FFields.empty()) return;
  if (Field != nullptr && std::find(FFields.begin(), FFields.end(), Field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

// ---- TFieldDataLink --------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TField* NewField = Active() && !FFieldName.empty() ? DataSet()->FieldByName(FFieldName) : nullptr;
  if (NewField == FField) return;
  FField = NewField;
  EditingChanged();
  RecordChanged(nullptr);
}

void TFieldDataLink::Reset() {
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange();
}

void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}

void TFieldDataLink::LayoutChanged() {
  UpdateField();
}

void TFieldDataLink::RecordChanged(TField* Field) {
  if (Field != nullptr && Field != FField) return;
  if (OnDataChange) OnDataChange();
  FModified = false;
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  FModified = false;
}

}  // namespace kolvex
