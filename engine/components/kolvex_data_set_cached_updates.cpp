// TKolvexDataSet: cached updates on a private copy of the cursor's records,
// and the filter state kept around them.
#include <algorithm>

#include "engine/components/kolvex_data_set.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {
void ZeroFill(TKeyBuffer& keyBuffer) {
  keyBuffer.Modified = false;
  keyBuffer.FieldCount = 0;
  std::fill(keyBuffer.Data.begin(), keyBuffer.Data.end(), uint8_t{0});
}
}  // namespace

void TKolvexDataSet::SaveFilterState() {
  FSaveFiltered = Filtered();
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  SetFilteredFlag(false);
  SetFilterTextValue({});
  SetFilterOptionsFlag(0);
  FSaveKeyBuffers = FKeyBuffers;
  for (TKeyBuffer& keyBuffer : FKeyBuffers) ZeroFill(keyBuffer);
}

void TKolvexDataSet::ClearFilters() {
  SetFilteredValue(false);
  SetOnFilterRecordValue(nullptr);
  SetFilter({});
  SetFilterOptionsValue(0);
}

void TKolvexDataSet::RestoreFilterState() {
  SetFilterTextValue(FSaveFilterText);
  SetFilterOptionsFlag(FSaveFilterOptions);
  SetFilteredFlag(FSaveFiltered);
  FKeyBuffers = FSaveKeyBuffers;
  ZeroFill(FKeyBuffers[kiCurRangeStart]);
  ZeroFill(FKeyBuffers[kiCurRangeEnd]);
}

void TKolvexDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  FCachedHandle = FHandle;
  bool filtersSaved = false;
  try {
    FHandle = &FCachedHandle->GetCachedUpdatesCursor();
    FCachingUpdates = true;
    SaveFilterState();
    filtersSaved = true;
    LayOutBuffersForCursor();
    CursorPosChanged();
    UpdateCursorPos();
    Resync(0);
  } catch (...) {
    if (FCachingUpdates) {
      EndCachedUpdates();
      if (Active()) LayOutBuffersForCursor();
    }
    FCachedHandle = nullptr;
    if (filtersSaved) RestoreFilterState();
    throw;
  }
}

void TKolvexDataSet::EndCachedUpdates() {
  if (!FCachingUpdates) return;
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  FHandle->CloseCacheCursor();
}

void TKolvexDataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  try {
    CheckBrowseMode();
    FHandle->ApplyCachedUpdatesToCursor(*FCachedHandle, /*SendErrors=*/false);
  } catch (...) {
    CancelCachedUpdates();
    throw;
  }
  CancelCachedUpdates();
}

void TKolvexDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  if (State() == dsEdit || State() == dsInsert) Cancel();
  ClearFilters();
  EndCachedUpdates();
  LayOutBuffersForCursor();
  RestoreFilterState();
  FHandle->Refresh();
  CursorPosChanged();
  UpdateCursorPos();
  Resync(0);
}

}  // namespace kolvex
