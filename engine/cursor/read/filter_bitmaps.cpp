// The filter bitmaps as a whole: a filter's bitmap rebuilt from its
// candidates, the range bitmap, the combined bitmap with its count, the
// sorted key list of few passing records, and the record-by-record passes
// that judge records in physical order.
//
// Passes hold the table's read lock only in periods: after every
// max(1, candidates / FMaxReadLockCount) records they give it back, and the
// next fetch that misses the cache takes it again, so that writers of other
// processes are not locked out for a whole pass.
#include <algorithm>
#include <optional>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/record_scan_reader.h"

namespace kolvex {

namespace {

// Changed-table reports one record fetch survives before the table counts
// as damaged.
constexpr int32_t kMaxFetchRestarts = 1000;

}  // namespace

// ---- Rebuilding filters ----

void TFilteredCursor::RebuildFilter(TFilter& Filter) {
  const int32_t slots = PhysicalRecordsUsed();
  if (!Filter.IsActive() || slots == 0) return;
  FFilterState.FFilterBitmap.SetBitCount(slots);
  UpdateRangeBitmap();
  StartAndUpdateFilter(Filter);
}

void TFilteredCursor::UpdateAllFilters() {
  const int32_t slots = PhysicalRecordsUsed();
  if (!FFilterState.FFiltersInEffect || slots == 0) return;
  FFilterState.FFilterBitmap.SetBitCount(slots);
  UpdateRangeBitmap();
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters)
    if (each->IsActive()) StartAndUpdateFilter(*each);
}

void TFilteredCursor::RefreshFiltersForNewOrder() {
  bool anyActive = false;
  bool builtWithinRange = false;
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) {
    if (!each->IsActive()) continue;
    anyActive = true;
    builtWithinRange = builtWithinRange || each->BuiltWithinRange();
  }
  if (builtWithinRange) {
    RefreshRangeAndFilters();
    return;
  }
  // Every active bitmap judged every record, and no range took part in
  // their combination (a range in effect as they were built marks them):
  // the combination and its count are the same in every order, and only
  // the key list follows it. Without an active filter the combination is
  // the order's own (every live record in physical order).
  SetRangeSequenceNumbers();
  if (!FFilterState.FFiltersInEffect) return;
  if (!anyActive) CombineFilterBitmaps();
  BuildFilterKeys();
}

void TFilteredCursor::RebuildFiltersOnExisting() {
  const int32_t slots = PhysicalRecordsUsed();
  bool rangeCurrent = false;
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) {
    if (!each->IsActive() || !StartsFromExistingBitmaps(*each) || slots == 0) continue;
    if (!rangeCurrent) {
      FFilterState.FFilterBitmap.SetBitCount(slots);
      UpdateRangeBitmap();
      rangeCurrent = true;
    }
    StartAndUpdateFilter(*each);
  }
}

void TFilteredCursor::StartAndUpdateFilter(TFilter& Filter) {
  // Taken before the build reads anything: a build that read a later
  // state has moved the table's state past this one.
  const TTableState builtAt = TableState();
  Filter.SetBuiltAt(std::nullopt);
  const int32_t slots = PhysicalRecordsUsed();
  TDataBitmap& bitmap = Filter.FilterBitmap();
  bool underAnd = RangeApplies();
  Filter.SetBuiltWithinRange(underAnd);
  if (underAnd) {
    bitmap.Assign(FFilterState.FRangeBitmap);
    bitmap.SetBitCount(slots);
  } else {
    bitmap.SetBitCount(slots);
    bitmap.SetBits();
  }
  if (StartsFromExistingBitmaps(Filter)) {
    // The active filters before it narrow its candidates; the first one
    // replaces the start that holds every record.
    bool first = !underAnd;
    for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) {
      if (each.get() == &Filter) break;
      if (!each->IsActive()) continue;
      if (first) {
        bitmap.Assign(each->FilterBitmap());
        bitmap.SetBitCount(slots);
        first = false;
      } else {
        bitmap.AndBits(each->FilterBitmap());
      }
    }
    underAnd = true;
  }
  Filter.Update(underAnd);
  Filter.SetBuiltAt(builtAt);
}

