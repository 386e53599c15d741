// TFilteredCursor: a cursor's (TReadCursor) filters and the bitmaps they
// combine to.
//
// A cursor carries at most kMaxFilters filters under handles
// 1..kMaxFilters, in a list in evaluation order: a filter that starts from
// the existing bitmaps follows every filter that does not. The combined
// bitmap holds the records in the range that pass every active filter (in
// physical order without any, the live records); FilterRecordCount counts
// them; for few of them their sorted keys in the current index may stand in
// for the tree (the filter key list). Every operation that changes the list
// ends with the combined bitmap and its count rebuilt, the key list emptied
// and the current record found again, under the table's read lock; the
// record operations keep one record's bits in step (VerifyRangeAndFilterRecord
// and its kin). The key list is built only on need: a count reads nothing
// for it, and the first and last records, or steps near them, are found by
// walking the index from its end with a bit test per entry; only once the
// filtered walks have passed enough entries to pay for reading every
// passing record (long moves through few records far apart) is it built.
// TCursorFilters states the invariants of this state.
//
// Filters judge records through TFilter, from which the expression layer
// derives its filters on conditions. A remote cursor's filters are kept and
// judged by the server (remote_filters.cpp).
//
// Errors: KOLVEX_INTERNALLIMIT past kMaxFilters, KOLVEX_NOSUCHFILTER for an
// unknown handle, KOLVEX_INVALIDFILTER for a callback filter without a
// callback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/cursor/read/blob_value_cursor.h"
#include "engine/cursor/read/filter.h"
#include "engine/cursor/read/optimize_level.h"

namespace kolvex {

class TFilteredCursor : public TBlobValueCursor {
 public:
  bool FiltersInEffect() const { return FFilterState.FFiltersInEffect; }
  // Whether the cursor carries a filter, active or not.
  bool HasFilters() const { return !FFilterState.FFilters.empty(); }
  // Frees the keys of the filter key list.
  void ClearFilterKeys();
  // The rebuild of the range and filter bitmaps after a change.
  void RefreshRangeAndFilters() final;
  // Binary search of the filter key list; Index is the key's position, or
  // the insertion point when false (0-based).
  bool FindFilterKey(const uint8_t* Key, int32_t& Index) const;

