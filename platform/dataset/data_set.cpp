// TDataSet: opening and closing, states, fields, notifications.
#include "platform/dataset/data_set.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/dataset/application_exception.h"
#include "platform/dataset/data_links.h"
#include "platform/dataset/data_source.h"

namespace kolvex {

// Carries a dataset from closed to open and back, and keeps its fields and data sources in step.
// SetActive leads to OpenWithEvents or CloseWithEvents, which fire the events and change the state
// around OpenCursor and CloseCursor; these call the derived class for the records. State and field
// changes go through DataEvent, which updates the modified flag and calculated fields before
// passing the event on. FState and FDisableCount are shared by nearly all of it: a temporary state
// changes both, so every SetTempState needs its RestoreState, on the exception path too.
TDataSet::TDataSet(TComponent* aOwner)
    : TComponent(aOwner),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)) {}

TDataSet::~TDataSet() {
  // Derived destructors have closed the dataset (CloseForDestruction): the
  // virtuals that closing needs are gone by now. Destroying tells the data
  // sources, which unlink themselves; fields of other owners stay behind.
  Destroying();
  for (TField* field : FFields) field->FDataSet = nullptr;
}

void TDataSet::CloseForDestruction() {
  Destroying();
  if (FState != dsInactive) SetActive(false);
}

// ---- Opening and closing ---------------------------------------------------

void TDataSet::SetActive(bool value) {
  // While the component loads, the request is only stored, and a later one overwrites it. Loaded()
  // carries it out.
  if (IsLoading()) {
    FStreamedActive = value;
    return;
  }
  if (Active() == value) return;
  if (value)
    OpenWithEvents();
  else
    CloseWithEvents();
}

void TDataSet::OpenWithEvents() {
  // Outside the try block, so an exception from BeforeOpen leaves with nothing opened and nothing
  // to undo.
  DoBeforeOpen();
  try {
    OpenCursor(false);
  } catch (...) {
    CloseCursor();
    throw;
  }
  // The state changes only once the cursor and the ring exist, because data sources react to it at
  // once. After a failed open, FState has not moved and no state event has gone out.
  SetState(dsBrowse);
  DoAfterOpen();
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::CloseWithEvents() {
  if (!IsDestroying()) DoBeforeClose();
  // Goes inactive before the cursor closes, so whoever handles the state event already sees a
  // closed dataset while the buffers still exist.
  SetState(dsInactive);
  CloseCursor();
  if (!IsDestroying()) DoAfterClose();
}

void TDataSet::OpenCursor(bool infoQuery) {
  if (infoQuery) {
    InternalInitFieldDefs();
    return;
  }
  // Must be taken before InternalOpen: a derived open can add default fields through CreateFields,
  // and the count would then no longer be zero.
  FDefaultFields = FFields.Count() == 0;
  InternalOpen();
  // Has to follow InternalOpen, since UpdateBufferCount returns without effect while the cursor is
  // closed.
  UpdateBufferCount();
  FBOF = true;
}

// Also cleans up after an open that failed halfway, hence the IsCursorOpen test. Buffers go first,
// while the cursor they were filled from is still open.
void TDataSet::CloseCursor() {
  FreeFieldBuffers();
  ClearBuffers();
  FreeBuffers();
  if (IsCursorOpen()) InternalClose();
  FBufferCount = 0;
  FDefaultFields = false;
}

void TDataSet::FreeFieldBuffers() {
  for (TField* field : FFields) field->FreeBuffers();
}

void TDataSet::FreeBuffers() {
  SetBufListSize(0);
  // Points into the ring, so it must not outlive the buffers.
  FCalcBuffer = nullptr;
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
    // Cleared before opening, so a failed open does not leave the request pending.
    FStreamedActive = false;
    SetActive(true);
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset", this);
}

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// ---- States ----------------------------------------------------------------

void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  // Each real change of state starts unmodified; setting the same state again returns earlier and
  // keeps the flag.
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Writes FState directly instead of calling SetState, so FModified survives and no state event is
// sent. The raised FDisableCount holds back the events that field access causes meanwhile.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState saved = FState;
  FState = value;
  ++FDisableCount;
  return saved;
}

void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
  // Lowers the count without EnableControls, so no refresh follows a temporary state.
  --FDisableCount;
}

// ---- Fields ----------------------------------------------------------------

TField* TDataSet::FieldByName(const std::string& fieldName) const {
  return FFields.FieldByName(fieldName, this);
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& fieldNames) const {
  std::vector<TField*> list;
  for (const std::string& name : SplitFieldNames(fieldNames)) list.push_back(FieldByName(name));
  return list;
}

