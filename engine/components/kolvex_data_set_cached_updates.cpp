// TKolvexDataSet: cached updates on a private copy of the cursor's records.
#include "engine/components/kolvex_data_set.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

void TKolvexDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  FCachedHandle = FHandle;
  bool filtersSaved = false;
  try {
    // If this call throws, FHandle and FCachingUpdates are still unchanged, and the handler only
    // has to drop FCachedHandle.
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

// Puts the original cursor back before the cache cursor is closed, so FHandle is not left on a
// closed one.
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
    // FHandle is the cache cursor here and FCachedHandle the original that receives the changes.
    // Caching ends afterwards whether this succeeds or throws.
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
  // Filters are dropped on the cache cursor and restored only once the buffers are laid out for
  // the original.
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
