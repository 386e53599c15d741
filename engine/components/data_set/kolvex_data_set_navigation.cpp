// TKolvexDataSet: positioning, record counts and numbers, bookmarks.
#include <cstring>

#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/components/session/engine_instance.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

// Positions the cursor and ties its records to the dataset's buffers. Each buffer carries its
// record's bookmark at FBookmarkOfs, which lets InternalSetToRecord bring the cursor back to a
// buffered record. Record counts and IsSequenced both follow the engine instance's
// FilterRecordCounts setting, so a change to one rule must be matched in the other.
void TKolvexDataSet::InternalFirst() {
  FHandle->SetToBegin();
}

void TKolvexDataSet::InternalLast() {
  FHandle->SetToEnd();
}

void TKolvexDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  FHandle->SetToBookmark(buffer + FBookmarkOfs, /*NearSet=*/false,
                         /*SuppressChangeDetection=*/false);
}

void TKolvexDataSet::InternalGotoBookmark(const void* bookmark) {
  FHandle->SetToBookmark(static_cast<const uint8_t*>(bookmark), /*NearSet=*/false,
                         /*SuppressChangeDetection=*/false);
}

// ---- Record counts and numbers -------------------------------------------------

namespace {
// A live result reads its source table through the table's own cursor.
bool IsLiveResultCursor(const TDataCursor& cursor) {
  return cursor.ResultSet() && cursor.SourceTable();
}
}  // namespace

int TKolvexDataSet::GetRecordCount() const {
  CheckActive();
  if (FHandle == nullptr) return 0;
  // With FilterRecordCounts off, filters and live results do not reduce the count. If
  // TotalRecordCount is 1000 and RecordCount is 40 under a filter, the answer is 1000; with the
  // setting on it is 40.
  const bool wholeTable = !GetEngineInstance().FilterRecordCounts() &&
                          (FHandle->FiltersInEffect() || IsLiveResultCursor(*FHandle));
  return wholeTable ? FHandle->TotalRecordCount() : FHandle->RecordCount();
}

int TKolvexDataSet::GetFilterRecordCount() {
  return FHandle == nullptr ? 0 : FHandle->RecordCount();
}

bool TKolvexDataSet::IsSequenced() const {
  if (FHandle == nullptr) return false;
  // With the setting off, GetRecordCount reports the whole table under a filter, so record numbers
  // still fit that count.
  if (!GetEngineInstance().FilterRecordCounts()) return true;
  return !FHandle->FiltersInEffect() && !IsLiveResultCursor(*FHandle);
}

int TKolvexDataSet::GetRecNo() const {
  // While fields are calculated the record in work is in CalcBuffer, not in the active buffer.
  if (State() == dsCalcFields) return GetRecordNumber(CalcBuffer());
  CheckActive();
  // An empty dataset's buffer holds whatever record it showed last.
  if (State() == dsBrowse && IsEmpty()) return 0;
  return GetRecordNumber(ActiveBuffer());
}

void TKolvexDataSet::SetRecNo(int value) {
  CheckBrowseMode();
  // Asking for the current number returns before any scroll event or resync.
  if (value == RecNo()) return;
  DoBeforeScroll();
  FHandle->SetToRecordNumber(value);
  Resync(rmCenter);
  DoAfterScroll();
}

// ---- Bookmarks -------------------------------------------------------------------

void TKolvexDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) {
  std::memcpy(data, buffer + FBookmarkOfs, static_cast<size_t>(BookmarkSize()));
}

void TKolvexDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + FBookmarkOfs, data, static_cast<size_t>(BookmarkSize()));
}

TBookmarkFlag TKolvexDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  // The flag is the byte right after the int32_t at the start of the record info, at index 4.
  // SetBookmarkFlag must use the same place.
  return static_cast<TBookmarkFlag>(RecordInfoOf(buffer)[sizeof(int32_t)]);
}

void TKolvexDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  RecordInfoOf(buffer)[sizeof(int32_t)] = value;
}

// The test really moves the cursor to the bookmark, so CursorPosChanged first tells the dataset
// that its known position no longer holds.
bool TKolvexDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (FHandle == nullptr || bookmark.empty()) return false;
  CursorPosChanged();
  return FHandle->SetToBookmark(reinterpret_cast<const uint8_t*>(bookmark.data()),
                                /*NearSet=*/false, /*SuppressChangeDetection=*/false);
}

int TKolvexDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  // Only the base class deals with empty bookmarks, so the cursor is always given two filled ones.
  // Without a cursor, two filled bookmarks compare as equal.
  if (a.empty() || b.empty()) return TKolvexBaseDataSet::CompareBookmarks(a, b);
  if (FHandle == nullptr) return 0;
  return FHandle->CompareBookmarks(reinterpret_cast<const uint8_t*>(a.data()),
                                   reinterpret_cast<const uint8_t*>(b.data()));
}

}  // namespace kolvex
