// The upkeep of the range and filter bitmaps, the count and the key list
// when one record is found changed, is changed or is deleted, without
// rebuilding them: navigation checks the record it lands on with
// VerifyRangeAndFilterRecord, and the record operations keep the bitmaps
// in step with every change through the other calls.
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/core/table_file/data_file.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

bool TFilteredCursor::RecordInRange(const uint8_t* RecordBuffer) const {
  std::vector<uint8_t> key(FIndex.FKeySize);
  FIndex.GetKeyValues(RecordBuffer, key.data());
  return NotBelowRangeBegin(key.data()) && NotAboveRangeEnd(key.data());
}

bool TFilteredCursor::VerifyRangeAndFilterRecord(int32_t RecordNumber,
                                                 const uint8_t* RecordBuffer) {
  if (PhysicalRecordsUsed() == 0) return false;
  // A deleted record is visible in no order, physical order included.
  if (GetRecordStatus(RecordBuffer) == kRecordDeleted) {
    if (FFilterState.FFiltersInEffect) DeleteRangeAndFilterRecord(RecordNumber);
    return false;
  }
  if (IsPhysicalNavigation()) return true;
  if (!FFilterState.FFiltersInEffect) return !FRange.FRangeInEffect || RecordInRange(RecordBuffer);
  bool passes = true;
  if (FRange.FRangeInEffect) {
    passes = RecordInRange(RecordBuffer);
    FFilterState.FRangeBitmap.SetBitCount(PhysicalRecordsUsed());
    if (passes)
      FFilterState.FRangeBitmap.SetBit(RecordNumber);
    else
      FFilterState.FRangeBitmap.ClearBit(RecordNumber);
  }
  // Every active filter judges the record, so that each bitmap is current;
  // a bitmap built from the table as it is answers by its bit.
  const TTableState table = TableState();
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) {
    if (!each->IsActive()) continue;
    const bool judged = FilterBitAnswers(*each, table, RecordNumber)
                            ? each->FilterBitmap().BitSet(RecordNumber)
                            : each->VerifyRecord(RecordNumber, RecordBuffer);
    if (!judged) passes = false;
  }
  return passes;
}

bool TFilteredCursor::FilterBitAnswers(const TFilter& Filter, const TTableState& Table,
                                       int32_t RecordNumber) const {
  // Index scans alone built the bitmap from the table in the state it is
  // in now: the record's bit is its judgement. Stamps the cursor took after
  // the build (a re-synchronisation cut short, a flush of its own) say
  // nothing of the bits. A filter that may judge anything else (a callback,
  // an evaluated condition) judges again, and so does one that started from
  // the other filters' bitmaps, whose bits outside theirs say nothing.
  return Filter.OptimizeLevel() == olFull && !Filter.IsCallbackFilter() &&
         !StartsFromExistingBitmaps(Filter) && Filter.BuiltAt() == Table &&
         RecordNumber <= Filter.FilterBitmap().BitCount();
}

void TFilteredCursor::ForgetBuildStates() {
  Table().KeptRecordSets().Clear();
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) each->SetBuiltAt(std::nullopt);
}

void TFilteredCursor::UpdateRangeAndFilterRecord(int32_t RecordNumber,
                                                 const uint8_t* RecordBuffer) {
  // The record's keys changed: no kept scan of the table as it was serves,
  // and no bitmap holds a rebuild's judgements alone.
  ForgetBuildStates();
  const int32_t slots = PhysicalRecordsUsed();
  if (!FFilterState.FFiltersInEffect || slots == 0) return;
  FFilterState.FFilterBitmap.SetBitCount(slots);
  if (RangeApplies()) {
    FFilterState.FRangeBitmap.SetBitCount(slots);
    if (RecordInRange(RecordBuffer))
      FFilterState.FRangeBitmap.SetBit(RecordNumber);
    else
      FFilterState.FRangeBitmap.ClearBit(RecordNumber);
  }
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters)
    if (each->IsActive()) each->UpdateRecord(RecordNumber, RecordBuffer);
}

void TFilteredCursor::UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                                      const uint8_t* OldRecordBuffer) {
  if (!FilterKeyListInUse()) return;
  std::vector<uint8_t> entry(FIndex.FKeySize);
  FIndex.GetKeyValues(OldRecordBuffer, entry.data());
  int32_t index = 0;
  if (FindFilterKey(entry.data(), index))
    FFilterState.FFilterKeys.erase(FFilterState.FFilterKeys.begin() + index);
  if (PhysicalRecordsUsed() == 0 || FFilterState.FFilterRecordCount <= 0 ||
      !FFilterState.FFilterBitmap.BitSet(RecordNumber))
    return;
  FIndex.GetKeyValues(RecordBuffer, entry.data());
  FindFilterKey(entry.data(), index);
  FFilterState.FFilterKeys.insert(FFilterState.FFilterKeys.begin() + index, std::move(entry));
}

void TFilteredCursor::DeleteRangeAndFilterRecord(int32_t RecordNumber) {
  ForgetBuildStates();
  FFilterState.FRangeBitmap.ClearBit(RecordNumber);
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters)
    if (each->IsActive()) each->DeleteRecord(RecordNumber);
  // Only a record that was counted lowers the count: a record that never
  // passed, or one already taken out, leaves it as it is.
  if (FFilterState.FFilterBitmap.BitSet(RecordNumber)) {
    FFilterState.FFilterBitmap.ClearBit(RecordNumber);
    FFilterState.FFilterRecordCount = std::max(FFilterState.FFilterRecordCount - 1, 0);
  }
}

void TFilteredCursor::DeleteFilterKey(const uint8_t* RecordBuffer) {
  if (!FilterKeyListInUse()) return;
  std::vector<uint8_t> key(FIndex.FKeySize);
  FIndex.GetKeyValues(RecordBuffer, key.data());
  int32_t index = 0;
  if (!FindFilterKey(key.data(), index)) return;
  FFilterState.FFilterKeys.erase(FFilterState.FFilterKeys.begin() + index);
  // The list position keeps to its entry; the current entry's leaving puts
  // its successor in its place, which the next move forward reaches.
  if (index == FFilterState.FFilterKeyPos) FFilterState.FFilterKeyRemovedAtPos = true;
  if (index < FFilterState.FFilterKeyPos) --FFilterState.FFilterKeyPos;
}

}  // namespace kolvex