void TFilteredCursor::UpdateRangeBitmap() {
  if (!RangeApplies()) return;
  FFilterState.FRangeBitmap.SetBitCount(FFilterState.FFilterBitmap.BitCount());
  TKeyRangeIndex index = TKeyRangeIndex::SelectedIndexOf(Whole());
  ScanKeyRange(index, FRange.FBeginBuffer.data(), FRange.FEndBuffer.data(),
               FFilterState.FRangeBitmap);
}

// ---- The combined bitmap and the key list ----

void TFilteredCursor::CombineFilterBitmaps() {
  if (!FFilterState.FFiltersInEffect) return;
  const int32_t slots = PhysicalRecordsUsed();
  if (slots == 0) {
    FFilterState.FFilterBitmap.SetBitCount(0);
    FFilterState.FFilterRecordCount = 0;
    return;
  }
  // Every bitmap is sized to the table as it is now: a filter rebuilt
  // before the table grew has no bits for the new slots, which count as
  // not passing until the upkeep judges them.
  bool started = RangeApplies();
  if (started) {
    FFilterState.FFilterBitmap.Assign(FFilterState.FRangeBitmap);
    FFilterState.FFilterBitmap.SetBitCount(slots);
  }
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) {
    if (!each->IsActive()) continue;
    if (started) {
      FFilterState.FFilterBitmap.AndBits(each->FilterBitmap());
    } else {
      FFilterState.FFilterBitmap.Assign(each->FilterBitmap());
      FFilterState.FFilterBitmap.SetBitCount(slots);
      started = true;
    }
  }
  if (!started) {
    // Physical order without active filters: every live record. Deleted
    // slots are no records, and counting them would overstate the count.
    FFilterState.FFilterBitmap.SetBitCount(slots);
    FFilterState.FFilterBitmap.SetBits();
    ClearDeletedRecordBits(FFilterState.FFilterBitmap);
  }
  // Live records that fill every slot set every bit: no need to count them.
  const bool everySlot = !started && TotalRecordCount() >= slots;
  FFilterState.FFilterRecordCount = everySlot ? slots : FFilterState.FFilterBitmap.TotalBitsSet();
  if (RangeApplies())
    FFilterState.FFilterRecordCount = std::min(FFilterState.FFilterRecordCount, TotalRecordCount());
}

void TFilteredCursor::SetFilterKeyBound() {
  FFilterState.FFilterKeyBounded = false;
  if (IsPhysicalNavigation() || FIndexTree == nullptr) return;
  const int32_t length = RangeKeyLength();
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters) {
    if (!each->IsActive()) continue;
    for (const TFilterKeyBound& bound : each->KeyBounds()) {
      if (bound.IndexPos != FIndex.FIndexPos || bound.Low.size() < kKeyBufferSize ||
          bound.High.size() < kKeyBufferSize)
        continue;
      if (!FFilterState.FFilterKeyBounded ||
          FIndex.CompareKeys(bound.Low.data(), FFilterState.FFilterLowKey.data(), length) > 0)
        std::copy_n(bound.Low.begin(), FFilterState.FFilterLowKey.size(),
                    FFilterState.FFilterLowKey.begin());
      if (!FFilterState.FFilterKeyBounded ||
          FIndex.CompareKeys(bound.High.data(), FFilterState.FFilterHighKey.data(), length) < 0)
        std::copy_n(bound.High.begin(), FFilterState.FFilterHighKey.size(),
                    FFilterState.FFilterHighKey.begin());
      FFilterState.FFilterKeyBounded = true;
    }
  }
  FFilterState.FFilterKeyBoundIndexPos = FIndex.FIndexPos;
}

void TFilteredCursor::BuildFilterKeys() {
  ClearFilterKeys();
  FFilterState.FFilterKeysPending = false;
  FFilterState.FFilterWalkedEntries = 0;
  if (!FFilterState.FFiltersInEffect) return;
  SetFilterKeyBound();
  FFilterState.FFilterKeyIndexPos = FIndex.FIndexPos;
  FFilterState.FFilterKeysPending = FilterKeysAllowed();
}

