// How a cursor learns that other cursors or processes changed its table, and
// how it then brings itself up to date: the update stamps, the
// re-synchronisation and what the caches ask of the cursor on a miss.
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

void TCursorCore::SynchLastUpdateStamps() {
  const TDataTable& table = Table();
  FStamps.FLastDataUpdateStamp = table.LastDataUpdateStamp();
  FStamps.FLastIndexUpdateStamp = table.LastIndexUpdateStamp();
  FStamps.FLastBlobUpdateStamp = table.LastBlobUpdateStamp();
  FStamps.FLastRewinds = table.Rewinds();
}

bool TCursorCore::PerformChangeDetection() const {
  if (TakesNoLocks()) return false;
  const TDataTable& table = Table();
  return table.LastDataUpdateStamp() != FStamps.FLastDataUpdateStamp ||
         table.LastIndexUpdateStamp() != FStamps.FLastIndexUpdateStamp ||
         table.LastBlobUpdateStamp() != FStamps.FLastBlobUpdateStamp ||
         table.Rewinds() != FStamps.FLastRewinds;
}

TTableState TCursorCore::TableState() const {
  const TDataTable& table = Table();
  return {table.LastDataUpdateStamp(), table.LastIndexUpdateStamp(), table.LastBlobUpdateStamp(),
          PhysicalRecordsUsed(), table.Rewinds()};
}

TCursorCore::TSteadyState TCursorCore::SteadyState() const {
  return {TableState(), Table().CountInStep()};
}

void TCursorCore::CheckForChanges() {
  CheckLocalOperation();
  if (!FNoCursorChangeDetection && PerformChangeDetection()) ForceRefresh();
  RepositionIfPending();
}

void TCursorCore::ReadLockOrDetectChanges() {
  CheckLocalOperation();
  if (DataSession().StrictChangeDetection())
    ReadLockTable();
  else
    CheckForChanges();
}

void TCursorCore::ForceRefresh() {
  SynchLastUpdateStamps();
  Table().KeptRecordSets().Clear();
  FIndexDescriptions.clear();
  RefreshRangeAndFilters();
  RepositionCurrentRecord();
}

void TCursorCore::Refresh() {
  if (IsRemote()) return RemoteRefresh();
  ReadLockTable();
  ReadUnlockTable();
}

void TFilteredCursor::RefreshRangeAndFilters() {
  SetRangeSequenceNumbers();
  if (!FFilterState.FFiltersInEffect) return;
  // Any record may have changed: every filter is judged anew.
  UpdateAllFilters();
  CombineFilterBitmaps();
  BuildFilterKeys();
}

}  // namespace kolvex
