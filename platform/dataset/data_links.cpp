/*
 * Turns a data source's events into virtual calls on its links and keeps each link's window over
 * the dataset's record buffer. UpdateState derives the active and editing flags from the source,
 * and the virtual calls follow only when a flag flips. Master links pass record changes on to a
 * detail dataset through callbacks, while field links find a field by name and tell a control when
 * to show or write its value.
 */
#include "platform/dataset/data_links.h"

#include <algorithm>

#include "platform/dataset/data_set.h"
#include "platform/dataset/data_source.h"

namespace kolvex {

// ---- TDataLink -------------------------------------------------------------

TDataLink::~TDataLink() {
  // Set directly, not through SetActive, because virtual calls made here no longer reach a derived
  // class.
  FActive = false;
  FEditing = false;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* aDataSource) {
  if (aDataSource == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  FDataSource = aDataSource;
  if (FDataSource != nullptr) FDataSource->AddDataLink(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const {
  return FDataSource != nullptr ? FDataSource->DataSet() : nullptr;
}

void TDataLink::SetReadOnly(bool value) {
  FReadOnly = value;
  UpdateState();
}

void TDataLink::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == FBufferCount) return;
  FBufferCount = value;
  // The dataset adjusts first, since UpdateRange reads its buffer count.
  if (TDataSet* set = DataSet()) set->UpdateBufferCount();
  if (FActive) UpdateRange();
}

int TDataLink::ActiveRecord() const {
  if (!FActive || FDataSource->State() == dsSetKey) return 0;
  // With the dataset at slot 7 and the window starting at 5, the result is 2.
  return DataSet()->FActiveRecord - FFirstRecord;
}

void TDataLink::SetActiveRecord(int value) {
  // Moves the dataset's own active slot, which its other links share, and sends no event from
  // here.
  if (FActive && FDataSource->State() != dsSetKey) DataSet()->FActiveRecord = value + FFirstRecord;
}

int TDataLink::RecordCount() const {
  if (!FActive) return 0;
  if (FDataSource->State() == dsSetKey) return 1;
  // With 10 records buffered, a window of 5 starting at 8 holds 2.
  return std::clamp(DataSet()->FRecordCount - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource != nullptr) FDataSource->Edit();
  // UpdateState sets FEditing when the state event arrives, so this is false if the dataset did
  // not enter an editing state.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent withholds RecordChanged, so writing a value does not reload the control.
  // It must be reset on an exception too, or the link would go on missing changes.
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
  // The state is read again because ActiveChanged may have altered it.
  const TDataSetState state = FDataSource != nullptr ? FDataSource->State() : dsInactive;
  SetEditing(FActive && !FReadOnly && (state == dsEdit || state == dsInsert || state == dsSetKey));
}

void TDataLink::SetActive(bool value) {
  if (FActive == value) return;
  FActive = value;
  // The window is settled before ActiveChanged, so overrides see valid positions.
  if (value)
    UpdateRange();
  else
    FFirstRecord = 0;
  ActiveChanged();
}

void TDataLink::SetEditing(bool value) {
  if (FEditing == value) return;
  FEditing = value;
  EditingChanged();
}

int TDataLink::UpdateRange() {
  const TDataSet* set = DataSet();
  const int before = FFirstRecord;
  // The start may lie from low, where the active record is in the last slot, to high, where the
  // window ends with the buffer or starts at the active record. For a window of 5, a buffer of 10
  // and active slot 7 that is 3 to 5, so a start of 0 becomes 3 and 3 is returned.
  const int low = std::max(set->FActiveRecord - FBufferCount + 1, 0);
  const int high = std::min(std::max(set->FBufferCount - FBufferCount, 0), set->FActiveRecord);
  FFirstRecord = std::clamp(FFirstRecord, low, std::max(low, high));
  return FFirstRecord - before;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // Handled before the FActive test, because this event is what activates an inactive link.
  if (event == deUpdateState) return UpdateState();
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating)
        RecordChanged(event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
      break;
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange: {
      int distance = 0;
      if (FDataSource->State() != dsSetKey) {
        // The ring shifted by info records; the window follows the records
        // first, then moves to keep the active record inside.
        if (event == deDataSetScroll) FFirstRecord += static_cast<int>(info);
        // Counts only this second move: a start of 3 shifted by -1 to 2 and then pulled back to 3
        // gives 1.
        distance = UpdateRange();
      }
      if (event == deDataSetChange) DataSetChanged();
      if (event == deDataSetScroll) DataSetScrolled(distance);
      if (event == deLayoutChange) LayoutChanged();
      break;
    }
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---- TMasterDataLink -------------------------------------------------------

void TMasterDataLink::SetFieldNames(const std::string& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Emptied first, so no old field pointers remain if the lookup raises.
  FFields.clear();
  if (Active()) FFields = DataSet()->GetFieldList(FFieldNames);
  if (!FDataSet->Active() || FDataSet->IsDestroying()) return;
  // An active master without key fields counts as disabled.
  if (Active() && !FFields.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->Active()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() == dsSetKey || !FDataSet->Active() || FFields.empty()) return;
  // A null field stands for the whole record and passes; a field outside the key list does not
  // move the detail.
  if (field != nullptr && std::find(FFields.begin(), FFields.end(), field) == FFields.end()) return;
  if (OnMasterChange) OnMasterChange();
}

// ---- TFieldDataLink --------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& value) {
  if (value == FFieldName) return;
  FFieldName = value;
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  TField* newField = Active() && !FFieldName.empty() ? DataSet()->FieldByName(FFieldName) : nullptr;
  if (newField == FField) return;
  // Stored before the callbacks, so they see the new field, or null after a close. RecordChanged
  // also drops a change still pending for the old one.
  FField = newField;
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

void TFieldDataLink::RecordChanged(TField* field) {
  if (field != nullptr && field != FField) return;
  if (OnDataChange) OnDataChange();
  // Cleared after OnDataChange, so a Modified call made while the control loads the value does not
  // count as an edit.
  FModified = false;
}

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  if (FField != nullptr && OnUpdateData) OnUpdateData();
  // Not reached when OnUpdateData raises, so the change stays pending for the next attempt.
  FModified = false;
}

}  // namespace kolvex