bool TFilteredCursor::FilterKeysAllowed() const {
  const int64_t slots = PhysicalRecordsUsed();
  return slots != 0 && !IsPhysicalNavigation() && FIndexTree != nullptr && !FRange.FRangeInEffect &&
         FFilterState.FFilterRecordCount > 0 &&
         int64_t{FFilterState.FFilterRecordCount} * 100 <=
             int64_t{GetDataEngine().FFilterIndexThreshhold} * slots;
}

const std::vector<std::vector<uint8_t>>& TFilteredCursor::FilterKeys() {
  if (FFilterState.FFilterKeysPending && FFilterState.FFilterKeyIndexPos == FIndex.FIndexPos)
    FillFilterKeys();
  return FFilterState.FFilterKeys;
}

bool TFilteredCursor::FillFilterKeys() {
  // The key bound of BuildFilterKeys stays: it holds whatever the list.
  FFilterState.FFilterKeysPending = false;
  FFilterState.FFilterKeys.clear();
  if (!FFilterState.FFiltersInEffect || !FilterKeysAllowed()) return false;
  const bool lockTaken = !TakesNoLocks() && !TableReadLocked();
  if (lockTaken) Table().ReadLockTable();
  const auto giveBackLock = [&] {
    if (lockTaken) ReadUnlockTable();
  };
  try {
    // A bitmap of an older state of the table would give keys of records
    // that changed since: the cursor's next operation rebuilds it, and the
    // list waits for the need after that.
    if (PerformChangeDetection()) {
      giveBackLock();
      return false;
    }
    FFilterState.FFilterKeys.reserve(static_cast<std::size_t>(FFilterState.FFilterRecordCount));
    FFilterState.FFilterKeyIndexPos = FIndex.FIndexPos;
    TRecordScanReader reader(*this, Table().DataFile().ReadAheadBuffers());
    int32_t recordNumber = 0;
    while (FFilterState.FFilterBitmap.NextBitSet(recordNumber)) {
      TRecordHold record;
      FetchFilterRecord(reader, recordNumber, record);
      if (record->Status() == kRecordDeleted) {
        // Gone since the bitmaps were built: no key to find it by.
        FFilterState.FFilterBitmap.ClearBit(recordNumber);
        FFilterState.FFilterRecordCount = std::max(FFilterState.FFilterRecordCount - 1, 0);
        continue;
      }
      std::vector<uint8_t> key(FIndex.FKeySize);
      FIndex.GetKeyValues(record->Buffer(), key.data());
      FFilterState.FFilterKeys.push_back(std::move(key));
    }
  } catch (...) {
    FFilterState.FFilterKeys.clear();
    giveBackLock();
    throw;
  }
  giveBackLock();
  std::sort(FFilterState.FFilterKeys.begin(), FFilterState.FFilterKeys.end(),
            [this](const std::vector<uint8_t>& Left, const std::vector<uint8_t>& Right) {
              return FIndex.CompareKeys(Left.data(), Right.data(), FIndex.FKeySize) < 0;
            });
  return !FFilterState.FFilterKeys.empty();
}

// ---- Record-by-record passes ----

void TFilteredCursor::FetchFilterRecord(TCacheReader& Reader, int32_t RecordNumber,
                                        TRecordHold& Record) {
  // A fetch that reports a changed table has taken the read lock: the next
  // one reads the table as it now is. The cursor catches up with the change
  // at its next operation.
  for (int32_t restarts = 0; !Table().GetRecord(&Reader, RecordNumber, true, kReadForward, Record);
       ++restarts) {
    if (restarts >= kMaxFetchRestarts) RaiseCursorError(KOLVEX_FILECORRUPT);
  }
  Record->SetSize(FRecordSize);
}

void TFilteredCursor::EvaluateFilterRecords(TDataBitmap& Bitmap, TFilter& Filter, bool UnderAnd) {
  EvaluateFilterRecords(
      Bitmap,
      [&Filter](const uint8_t* RecordBuffer, int32_t RecordNumber) {
        return Filter.JudgeRecord(RecordBuffer, RecordNumber);
      },
      UnderAnd);
}