Variant TDataSet::FieldValues(const std::string& fieldNames) const {
  const std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1) return list.front()->AsVariant();
  std::vector<Variant> values;
  for (TField* field : list) values.push_back(field->AsVariant());
  return Variant(std::move(values));
}

void TDataSet::SetFieldValues(const std::string& fieldNames, const Variant& values) {
  // All names are resolved before the first write, so an unknown name changes no field.
  const std::vector<TField*> list = GetFieldList(fieldNames);
  if (list.size() == 1) return list.front()->SetAsVariant(values);
  const std::vector<Variant>& items = values.AsArray();
  // Missing values become NULL and surplus ones are ignored: for "A;B;C" with two values, A and B
  // receive them and C is set to NULL.
  for (size_t i = 0; i < list.size(); ++i)
    list[i]->SetAsVariant(i < items.size() ? items[i] : Variant::Null());
}

void TDataSet::AddField(TField* field) {
  FFields.Add(field);
}

void TDataSet::RemoveField(TField* field) {
  FFields.Remove(field);
}

void TDataSet::InitFieldDefs() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
  } else {
    OpenCursor(true);
  }
  FFieldDefs->SetUpdated(true);
}

void TDataSet::CreateFields() {
  for (int i = 0; i < FFieldDefs->Count(); ++i) {
    TFieldDef* def = FFieldDefs->Items(i);
    if (def->DataType() != ftUnknown) def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields are owned by this dataset; others stay.
  std::vector<TField*> owned;
  // Collects first, because a destroyed field leaves FFields and would upset a loop running over
  // it.
  for (TField* field : FFields)
    if (field->Owner() == this) owned.push_back(field);
  for (TField* field : owned) delete field;
}

void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  FHasCalcFields = false;
  for (TField* field : FFields) {
    if (!binding) {
      if (field->FieldKind() == fkData) field->SetFieldNo(0);
      continue;
    }
    if (field->FieldKind() == fkCalculated || field->FieldKind() == fkLookup) {
      field->SetFieldNo(-1);
      field->SetOffset(FCalcFieldsSize);
      // Each field takes its data size plus one byte. Two calculated fields of 4 and 8 bytes get
      // offsets 0 and 5, and the area ends at 14.
      FCalcFieldsSize += field->DataSize() + 1;
      FHasCalcFields = true;
      continue;
    }
    const TFieldDef* def = FFieldDefs->Find(field->FieldName());
    if (def == nullptr) DatabaseErrorFmt("Field '%s' not found", field->DisplayName(), this);
    field->SetFieldNo(def->FieldNo());
  }
}

bool TDataSet::GetIsIndexField(TField*) const {
  return false;
}

