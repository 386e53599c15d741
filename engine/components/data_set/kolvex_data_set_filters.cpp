// TKolvexDataSet: the Filter text and OnFilterRecord as filters of the
// cursor, and the filter state kept around cached updates.
//
// The dataset never judges records itself: each of the two properties
// becomes one filter of the cursor (FExprFilter, FFuncFilter; 0 for none),
// active while Filtered or FInternalFiltered is set and otherwise left
// attached but inactive. A handle is stored only after the cursor accepted
// the new filter, so a text that does not parse leaves the old filter in
// place.
#include <algorithm>
#include <cstring>

#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"

namespace kolvex {

namespace {
// Seconds the cursor spent activating the filter Handle; 0 when no filter
// was activated, since the cursor's figure is then an older activation's.
double ActivationTime(const TDataCursor& Cursor, int32_t Handle) {
  return Handle != 0 ? Cursor.FilterExecutionTime() : 0;
}
}  // namespace

// ---- Making filters on the cursor ------------------------------------------------

int32_t TKolvexDataSet::CreateExprFilter(const std::string& text, TFilterOptions options) {
  if (FHandle == nullptr || text.empty()) return 0;
  int32_t handle = 0;
  AddFilter(*FHandle, /*ClientData=*/nullptr, text.c_str(), /*NextToken=*/nullptr,
            /*FreeTokens=*/true, /*FilterCallBack=*/nullptr, /*UseExisting=*/false,
            /*CalculateCosts=*/true, /*CaseInsensitive=*/(options & foCaseInsensitive) != 0,
            /*NoPartialMatch=*/(options & foNoPartialCompare) != 0, handle);
  return handle;
}

int32_t TKolvexDataSet::CreateFuncFilter() {
  if (FHandle == nullptr) return 0;
  int32_t handle = 0;
  AddFilter(*FHandle, /*ClientData=*/this, /*FilterExpr=*/nullptr, /*NextToken=*/nullptr,
            /*FreeTokens=*/false, &FilterCallback, /*UseExisting=*/true, /*CalculateCosts=*/true,
            /*CaseInsensitive=*/false, /*NoPartialMatch=*/false, handle);
  return handle;
}

void TKolvexDataSet::SetFilterHandle(int32_t& handle, int32_t newHandle) {
  const bool filtering = Filtered() || FInternalFiltered;
  if (filtering) CursorPosChanged();
  if (handle != 0) FHandle->DropFilter(handle);
  handle = newHandle;
  if (filtering && newHandle != 0) FHandle->ActivateFilter(newHandle);
}

bool TKolvexDataSet::FilterCallback(void* ClientData, int32_t RecordSize,
                                    const uint8_t* RecordBuffer, int32_t /*RecordNumber*/) {
  return static_cast<TKolvexDataSet*>(ClientData)->AcceptFilterRecord(RecordBuffer, RecordSize);
}

bool TKolvexDataSet::AcceptFilterRecord(const uint8_t* recordBuffer, int32_t recordSize) {
  // The handler sees a copy laid out as a record buffer of the ring: a
  // field written in dsFilter, or a calculated field's slot, must not land
  // in (or past) the engine's record image.
  FFilterRecord.assign(static_cast<size_t>(FRecBufSize), 0);
  std::memcpy(FFilterRecord.data(), recordBuffer,
              static_cast<size_t>(std::clamp(recordSize, 0, FRecordSize)));
  return InFilterState(FFilterRecord.data(), [&] {
    bool accept = true;
    try {
      if (OnFilterRecord()) OnFilterRecord()(this, accept);
    } catch (...) {
      // The program hears of it; the scan goes on with Accept as the
      // handler left it.
      InternalHandleException();
    }
    return accept;
  });
}

// ---- Switching filters ---------------------------------------------------------------

void TKolvexDataSet::ActivateFilters() {
  FFilterExecutionTime = 0;
  if (FHandle == nullptr) return;
  SetFilterHandle(FExprFilter, CreateExprFilter(Filter(), FilterOptions()));
  FFilterExecutionTime += ActivationTime(*FHandle, FExprFilter);
  SetFilterHandle(FFuncFilter, OnFilterRecord() ? CreateFuncFilter() : 0);
  FFilterExecutionTime += ActivationTime(*FHandle, FFuncFilter);
}

void TKolvexDataSet::DeactivateFilters() {
  if (FHandle == nullptr) return;
  if (FFuncFilter != 0) FHandle->DeactivateFilter(FFuncFilter);
  if (FExprFilter != 0) FHandle->DeactivateFilter(FExprFilter);
}

void TKolvexDataSet::SetFiltered(bool value) {
  if (!Active()) {
    SetFilteredFlag(value);
    return;
  }
  CheckBrowseMode();
  if (Filtered() != value) {
    SetFilteredFlag(value);
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
  }
  First();
}

void TKolvexDataSet::SetFilterText(const std::string& value) {
  SetFilterData(value, FilterOptions());
}

void TKolvexDataSet::SetFilterOptions(TFilterOptions value) {
  SetFilterData(Filter(), value);
}

void TKolvexDataSet::SetFilterData(const std::string& text, TFilterOptions options) {
  const bool openFiltered = Active() && Filtered();
  if (openFiltered) {
    CheckBrowseMode();
    if (text != Filter() || options != FilterOptions()) {
      const int32_t handle = CreateExprFilter(text, options);
      FFilterExecutionTime = 0;
      SetFilterHandle(FExprFilter, handle);
      FFilterExecutionTime = ActivationTime(*FHandle, handle);
    }
  }
  SetFilterTextValue(text);
  SetFilterOptionsFlag(options);
  if (openFiltered) First();
}

void TKolvexDataSet::SetOnFilterRecord(TFilterRecordEvent value) {
  if (!Active() || !Filtered()) {
    SetOnFilterRecordEvent(std::move(value));
    return;
  }
  CheckBrowseMode();
  SetOnFilterRecordEvent(std::move(value));
  const int32_t handle = OnFilterRecord() ? CreateFuncFilter() : 0;
  FFilterExecutionTime = 0;
  SetFilterHandle(FFuncFilter, handle);
  FFilterExecutionTime = ActivationTime(*FHandle, handle);
  First();
}

void TKolvexDataSet::SetInternalFiltered(bool value) {
  if (!Active()) return;
  CheckBrowseMode();
  if (value == FInternalFiltered) return;
  FInternalFiltered = value;
  if (value)
    ActivateFilters();
  else
    DeactivateFilters();
}

TFilterOptimizeLevel TKolvexDataSet::FilterOptimizeLevel() const {
  CheckActive();
  if (FHandle == nullptr) return foNone;
  switch (FHandle->GetFilterOptimizeLevel()) {
    case olPartial:
      return foPartial;
    case olFull:
      return foFull;
    default:
      return foNone;
  }
}

// ---- The filter state kept around cached updates -------------------------------------

namespace {
void ZeroFillKeyBuffer(TKeyBuffer& keyBuffer) {
  keyBuffer.Modified = false;
  keyBuffer.FieldCount = 0;
  std::fill(keyBuffer.Data.begin(), keyBuffer.Data.end(), uint8_t{0});
}
}  // namespace

void TKolvexDataSet::SaveFilterState() {
  FSaveFiltered = Filtered();
  FSaveInternalFiltered = FInternalFiltered;
  FSaveFilterText = Filter();
  FSaveFilterOptions = FilterOptions();
  FSaveExprFilter = FExprFilter;
  FSaveFuncFilter = FFuncFilter;
  FSaveFilterExecutionTime = FFilterExecutionTime;
  FSaveOnFilterRecord = OnFilterRecord();
  // The saved filters stay active on the table's cursor; the properties are
  // cleared without the setters, which would drop them.
  FExprFilter = 0;
  FFuncFilter = 0;
  FFilterExecutionTime = 0;
  FInternalFiltered = false;
  SetFilteredFlag(false);
  SetFilterTextValue({});
  SetFilterOptionsFlag(0);
  FSaveKeyBuffers = FKeyBuffers;
  for (TKeyBuffer& keyBuffer : FKeyBuffers) ZeroFillKeyBuffer(keyBuffer);
}

void TKolvexDataSet::ClearFilters() {
  SetFilteredValue(false);
  SetInternalFiltered(false);
  SetOnFilterRecordValue(nullptr);
  SetFilter({});
  SetFilterOptionsValue(0);
}

void TKolvexDataSet::RestoreFilterState() {
  FExprFilter = FSaveExprFilter;
  FFuncFilter = FSaveFuncFilter;
  FInternalFiltered = FSaveInternalFiltered;
  FFilterExecutionTime = FSaveFilterExecutionTime;
  SetFilterTextValue(FSaveFilterText);
  SetFilterOptionsFlag(FSaveFilterOptions);
  SetFilteredFlag(FSaveFiltered);
  SetOnFilterRecordEvent(std::move(FSaveOnFilterRecord));
  FSaveOnFilterRecord = nullptr;
  FKeyBuffers = FSaveKeyBuffers;
  // The range is applied anew to the cursor now in use.
  ZeroFillKeyBuffer(FKeyBuffers[kiCurRangeStart]);
  ZeroFillKeyBuffer(FKeyBuffers[kiCurRangeEnd]);
}

}  // namespace kolvex