  static constexpr int32_t kMaxFilters = 64;
  // Judges the record in RecordBuffer, number RecordNumber: true passes.
  using TRecordJudge = std::function<bool(const uint8_t* RecordBuffer, int32_t RecordNumber)>;
  // KOLVEX_INTERNALLIMIT when the cursor has kMaxFilters filters.
  void CheckFilterLimit() const;
  // Takes Filter (inactive) into the list under the lowest free handle and
  // returns the handle; KOLVEX_INTERNALLIMIT, dropping Filter, when full.
  int32_t InsertFilter(std::unique_ptr<TFilter> Filter);
  // Adds an inactive filter that Callback judges (with ClientData);
  // KOLVEX_INVALIDFILTER "invalid filter specified" without a callback.
  void AddCallbackFilter(void* ClientData, pFilterFunction* Callback, bool UseExisting,
                         int32_t& FilterHandle);
  // KOLVEX_NOSUCHFILTER for an unknown handle.
  TFilter& FindFilter(int32_t FilterHandle) const;
  // Handle 0: every filter. NoRemoteCall: the server has dropped it already
  // (a remote cursor sends nothing).
  void DropFilter(int32_t FilterHandle, bool NoRemoteCall = false);
  // Handle 0: every filter. Activation rebuilds the filter's bitmap (all
  // active ones for 0) and times it (FilterExecutionTime); deactivation
  // rebuilds no filter's own bitmap.
  void ActivateFilter(int32_t FilterHandle);
  void DeactivateFilter(int32_t FilterHandle);
  // Lets ResetValues change the filter's outer values, then rebuilds it.
  void ResetFilter(int32_t FilterHandle, const std::function<void(TFilter&)>& ResetValues);
  // Frees every filter, first to last (closing the cursor does).
  void FreeAllFilters();
  // A remote cursor's filter, not yet in the list, made on the server:
  // REQUEST_ADDEXPRFILTER with the packed condition PackedTree (the server
  // frees it with the filter when FreeTokens) or, for a callback filter
  // (PackedTree null), REQUEST_ADDCALLBACKFILTER. The reply's number and
  // rating go to Filter. A remote cursor's filters are judged by the server
  // and keep no bitmap here; the server asks the client's judgement of a
  // record for a callback filter (JudgeServerRecord).
  void AddServerFilter(TFilter& Filter, const std::vector<uint8_t>* PackedTree, bool FreeTokens);
  // Filters are in effect with any active filter, and always in physical
  // order.
  void UpdateFiltersInEffect();
  // The ratings of every filter, active or not, combined as under AND in
  // list order; olNone without filters.
  TOptimizeLevel GetFilterOptimizeLevel() const;
  // Seconds the last activation spent rebuilding; 0 when the millisecond
  // tick did not advance.
  double FilterExecutionTime() const { return FFilterState.FFilterExecutionTime; }
  int32_t FilterRecordCount() const { return FFilterState.FFilterRecordCount; }
  // The sorted keys of the passing records, for few of them: a list that
  // waits for its first need is built now.
  const std::vector<std::vector<uint8_t>>& FilterKeys();
  // Rebuilds one active filter's bitmap / every active filter's in list
  // order, each from the range (or every record), a filter that starts from
  // the existing bitmaps from those of the active filters before it.
  void RebuildFilter(TFilter& Filter);
  void UpdateAllFilters();
  // After a change of order (range cleared) on an unchanged table with the
  // same indexes: the filters built within the old range are rebuilt, as
  // RefreshRangeAndFilters does; bitmaps that judged every record are kept,
  // only combined anew with the key list of the new order.
  void RefreshFiltersForNewOrder();
  // With a range: the range bitmap scanned from the begin to the end key.
  void UpdateRangeBitmap();
  // The combined bitmap, sized to the table's record slots, and its count.
  void CombineFilterBitmaps();
  // The key list after a rebuild of the combined bitmap: emptied, and
  // pending when it may be built (FilterKeysAllowed), which happens on its
  // first need (UseFilterKeyList), not here. Also takes the active filters'
  // key bounds in the current index as the bound of the filtered walks.
  void BuildFilterKeys();
  // Upkeep of one record. Verify: whether the record is live, in the range
  // and passes every active filter, its range and filter bits set to match.
  // Update: after the record changed, its bits set to match (recombine,
  // then UpdateFilterKey). Delete: its bits cleared and the count lowered
  // when it was counted.
  bool VerifyRangeAndFilterRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  // Whether Filter's bit of the record is its judgement of the table in
  // state Table.
  bool FilterBitAnswers(const TFilter& Filter, const TTableState& Table,
                        int32_t RecordNumber) const;
  // The cursor changed a record and its upkeep the bits: no kept set
  // serves, and no filter's bitmap is a rebuild's alone.
  void ForgetBuildStates();
  void UpdateRangeAndFilterRecord(int32_t RecordNumber, const uint8_t* RecordBuffer);
  void UpdateFilterKey(int32_t RecordNumber, const uint8_t* RecordBuffer,
                       const uint8_t* OldRecordBuffer);
  void DeleteRangeAndFilterRecord(int32_t RecordNumber);
  void DeleteFilterKey(const uint8_t* RecordBuffer);
  // Judges records in physical order into Bitmap: UnderAnd only its set
  // bits, else every record slot. Deleted records and records that fail
  // leave it; a record that vanishes while judged (KOLVEX_KEYORRECDELETED)
  // leaves it and the pass goes on. The read lock is given back after every
  // max(1, candidates / FMaxReadLockCount) records, so that writers get in.
  void EvaluateFilterRecords(TDataBitmap& Bitmap, TFilter& Filter, bool UnderAnd);
  void EvaluateFilterRecords(TDataBitmap& Bitmap, const TRecordJudge& Judge, bool UnderAnd);
  // As EvaluateFilterRecords with Judge, for a condition whose judgement of
  // a record depends on that record alone, named by ConditionImage (bytes
  // that fix the judgement, such as the condition's packed tree): its
  // records are taken from the table's kept sets when the table is in the
  // state they were judged at; otherwise every record is judged once and
  // the result kept, unless the candidates under AND are few enough that
  // judging them alone costs less. Takes the table's read lock for it, so
  // that the state it names is current.
  void EvaluateKeptFilterRecords(TDataBitmap& Bitmap, std::span<const uint8_t> ConditionImage,
                                 const TRecordJudge& Judge, bool UnderAnd);
  // Judges one record; a failing one has its bit in Bitmap cleared.
  bool EvaluateFilterRecord(const uint8_t* RecordBuffer, int32_t RecordNumber, TFilter& Filter,
                            TDataBitmap& Bitmap);
  // Clears the bits of deleted records, then gives back the read lock; does
  // nothing, the lock as it was, when no slot of the table is deleted.
  void ClearDeletedRecordBits(TDataBitmap& Bitmap);