void TFilteredCursor::EvaluateFilterRecords(TDataBitmap& Bitmap, const TRecordJudge& Judge,
                                            bool UnderAnd) {
  if (!UnderAnd) Bitmap.SetBits();
  const int32_t candidates = UnderAnd ? Bitmap.TotalBitsSet() : Bitmap.BitCount();
  const int32_t period =
      std::max(1, candidates / std::max<int32_t>(1, GetDataEngine().FMaxReadLockCount));
  TRecordScanReader reader(*this, Table().DataFile().ReadAheadBuffers());
  int32_t visited = 0;
  int32_t recordNumber = 0;
  while (Bitmap.NextBitSet(recordNumber)) {
    {
      TRecordHold record;
      FetchFilterRecord(reader, recordNumber, record);
      if (record->Status() == kRecordDeleted) {
        Bitmap.ClearBit(recordNumber);
      } else {
        try {
          if (!Judge(record->Buffer(), recordNumber)) Bitmap.ClearBit(recordNumber);
        } catch (const EKolvexEngineError& Error) {
          // The record vanished while it was judged: it passes no filter.
          if (Error.ErrorCode != KOLVEX_KEYORRECDELETED) throw;
          Bitmap.ClearBit(recordNumber);
        }
      }
    }
    if (++visited % period == 0) ReadUnlockTable();
  }
}

void TFilteredCursor::EvaluateKeptFilterRecords(TDataBitmap& Bitmap,
                                                std::span<const uint8_t> ConditionImage,
                                                const TRecordJudge& Judge, bool UnderAnd) {
  // Judging every record is worth it for a kept set unless the candidates
  // are below this share (1 / n) of the table's slots.
  constexpr int64_t kJudgeAllAboveShare = 8;
  const bool lockTaken = ProveTableState() != TTableStateProof::tpCurrent;
  const auto giveBackLock = [&] {
    if (lockTaken) ReadUnlockTable();
  };
  try {
    const TSteadyState before = SteadyState();
    TKeptRecordSets& kept = Table().KeptRecordSets();
    const std::vector<uint8_t> name = TKeptRecordSets::ConditionName(ConditionImage);
    // A bitmap sized before the lock found another process's change is
    // not one of this state's sets.
    const bool sizedToState = Bitmap.BitCount() == before.State.RecordSlots;
    if (const TDataBitmap* records = sizedToState ? kept.Find(before.State, name) : nullptr) {
      if (UnderAnd)
        Bitmap.AndBits(*records);
      else
        Bitmap.Assign(*records);
    } else if (!sizedToState || (UnderAnd && int64_t{Bitmap.TotalBitsSet()} * kJudgeAllAboveShare <
                                                 int64_t{Bitmap.BitCount()})) {
      EvaluateFilterRecords(Bitmap, Judge, UnderAnd);
    } else {
      TDataBitmap records;
      records.SetBitCount(Bitmap.BitCount());
      EvaluateFilterRecords(records, Judge, /*UnderAnd=*/false);
      // Kept only as the records of one state: a pass that read records of
      // a later one, or during which another process wrote, is not.
      if (SteadyState() == before) kept.Keep(before.State, name, records);
      if (UnderAnd)
        Bitmap.AndBits(records);
      else
        Bitmap.Assign(records);
    }
  } catch (...) {
    giveBackLock();
    throw;
  }
  giveBackLock();
}

bool TFilteredCursor::EvaluateFilterRecord(const uint8_t* RecordBuffer, int32_t RecordNumber,
                                           TFilter& Filter, TDataBitmap& Bitmap) {
  const bool passed = Filter.JudgeRecord(RecordBuffer, RecordNumber);
  if (!passed) Bitmap.ClearBit(RecordNumber);
  return passed;
}

void TFilteredCursor::ClearDeletedRecordBits(TDataBitmap& Bitmap) {
  // Finding deleted slots means reading every record: a table whose live
  // records fill all its slots is spared.
  if (TotalRecordCount() >= PhysicalRecordsUsed()) return;
  EvaluateFilterRecords(
      Bitmap, [](const uint8_t*, int32_t) { return true; }, true);
  ReadUnlockTable();
}

}  // namespace kolvex
