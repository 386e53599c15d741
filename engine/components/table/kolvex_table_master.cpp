// A table following a master dataset, and a table moved to another's
// record.
#include "engine/components/table/kolvex_table.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"
#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/data_source.h"
#include "platform/dataset/errors.h"

namespace kolvex {

// ---- The master link -------------------------------------------------------------

TDataSource* TKolvexTable::MasterSource() const {
  return FMasterLink.DataSource();
}

// The circle test runs before the link changes, so a source that leads back to this table is
// refused with the old link still in place. A null Value skips the test and clears the link.
void TKolvexTable::SetMasterSource(TDataSource* Value) {
  if (Value != nullptr && Value->IsLinkedTo(this))
    DatabaseError("Circular data links are not allowed", this);
  FMasterLink.SetDataSource(Value);
}

const std::string& TKolvexTable::MasterFields() const {
  return FMasterLink.FieldNames();
}

void TKolvexTable::SetMasterFields(const std::string& Value) {
  FMasterLink.SetFieldNames(Value);
}

TDataSource* TKolvexTable::GetDataSource() const {
  return FMasterLink.DataSource();
}

// ---- Ranging by the master --------------------------------------------------------

void TKolvexTable::SetLinkRanges(const std::vector<TField*>& MasterFields) {
  // Values go in by position: master field i fills field i of the key, so the master field list
  // must follow the field order of the detail's index.
  FillKeyBuffer(kiRangeStart, static_cast<int>(MasterFields.size()), [&MasterFields](int i) {
    return MasterFields[static_cast<size_t>(i)]->AsVariant();
  });
  // A master record with a NULL in its fields still ranges the detail.
  FKeyBuffers[kiRangeStart].Modified = true;
  // Start and end get the same key, which narrows the table to records matching the master: a
  // master value of 5 gives a range from 5 to 5. The copy comes after Modified is set so that both
  // ends carry the mark.
  FKeyBuffers[kiRangeEnd] = FKeyBuffers[kiRangeStart];
}

// Puts the master's range on the cursor without settling edits or refreshing the records shown,
// unlike MasterChanged. Without an active link or link fields, the key buffers and the cursor stay
// untouched.
void TKolvexTable::CheckMasterRange() {
  if (!FMasterLink.Active() || FMasterLink.Fields().empty()) return;
  SetLinkRanges(FMasterLink.Fields());
  SetCursorRange();
}

// A pending edit is settled first, while the old range still holds; after that the key buffers can
// take the new master's values.
void TKolvexTable::MasterChanged() {
  CheckBrowseMode();
  SetLinkRanges(FMasterLink.Fields());
  ApplyRange();
}

// Without a master to follow, the detail must not stay held to the last master's key.
void TKolvexTable::MasterDisabled() {
  CancelRange();
}

void TKolvexTable::DoOnNewRecord() {
  // Gives the new detail record its link values, pairing index field i with master field i as
  // SetLinkRanges does. The base call comes last, so what it runs finds these values already set.
  if (FMasterLink.Active()) {
    const std::vector<TField*>& masterFields = FMasterLink.Fields();
    for (size_t i = 0; i < masterFields.size(); ++i)
      GetIndexField(static_cast<int>(i))->SetAsVariant(masterFields[i]->AsVariant());
  }
  TKolvexDBDataSet::DoOnNewRecord();
}

void TKolvexTable::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                       std::vector<TField*>& DetailFields) {
  // Both lists are emptied before the test below, so a table without a usable link returns two
  // empty lists, not the caller's old contents.
  MasterFields.clear();
  DetailFields.clear();
  TDataSource* source = FMasterLink.DataSource();
  if (source == nullptr || source->DataSet() == nullptr || FMasterLink.FieldNames().empty())
    return;
  MasterFields = source->DataSet()->GetFieldList(FMasterLink.FieldNames());
  FIndexDefs.Update();
  const TKolvexIndexDef* index = nullptr;
  if (!IndexName().empty())
    index = FIndexDefs.Find(IndexName());
  else if (!IndexFieldNames().empty())
    index = FIndexDefs.GetIndexForFields(IndexFieldNames(), /*CaseInsensitive=*/false);
  // Falls back to the first primary index, both when no index was chosen and when the chosen one
  // was not found. An index found above ends the loop before its first pass.
  for (int i = 0; index == nullptr && i < FIndexDefs.Count(); ++i)
    if ((FIndexDefs[i]->Options() & ixPrimary) != 0) index = FIndexDefs[i];
  if (index != nullptr) DetailFields = GetFieldList(index->Fields());
}

// ---- Another table's record -------------------------------------------------------

void TKolvexTable::GotoCurrent(TKolvexTable& Table) {
  CheckActive();
  CheckBrowseMode();
  Table.CheckBrowseMode();
  // Both names get the same extension before they are compared without regard to case, so a table
  // named with its extension matches the same table named without it.
  const std::string& extension = GetDataEngine().FDataExtension;
  if (!SameTextNoCase(DatabaseName(), Table.DatabaseName()) ||
      !SameTextNoCase(ForceFileExt(FTableName, extension, extension),
                      ForceFileExt(Table.TableName(), extension, extension)))
    DatabaseError("Source and destination tables are incompatible", this);
  // A dataset's cursor can stand away from the record it shows, because records are buffered. The
  // source cursor is therefore brought to its current record before its position is copied.
  Table.UpdateCursorPos();
  FHandle->SetToDataCursor(*Table.FHandle);
  DoBeforeScroll();
  // Exact mode makes it an error if the record cannot be shown here, instead of settling on a
  // neighbour.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

}  // namespace kolvex