 protected:
  using TBlobValueCursor::TBlobValueCursor;

  // The range's first and last sequence numbers, which positioning ranks.
  virtual void SetRangeSequenceNumbers() = 0;

  // ---- The range's keys and the filter key list, as walks compare them ----
  int32_t RangeKeyLength() const { return FIndex.KeyFieldsSize(); }
  bool NotBelowRangeBegin(const uint8_t* Key) const;
  bool NotAboveRangeEnd(const uint8_t* Key) const;
  // The filter code's sorted list of the passing keys stands in for the
  // tree: filters in effect and the list built for the current slot.
  bool FilterKeyListInUse() const {
    return FFilterState.FFiltersInEffect && !FFilterState.FFilterKeys.empty() &&
           FFilterState.FFilterKeyIndexPos == FIndex.FIndexPos;
  }
  // Whether the key list may stand in for the tree: a table with record
  // slots, navigation by an index, no range, and the combined bitmap's
  // records at most FFilterIndexThreshhold percent of the slots.
  bool FilterKeysAllowed() const;
  // Fills the pending key list from the combined bitmap under the table's
  // read lock (the caller's, or one taken and given back here); false,
  // leaving it empty, when the table changed since the bitmap was built or
  // the list is no longer allowed.
  bool FillFilterKeys();
  // The active filters' key bounds, intersected, for the current slot.
  void SetFilterKeyBound();
  bool FilterKeyBoundInUse() const {
    return FFilterState.FFiltersInEffect && FFilterState.FFilterKeyBounded &&
           FFilterState.FFilterKeyBoundIndexPos == FIndex.FIndexPos;
  }
  // Whether Key lies beyond the filter key bound in Direction: no entry
  // further that way passes the filters.
  bool PastFilterKeyBound(const uint8_t* Key, int32_t Direction) const;

  // ---- Bitmap upkeep ----
  friend class TFilter;  // gives its handle back
  // The range takes part in bitmaps only in index order.
  bool RangeApplies() const { return FRange.FRangeInEffect && !IsPhysicalNavigation(); }
  // Whether the key of RecordBuffer lies from the range's begin to its end
  // key.
  bool RecordInRange(const uint8_t* RecordBuffer) const;
  // RebuildFilter's work once the combined and range bitmaps are current.
  void StartAndUpdateFilter(TFilter& Filter);
  // Filters not answered by indexes alone that use the existing bitmaps
  // start from those of the active filters before them.
  static bool StartsFromExistingBitmaps(const TFilter& Filter) {
    return Filter.OptimizeLevel() != olFull && Filter.UseExistingBitmaps();
  }
  // Rebuilds the active filters that start from the existing bitmaps: once
  // a filter before them is deactivated, dropped or reset, their bitmaps
  // still hold only what passed it then, and would hide records that pass
  // now.
  void RebuildFiltersOnExisting();
  // Under the read lock, or without it while the shared change count shows
  // the caches in step with the files (ReadLockUnlessUnchanged): the
  // range's sequence numbers, Rebuild, the combined bitmap, the key list
  // and the position. Either way a build begins at the files' state; its
  // index walks and record fetches prove the state again as they go, and a
  // change another process makes meanwhile moves the table's state past the
  // one the filter was built at, and shows at the cursor's next read.
  void RefreshFilterState(const std::function<void()>& Rebuild);
  // The refresh once a filter is deactivated or dropped: the filters that
  // start from the existing bitmaps are built anew, the others stand.
  void RefreshWithoutFilter();
  // Record RecordNumber held in Record, sized to RecordSize, fetched again
  // while the table reports a change.
  void FetchFilterRecord(TCacheReader& Reader, int32_t RecordNumber, TRecordHold& Record);

  // The filter requests of a remote cursor (remote_filters.cpp): Code
  // (drop, activate, deactivate) for Filter, or every filter when null,
  // answered by the cursor state; activation's answer adds the server's
  // rebuild time.
  void RemoteFilterExchange(uint16_t Code, const TFilter* Filter);
  bool JudgeServerRecord(TRemoteUnpacker& Callback) final;

  // The filter list, its combined bitmap and key list.
  TCursorFilters FFilterState{kMaxFilters};
};

}  // namespace kolvex