void TDataSet::DataConvert(TField* field, const void* source, void* dest, bool) {
  std::memcpy(dest, source, static_cast<size_t>(field->DataSize()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* field, TBlobStreamMode) {
  DatabaseErrorFmt("Field '%s' has no BLOB access", field->DisplayName(), this);
}

int TDataSet::GetBlobFieldData(int fieldNo, TBytes& buffer) {
  for (TField* field : FFields) {
    if (field->FieldNo() != fieldNo) continue;
    std::unique_ptr<TStream> stream = CreateBlobStream(field, bmRead);
    const int64_t size = stream->Size();
    // The buffer grows but never shrinks, so callers must go by the returned size: a 40-byte BLOB
    // read into a 100-byte buffer returns 40 and leaves the length at 100.
    if (static_cast<int64_t>(buffer.size()) < size) buffer.resize(static_cast<size_t>(size));
    stream->ReadBuffer(buffer.data(), size);
    return static_cast<int>(size);
  }
  return 0;
}

void TDataSet::CloseBlob(TField*) {}

Variant TDataSet::GetStateFieldValue(TDataSetState aState, TField* field) {
  const TDataSetState saved = SetTempState(aState);
  try {
    Variant result = field->AsVariant();
    RestoreState(saved);
    return result;
  } catch (...) {
    RestoreState(saved);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState aState, TField* field, const Variant& value) {
  const TDataSetState saved = SetTempState(aState);
  try {
    field->SetAsVariant(value);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

// ---- Calculated fields -----------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!FHasCalcFields) return;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    CalculateFields(buffer);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  // Set before any field is read, so that derived field access can find the record through
  // CalcBuffer().
  FCalcBuffer = buffer;
  ClearCalcFields(buffer);
  // Lookups run in field order, so one that uses another lookup field as its key must come after
  // it. OnCalcFields fires last and can use their results.
  for (TField* field : FFields) {
    if (field->FieldKind() != fkLookup || field->LookupDataSet == nullptr) continue;
    const Variant keys = FieldValues(field->KeyFields);
    const Variant value =
        field->LookupDataSet->Lookup(field->LookupKeyFields, keys, field->LookupResultField);
    // A lookup without a result writes nothing; the field keeps what ClearCalcFields left in it.
    if (!value.IsNullOrEmpty()) field->SetAsVariant(value);
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFieldsAfterChange(TField* field) {
  if (FState == dsSetKey) return;
  // Only data fields trigger a recalculation, so writing a calculated field does not start another
  // round.
  if (FHasCalcFields && AutoCalcFields && field->FieldKind() == fkData) {
    const TDataSetState saved = SetTempState(dsCalcFields);
    try {
      CalculateFields(ActiveBuffer());
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  // Comes after the recalculation, so that reactions to the change see the new calculated values.
  field->Change();
}

// ---- Notifications ---------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    case deFieldChange: {
      auto* field = reinterpret_cast<TField*>(info);
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) SetModified(true);
      UpdateCalcFieldsAfterChange(field);
      break;
    }
    case dePropertyChange:
      FFieldDefs->SetUpdated(false);
      break;
    default:
      break;
  }
  if (FDisableCount == 0) {
    // Iterates over a copy, because a source may add or remove itself while handling the event.
    const std::vector<TDataSource*> sources = FDataSources;
    for (TDataSource* source : sources) source->DataEvent(event, info);
  } else if ((event == deUpdateState && FState == dsInactive) || event == deLayoutChange) {
    FEnableEvent = deLayoutChange;
  }
}

void TDataSet::DisableControls() {
  if (FDisableCount == 0) {
    FDisableState = FState;
    FEnableEvent = deDataSetChange;
  }
  ++FDisableCount;
}

void TDataSet::EnableControls() {
  // An unmatched call is ignored, and inner levels only count down: after two DisableControls, the
  // first EnableControls sends nothing.
  if (FDisableCount == 0 || --FDisableCount != 0) return;
  if (FDisableState != FState) DataEvent(deUpdateState, 0);
  // If the dataset was closed and reopened in between, both states are dsBrowse, so no state event
  // goes out, but the close has set FEnableEvent to deLayoutChange and that is sent.
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

void TDataSet::AddDataSource(TDataSource* source) {
  FDataSources.push_back(source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source),
                     FDataSources.end());
  // Sizing the ring calls derived virtuals, which are gone once the base destructor runs.
  if (!IsDestroying()) UpdateBufferCount();
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  // Starts at 1, so a dataset without links still holds its current record; links asking for 5 and
  // 12 give 12.
  int count = 1;
  for (TDataSource* source : FDataSources)
    for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount());
  SetBufferCount(count);
}

void TDataSet::InternalHandleException() { HandleApplicationException(std::current_exception()); }

// ---- Filters and searches (defaults; cursors supply the real ones) ---------

void TDataSet::SetFiltered(bool value) {
  if (Active()) {
    // Ends a pending edit before the filter changes; if that raises, the old setting stays.
    CheckBrowseMode();
    if (FFiltered != value) {
      FFiltered = value;
      First();
    }
    return;
  }
  FFiltered = value;
}

void TDataSet::SetFilterText(const std::string& value) {
  if (Active() && FFiltered) CheckBrowseMode();
  FFilterText = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (Active() && FFiltered) CheckBrowseMode();
  FFilterOptions = value;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent value) {
  if (Active() && FFiltered) CheckBrowseMode();
  FOnFilterRecord = std::move(value);
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

bool TDataSet::FindAndKeep(bool restart, bool goForward) {
  FFound = FindRecord(restart, goForward);
  return FFound;
}

bool TDataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  return false;
}

Variant TDataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  return Variant::Null();
}

int TDataSet::PSExecuteStatement(const std::string&, TParams*) {
  DatabaseError("Provider statements are not supported", this);
}

int TDataSet::PSExecuteStatement(const std::string&, TParams*, TDataSet*&) {
  DatabaseError("Provider statements are not supported", this);
}

std::exception_ptr TDataSet::PSGetUpdateException(std::exception_ptr e, const EUpdateError* prev) {
  try {
    // Rethrown only to learn its type. For another std::exception, the new error keeps its message
    // and e itself, with code 0 as the previous one when prev is null.
    std::rethrow_exception(e);
  } catch (const EUpdateError&) {
    return e;
  } catch (const std::exception& other) {
    return std::make_exception_ptr(
        EUpdateError(other.what(), {}, 0, prev != nullptr ? prev->ErrorCode() : 0, e));
  }
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& masterFields,
                                   std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
}

}  // namespace kolvex
