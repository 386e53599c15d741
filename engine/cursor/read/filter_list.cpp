// The cursor's filter list: adding, finding, activating, deactivating,
// resetting and dropping filters by handle, and what the list as a whole
// says (filters in effect, the combined rating).
//
// Every change ends with the combined bitmap, its count and the key list
// rebuilt and the current record found again under the table's read lock,
// since the records visible through the cursor have changed. On a remote
// cursor the server does that, and its reply carries the cursor state.
#include <algorithm>
#include <chrono>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

// The system's millisecond tick.
int64_t TickCount() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TFilteredCursor::CheckFilterLimit() const {
  if (FFilterState.FFilters.size() >= static_cast<std::size_t>(kMaxFilters))
    RaiseCursorError(KOLVEX_INTERNALLIMIT);
}

int32_t TFilteredCursor::InsertFilter(std::unique_ptr<TFilter> Filter) {
  CheckFilterLimit();
  FFilterState.FFilterHandles.AddObject(*Filter, false);
  // Filters that start from the existing bitmaps follow those that do not.
  auto at = FFilterState.FFilters.end();
  if (!Filter->UseExistingBitmaps())
    at = std::find_if(
        FFilterState.FFilters.begin(), FFilterState.FFilters.end(),
        [](const std::unique_ptr<TFilter>& Each) { return Each->UseExistingBitmaps(); });
  const int32_t handle = Filter->FHandle;
  FFilterState.FFilters.insert(at, std::move(Filter));
  return handle;
}

void TFilteredCursor::AddCallbackFilter(void* ClientData, pFilterFunction* Callback,
                                        bool UseExisting, int32_t& FilterHandle) {
  CheckFilterLimit();
  if (Callback == nullptr)
    RaiseEngineError(KOLVEX_INVALIDFILTER, {.DatabaseName = ProperDataDirectoryName(),
                                            .TableName = ProperTableName(),
                                            .Message = "invalid filter specified"});
  auto filter = std::make_unique<TFilter>(Whole(), UseExisting, ClientData, Callback);
  if (IsRemote()) AddServerFilter(*filter, nullptr, false);
  FilterHandle = InsertFilter(std::move(filter));
}

TFilter& TFilteredCursor::FindFilter(int32_t FilterHandle) const {
  THandleObject* found = FFilterState.FFilterHandles.FindObject(FilterHandle);
  if (found == nullptr) RaiseCursorError(KOLVEX_NOSUCHFILTER);
  return static_cast<TFilter&>(*found);
}

void TFilteredCursor::DropFilter(int32_t FilterHandle, bool NoRemoteCall) {
  const TFilter* dropped = FilterHandle == 0 ? nullptr : &FindFilter(FilterHandle);
  // The record stood on is found with the filters it was visible through.
  SettlePosition();
  // The server drops its filter first: a failed request leaves both lists
  // as they were.
  if (IsRemote() && !NoRemoteCall) RemoteFilterExchange(REQUEST_DROPFILTER, dropped);
  if (dropped == nullptr) {
    FreeAllFilters();
  } else {
    std::erase_if(FFilterState.FFilters,
                  [&](const std::unique_ptr<TFilter>& Each) { return Each.get() == dropped; });
    UpdateFiltersInEffect();
  }
  if (!IsRemote()) RefreshWithoutFilter();
}

void TFilteredCursor::ActivateFilter(int32_t FilterHandle) {
  TFilter* filter = FilterHandle == 0 ? nullptr : &FindFilter(FilterHandle);
  SettlePosition();
  if (IsRemote()) RemoteFilterExchange(REQUEST_ACTIVATEFILTER, filter);
  if (filter != nullptr) {
    filter->Activate();
  } else {
    for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) each->Activate();
  }
  UpdateFiltersInEffect();
  if (IsRemote()) return;
  RefreshFilterState([this, filter] {
    const int64_t start = TickCount();
    if (filter != nullptr)
      RebuildFilter(*filter);
    else
      UpdateAllFilters();
    const int64_t elapsed = TickCount() - start;
    FFilterState.FFilterExecutionTime = elapsed > 0 ? static_cast<double>(elapsed) / 1000.0 : 0.0;
  });
}

void TFilteredCursor::DeactivateFilter(int32_t FilterHandle) {
  TFilter* filter = FilterHandle == 0 ? nullptr : &FindFilter(FilterHandle);
  SettlePosition();
  if (IsRemote()) RemoteFilterExchange(REQUEST_DEACTIVATEFILTER, filter);
  if (filter != nullptr) {
    filter->Deactivate();
  } else {
    for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) each->Deactivate();
  }
  UpdateFiltersInEffect();
  if (!IsRemote()) RefreshWithoutFilter();
}

void TFilteredCursor::RefreshWithoutFilter() {
  RefreshFilterState([this] { RebuildFiltersOnExisting(); });
}

void TFilteredCursor::ResetFilter(int32_t FilterHandle,
                                  const std::function<void(TFilter&)>& ResetValues) {
  // The server has no request for new outer values of a filter.
  CheckLocalOperation();
  RefreshFilterState([&] {
    TFilter& filter = FindFilter(FilterHandle);
    ResetValues(filter);
    RebuildFilter(filter);
    if (!StartsFromExistingBitmaps(filter)) RebuildFiltersOnExisting();
  });
}

void TFilteredCursor::FreeAllFilters() {
  // Freed first to last; each gives its handle back as it goes.
  for (std::unique_ptr<TFilter>& each : FFilterState.FFilters) each.reset();
  FFilterState.FFilters.clear();
  UpdateFiltersInEffect();
}

void TFilteredCursor::UpdateFiltersInEffect() {
  // A remote cursor's server applies the filters; the mirror has no
  // bitmaps to apply.
  FFilterState.FFiltersInEffect =
      !IsRemote() &&
      (IsPhysicalNavigation() ||
       std::any_of(FFilterState.FFilters.begin(), FFilterState.FFilters.end(),
                   [](const std::unique_ptr<TFilter>& Each) { return Each->IsActive(); }));
}

TOptimizeLevel TFilteredCursor::GetFilterOptimizeLevel() const {
  if (FFilterState.FFilters.empty()) return olNone;
  TOptimizeLevel level = FFilterState.FFilters.front()->OptimizeLevel();
  for (std::size_t i = 1; i < FFilterState.FFilters.size(); ++i)
    level = EvaluateAndOptimizeLevels(level, FFilterState.FFilters[i]->OptimizeLevel());
  return level;
}

void TFilteredCursor::RefreshFilterState(const std::function<void()>& Rebuild) {
  // A closed cursor has no bitmaps yet: opening builds them.
  if (!FIsOpen) return;
  ReadLockUnlessUnchanged();
  try {
    SetRangeSequenceNumbers();
    Rebuild();
    CombineFilterBitmaps();
    BuildFilterKeys();
    RepositionCurrentRecord();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

}  // namespace kolvex
