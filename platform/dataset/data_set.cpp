// TDataSet: opening and closing, states, fields, notifications.
#include "platform/dataset/data_set.h"

#include <algorithm>
#include <cstring>

#include "platform/dataset/data_links.h"
#include "platform/dataset/data_source.h"

namespace kolvex {

TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner),
      FFieldDefs(std::make_unique<TFieldDefs>(this)),
      FIndexDefs(std::make_unique<TIndexDefs>(this)) {}

TDataSet::~TDataSet() {
  // Derived destructors have closed the dataset (CloseForDestruction): the
  // virtuals that closing needs are gone by now. Destroying tells the data
  // sources, which unlink themselves; fields of other owners stay behind.
  Destroying();
  for (TField* Field : FFields) Field->FDataSet = nullptr;
}

void TDataSet::CloseForDestruction() {
  Destroying();
  if (FState != dsInactive) SetActive(false);
}

// ---- Opening and closing ---------------------------------------------------

void TDataSet::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Active() == Value) return;
  if (Value)
    OpenWithEvents();
  else
    CloseWithEvents();
}

void TDataSet::OpenWithEvents() {
  DoBeforeOpen();
  try {
    OpenCursor(false);
  } catch (...) {
    CloseCursor();
    throw;
  }
  SetState(dsBrowse);
  DoAfterOpen();
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::CloseWithEvents() {
  if (!IsDestroying()) DoBeforeClose();
  SetState(dsInactive);
  CloseCursor();
  if (!IsDestroying()) DoAfterClose();
}

void TDataSet::OpenCursor(bool InfoQuery) {
  if (InfoQuery) {
    InternalInitFieldDefs();
    return;
  }
  FDefaultFields = FFields.Count() == 0;
  InternalOpen();
  UpdateBufferCount();
  FBOF = true;
}

void TDataSet::CloseCursor() {
  FreeFieldBuffers();
  ClearBuffers();
  FreeBuffers();
  if (IsCursorOpen()) InternalClose();
  FBufferCount = 0;
  FDefaultFields = false;
}

void TDataSet::FreeBuffers() {
  SetBufListSize(0);
  FCalcBuffer = nullptr;
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  if (FStreamedActive) {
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

void TDataSet::SetState(TDataSetState Value) {
  if (FState == Value) return;
  FState = Value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

TDataSetState TDataSet::SetTempState(TDataSetState Value) {
  const TDataSetState Saved = FState;
  FState = Value;
  ++FDisableCount;
  return Saved;
}

void TDataSet::RestoreState(TDataSetState Value) {
  FState = Value;
  --FDisableCount;
}

// ---- Fields ----------------------------------------------------------------

TField* TDataSet::FieldByName(const std::string& FieldName) const {
  return FFields.FieldByName(FieldName, this);
}

std::vector<TField*> TDataSet::GetFieldList(const std::string& FieldNames) const {
  std::vector<TField*> List;
  for (const std::string& Name : SplitFieldNames(FieldNames)) List.push_back(FieldByName(Name));
  return List;
}

Variant TDataSet::FieldValues(const std::string& FieldNames) const {
  const std::vector<TField*> List = GetFieldList(FieldNames);
  if (List.size() == 1) return List.front()->AsVariant();
  std::vector<Variant> Values;
  for (TField* Field : List) Values.push_back(Field->AsVariant());
  return Variant(std::move(Values));
}

void TDataSet::SetFieldValues(const std::string& FieldNames, const Variant& Values) {
  const std::vector<TField*> List = GetFieldList(FieldNames);
  if (List.size() == 1) return List.front()->SetAsVariant(Values);
  const std::vector<Variant>& Items = Values.AsArray();
  for (size_t I = 0; I < List.size(); ++I)
    List[I]->SetAsVariant(I < Items.size() ? Items[I] : Variant::Null());
}

void TDataSet::AddField(TField* Field) {
  FFields.Add(Field);
}

void TDataSet::RemoveField(TField* Field) {
  FFields.Remove(Field);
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
  for (int I = 0; I < FFieldDefs->Count(); ++I) {
    TFieldDef* Def = FFieldDefs->Items(I);
    if (Def->DataType() != ftUnknown) Def->CreateField(this);
  }
}

void TDataSet::DestroyFields() {
  // Default fields are owned by this dataset; others stay.
  std::vector<TField*> Owned;
  for (TField* Field : FFields)
    if (Field->Owner() == this) Owned.push_back(Field);
  for (TField* Field : Owned) delete Field;
}

void TDataSet::BindFields(bool Binding) {
  FCalcFieldsSize = 0;
  FHasCalcFields = false;
  for (TField* Field : FFields) {
    if (!Binding) {
      if (Field->FieldKind() == fkData) Field->SetFieldNo(0);
      continue;
    }
    if (Field->FieldKind() == fkCalculated || Field->FieldKind() == fkLookup) {
      Field->SetFieldNo(-1);
      Field->SetOffset(FCalcFieldsSize);
      FCalcFieldsSize += Field->DataSize() + 1;
      FHasCalcFields = true;
      continue;
    }
    const TFieldDef* Def = FFieldDefs->Find(Field->FieldName());
    if (Def == nullptr) DatabaseErrorFmt("Field '%s' not found", Field->DisplayName(), this);
    Field->SetFieldNo(Def->FieldNo());
  }
}

bool TDataSet::GetIsIndexField(TField*) const {
  return false;
}

void TDataSet::DataConvert(TField* Field, const void* Source, void* Dest, bool) {
  std::memcpy(Dest, Source, static_cast<size_t>(Field->DataSize()));
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode) {
  DatabaseErrorFmt("Field '%s' has no BLOB access", Field->DisplayName(), this);
}

int TDataSet::GetBlobFieldData(int FieldNo, TBytes& Buffer) {
  for (TField* Field : FFields) {
    if (Field->FieldNo() != FieldNo) continue;
    std::unique_ptr<TStream> Stream = CreateBlobStream(Field, bmRead);
    const int64_t Size = Stream->Size();
    if (static_cast<int64_t>(Buffer.size()) < Size) Buffer.resize(static_cast<size_t>(Size));
    Stream->ReadBuffer(Buffer.data(), Size);
    return static_cast<int>(Size);
  }
  return 0;
}

void TDataSet::CloseBlob(TField*) {}

Variant TDataSet::GetStateFieldValue(TDataSetState AState, TField* Field) {
  const TDataSetState Saved = SetTempState(AState);
  try {
    Variant Result = Field->AsVariant();
    RestoreState(Saved);
    return Result;
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
}

void TDataSet::SetStateFieldValue(TDataSetState AState, TField* Field, const Variant& Value) {
  const TDataSetState Saved = SetTempState(AState);
  try {
    Field->SetAsVariant(Value);
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
}

bool TDataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

// ---- Calculated fields -----------------------------------------------------

void TDataSet::ClearCalcFields(TRecordBuffer) {}

void TDataSet::GetCalcFields(TRecordBuffer Buffer) {
  if (!FHasCalcFields) return;
  const TDataSetState Saved = SetTempState(dsCalcFields);
  try {
    CalculateFields(Buffer);
  } catch (...) {
    RestoreState(Saved);
    throw;
  }
  RestoreState(Saved);
}

void TDataSet::CalculateFields(TRecordBuffer Buffer) {
  FCalcBuffer = Buffer;
  ClearCalcFields(Buffer);
  for (TField* Field : FFields) {
    if (Field->FieldKind() != fkLookup || Field->LookupDataSet == nullptr) continue;
    const Variant Keys = FieldValues(Field->KeyFields);
    const Variant Value =
        Field->LookupDataSet->Lookup(Field->LookupKeyFields, Keys, Field->LookupResultField);
    if (!Value.IsNullOrEmpty()) Field->SetAsVariant(Value);
  }
  DoOnCalcFields();
}

void TDataSet::UpdateCalcFieldsAfterChange(TField* Field) {
  if (FState == dsSetKey) return;
  if (FHasCalcFields && AutoCalcFields && Field->FieldKind() == fkData) {
    const TDataSetState Saved = SetTempState(dsCalcFields);
    try {
      CalculateFields(ActiveBuffer());
    } catch (...) {
      RestoreState(Saved);
      throw;
    }
    RestoreState(Saved);
  }
  Field->Change();
}

// ---- Notifications ---------------------------------------------------------

void TDataSet::DataEvent(TDataEvent Event, intptr_t Info) {
  switch (Event) {
    case deFieldChange: {
      auto* Field = reinterpret_cast<TField*>(Info);
      if (Field->FieldKind() == fkData || Field->FieldKind() == fkInternalCalc) SetModified(true);
      UpdateCalcFieldsAfterChange(Field);
      break;
    }
    case dePropertyChange:
      FFieldDefs->SetUpdated(false);
      break;
    default:
      break;
  }
  if (FDisableCount == 0) {
    const std::vector<TDataSource*> Sources = FDataSources;
    for (TDataSource* Source : Sources) Source->DataEvent(Event, Info);
  } else if ((Event == deUpdateState && FState == dsInactive) || Event == deLayoutChange) {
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
  if (FDisableCount == 0 || --FDisableCount != 0) return;
  if (FDisableState != FState) DataEvent(deUpdateState, 0);
  if (FDisableState != dsInactive && FState != dsInactive) DataEvent(FEnableEvent, 0);
}

void TDataSet::AddDataSource(TDataSource* Source) {
  FDataSources.push_back(Source);
  UpdateBufferCount();
}

void TDataSet::RemoveDataSource(TDataSource* Source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), Source),
                     FDataSources.end());
  if (!IsDestroying()) UpdateBufferCount();
}

void TDataSet::UpdateBufferCount() {
  if (!IsCursorOpen()) return;
  int Count = 1;
  for (TDataSource* Source : FDataSources)
    for (TDataLink* Link : Source->FDataLinks) Count = std::max(Count, Link->BufferCount());
  SetBufferCount(Count);
}

// Runs inside a handler; passes the exception on unless a derived dataset
// hands it to the program's handler.
void TDataSet::InternalHandleException() {
  throw;
}

// ---- Filters and searches (defaults; cursors supply the real ones) ---------

void TDataSet::SetFiltered(bool Value) {
  if (Active()) {
    CheckBrowseMode();
    if (FFiltered != Value) {
      FFiltered = Value;
      First();
    }
    return;
  }
  FFiltered = Value;
}

void TDataSet::SetFilterText(const std::string& Value) {
  if (Active() && FFiltered) CheckBrowseMode();
  FFilterText = Value;
}

void TDataSet::SetFilterOptions(TFilterOptions Value) {
  if (Active() && FFiltered) CheckBrowseMode();
  FFilterOptions = Value;
}

void TDataSet::SetOnFilterRecord(TFilterRecordEvent Value) {
  if (Active() && FFiltered) CheckBrowseMode();
  FOnFilterRecord = std::move(Value);
}

bool TDataSet::FindRecord(bool, bool) {
  return false;
}

bool TDataSet::FindAndKeep(bool Restart, bool GoForward) {
  FFound = FindRecord(Restart, GoForward);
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

std::exception_ptr TDataSet::PSGetUpdateException(std::exception_ptr E, const EUpdateError* Prev) {
  try {
    std::rethrow_exception(E);
  } catch (const EUpdateError&) {
    return E;
  } catch (const std::exception& Other) {
    return std::make_exception_ptr(
        EUpdateError(Other.what(), {}, 0, Prev != nullptr ? Prev->ErrorCode() : 0, E));
  }
}

void TDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                   std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
}

}  // namespace kolvex
