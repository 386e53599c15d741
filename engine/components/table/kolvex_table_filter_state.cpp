// TKolvexTable: the filter state kept around cached updates, with the
// master link.
//
// While the table caches updates its cursor is a copy of the records the
// master let it see, so the link is detached for that time: moves of the
// master must not re-range the copy. Ending the cached updates attaches it
// again, which ranges the table's own cursor anew.
#include "engine/components/table/kolvex_table.h"
#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/data_source.h"

namespace kolvex {

void TKolvexTable::SaveFilterState() {
  TKolvexDBDataSet::SaveFilterState();
  FSaveMasterFields = FMasterLink.FieldNames();
  FSaveMasterSource = FMasterLink.DataSource();
  if (FSaveMasterSource != nullptr) FSaveMasterSource->FreeNotification(this);
  // The copy holds the master's records already: detaching cancels no
  // range on it (and its record buffers may not be laid out yet).
  TMasterDataLink::TNotifyEvent onMasterDisable = std::move(FMasterLink.OnMasterDisable);
  FMasterLink.OnMasterDisable = nullptr;
  try {
    FMasterLink.SetFieldNames({});
    FMasterLink.SetDataSource(nullptr);
  } catch (...) {
    FMasterLink.OnMasterDisable = std::move(onMasterDisable);
    throw;
  }
  FMasterLink.OnMasterDisable = std::move(onMasterDisable);
}

void TKolvexTable::ClearFilters() {
  TKolvexDBDataSet::ClearFilters();
  ResetCursorRange();
}

void TKolvexTable::RestoreFilterState() {
  TKolvexDBDataSet::RestoreFilterState();
  TDataSource* source = FSaveMasterSource;
  if (source != nullptr) source->RemoveFreeNotification(this);
  FSaveMasterSource = nullptr;
  FMasterLink.SetDataSource(source);
  FMasterLink.SetFieldNames(FSaveMasterFields);
  FSaveMasterFields.clear();
}

void TKolvexTable::Notification(TComponent* AComponent, TOperation Operation) {
  TKolvexDBDataSet::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FSaveMasterSource)
    FSaveMasterSource = nullptr;
}

}  // namespace kolvex
