// Navigation as the cursor's users see it: to the ends and to record numbers
// with the current record read and checked, finding the current record again
// after a change, the record numbers the cursor reports, and the read-ahead
// counts that let the caches fetch a run of records or blocks with one read.
//
// The current record is kept visible: every operation that moves reads the
// record it lands on (RefreshCurrentRecord) and moves on past records that
// are gone or no longer visible (VerifyCurrentRecord).
#include <algorithm>
#include <array>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/data_file.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {

namespace {

// Directions of RefreshCurrentRecord and VerifyCurrentRecord, which are the
// caches' read directions.
constexpr uint8_t kNoDirection = kReadNoDirection;

}  // namespace

// ---- Public operations ----

void TPositionedCursor::SetToBegin() {
  if (IsRemote()) return RemoteSetToBegin();
  UnderReadLockNewPosition(*this, [this] {
    PositionFirst();
    RefreshCurrentRecord(kReadForward);
    VerifyCurrentRecord(kReadForward);
    // The first visible record is current: a move back from it fails and
    // sets BOF alone. Set directly, since a record the check passed may
    // still have an index entry that a move would land on.
    if (!(FPosition.FBOF && FPosition.FEOF)) {
      FPosition.FBOF = true;
      FPosition.FEOF = false;
    }
  });
}

void TPositionedCursor::SetToEnd() {
  if (IsRemote()) return RemoteSetToEnd();
  UnderReadLockNewPosition(*this, [this] {
    PositionLast();
    RefreshCurrentRecord(kReadBackward);
    VerifyCurrentRecord(kReadBackward);
    if (!(FPosition.FBOF && FPosition.FEOF)) {
      FPosition.FBOF = false;
      FPosition.FEOF = true;
    }
  });
}

bool TPositionedCursor::SetToRecordNumber(int32_t Value) {
  if (IsRemote()) return RemoteSetToRecordNumber(Value);
  return UnderReadLock(*this, [this, Value] {
    SeekRecordNumber(Value);
    RefreshCurrentRecord(kReadForward);
    VerifyCurrentRecord(kReadForward);
    if (IsPhysicalNavigation()) return !FPosition.FBOF && !FPosition.FEOF;
    return RecordNumber() == Value;
  });
}

void TPositionedCursor::SetCurrentRecord(int32_t RecNumber) {
  try {
    if (RecNumber < 1 || RecNumber > PhysicalRecordsUsed()) {
      FCurrentRecord->SetSize(0);
    } else {
      FPosition.FRepositionPending = false;
      FPosition.FCurRecordNumber = RecNumber;
      // The record read is not the current entry's.
      FPosition.FCurrentEntryInRange = false;
      ReadIntoCurrentRecord(RecNumber, kReadForward);
      FPosition.FBOF = FPosition.FEOF = false;
    }
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

// ---- Finding the current record again ----

void TPositionedCursor::RepositionCurrentRecord() {
  FPosition.FRepositionPending = false;
  // A cursor opened for repair has no index and no position.
  if (FIndex.FIndexPos == kNoIndexSlot) return;
  if (IsPhysicalNavigation()) {
    FPosition.FSequenceNumber = 0;
    PhysicalReposition();
  } else {
    RepositionByKey();
  }
  RefreshCurrentRecord(IntoRangeDirection());
  VerifyCurrentRecord(kNoDirection);
}

void TPositionedCursor::RepositionWhenNeeded(int32_t RecordNumber) {
  const bool onRecord = !FPosition.FBOF && !FPosition.FEOF && FCurrentRecord->Size() != 0;
  FPosition.FCurRecordNumber = RecordNumber;
  if (onRecord)
    FPosition.FRepositionPending = true;
  else
    RepositionCurrentRecord();
}

void TCursorCore::RepositionIfPending() {
  if (!FPosition.FRepositionPending) return;
  try {
    RepositionCurrentRecord();
  } catch (...) {
    // Part of a position may have been set: the next operation starts over
    // from the record named, which the attempt left as it was.
    FPosition.FRepositionPending = true;
    throw;
  }
}

void TPositionedCursor::FindPendingPosition() const {
  // Cursors are made with new, never as const objects: the const readers of
  // the position may find it, which leaves it the same position.
  auto& cursor = const_cast<TPositionedCursor&>(*this);
  // Inside an operation the lock is held already (or none is needed); the
  // table's read lock does not nest.
  if (TakesNoLocks() || TableReadLocked() || TableWriteLocked()) return cursor.RepositionIfPending();
  UnderReadLock(cursor, [] {});
}

bool TCursorCore::DropPendingReposition() {
  const bool pending = FPosition.FRepositionPending;
  FPosition.FRepositionPending = false;
  return pending;
}

void TCursorCore::RestorePendingReposition(bool Pending) {
  if (Pending) FPosition.FRepositionPending = true;
}

void TPositionedCursor::PhysicalReposition() {
  if (RecordCount() == 0) return SetNoRecords();
  int32_t found = FPosition.FCurRecordNumber - 1;
  if (!FFilterState.FFilterBitmap.NextBitSet(found)) {
    found = FPosition.FCurRecordNumber + 1;
    if (!FFilterState.FFilterBitmap.PriorBitSet(found)) return SetNoRecords();
  }
  FPosition.FCurRecordNumber = found;
  // BOF and EOF stay only where the record reached is still the first or
  // the last visible one; a cursor that had no records stands before the
  // first of those that appeared.
  int32_t neighbour = found;
  if (FPosition.FBOF && FFilterState.FFilterBitmap.PriorBitSet(neighbour)) FPosition.FBOF = false;
  neighbour = found;
  if (FPosition.FEOF && (FPosition.FBOF || FFilterState.FFilterBitmap.NextBitSet(neighbour)))
    FPosition.FEOF = false;
}

void TPositionedCursor::RepositionByKey() {
  if (RecordCount() == 0) return SetNoRecords();
  // The record is named by its buffer, not by the current entry: after a
  // change of index the entry is not yet in the new index.
  if ((FPosition.FBOF && FPosition.FEOF) || FCurrentRecord->Size() == 0) {
    // No current record to find: the cursor goes to the end it stood at.
    const bool wasBOF = FPosition.FBOF;
    const bool wasEOF = FPosition.FEOF;
    if (wasEOF && !wasBOF) {
      PositionLast();
      MoveBy(1);
    } else {
      PositionFirst();
      if (wasBOF) MoveBy(-1);
    }
    return;
  }
  std::array<uint8_t, kKeyBufferSize> key;  // FKeySize bytes used
  FIndex.GetKeyValues(FCurrentRecord->Buffer(), key.data());
  // A filter deactivated or dropped leaves the record visible, and an
  // unchanged index keeps its entry where the leaf copy has it.
  if (StayOnVisibleEntry(key.data())) return;
  SeekKey(key.data(), true, true);
}

// ---- The current record ----

void TPositionedCursor::RefreshCurrentRecord(uint8_t Direction) {
  const int32_t recordNumber = PhysicalRecordNumber();
  if (recordNumber < 1 || recordNumber > PhysicalRecordsUsed()) {
    FCurrentRecord->SetSize(0);
    return;
  }
  ReadIntoCurrentRecord(recordNumber, Direction);
}

void TPositionedCursor::ReadIntoCurrentRecord(int32_t RecordNumber, uint8_t Direction) {
  // A fetch that reports a changed table has taken the read lock: the
  // second one reads the table as it now is, whose record may no longer
  // have the key the walk saw.
  if (!CopyRecord(RecordNumber, Direction, *FCurrentRecord)) {
    FPosition.FCurrentEntryInRange = false;
    if (!CopyRecord(RecordNumber, Direction, *FCurrentRecord)) {
      FCurrentRecord->SetSize(0);
      return;
    }
  }
  CalculateExpressionFields(FCurrentRecord->Buffer());
  FCurrentRecord->SetIsDirty(false);
}

bool TPositionedCursor::CurrentRecordVisible() {
  const int32_t recordNumber = PhysicalRecordNumber();
  if (recordNumber == 0 || FCurrentRecord->Size() == 0) return false;
  const uint8_t* buffer = FCurrentRecord->Buffer();
  // Without filters, whose bitmaps the full check keeps current, a record
  // whose entry the walk found in the range is visible unless deleted.
  const bool passes = FPosition.FCurrentEntryInRange && !FFilterState.FFiltersInEffect
                          ? GetRecordStatus(buffer) != kRecordDeleted
                          : VerifyRangeAndFilterRecord(recordNumber, buffer);
  if (passes && (!FFilterState.FFiltersInEffect || FFilterState.FFilterBitmap.BitSet(recordNumber)))
    return true;
  // No longer visible (the check has updated its range and filter bits): it
  // leaves the combined bitmap, the count and the key list, so that later
  // moves pass it.
  if (FFilterState.FFiltersInEffect && FFilterState.FFilterBitmap.BitSet(recordNumber)) {
    FFilterState.FFilterBitmap.ClearBit(recordNumber);
    FFilterState.FFilterRecordCount = std::max(FFilterState.FFilterRecordCount - 1, 0);
  }
  DeleteFilterKey(buffer);
  return false;
}

void TPositionedCursor::VerifyCurrentRecord(uint8_t Direction) {
  // First toward Direction, then back; a record found on the way back is
  // the last (first) visible one, so the cursor stands past it.
  const int32_t first = Direction == kReadBackward ? -1 : 1;
  const uint8_t firstRead = Direction == kReadBackward ? kReadBackward : Direction;
  const uint8_t backRead = Direction == kReadBackward ? kReadForward : kReadBackward;
  const auto atFirstEnd = [&] { return first > 0 ? FPosition.FEOF : FPosition.FBOF; };
  const auto atBackEnd = [&] { return first > 0 ? FPosition.FBOF : FPosition.FEOF; };
  while (!atFirstEnd()) {
    if (CurrentRecordVisible()) return;
    MoveBy(first);
    RefreshCurrentRecord(firstRead);
  }
  while (!atBackEnd()) {
    if (CurrentRecordVisible()) {
      (first > 0 ? FPosition.FEOF : FPosition.FBOF) = true;
      return;
    }
    MoveBy(-first);
    RefreshCurrentRecord(backRead);
  }
  // The record standing at the far end has not been tested when the first
  // pass ended there.
  if (!(FPosition.FBOF && FPosition.FEOF) && CurrentRecordVisible()) return;
  FPosition.FBOF = FPosition.FEOF = true;
  FCurrentRecord->SetSize(0);
}

void TPositionedCursor::SetPhysicalRecordPosition(int32_t N) {
  if (!IsPhysicalNavigation() || N == 0) return;
  FPosition.FRepositionPending = false;
  FPosition.FBOF = FPosition.FEOF = false;
  FPosition.FSequenceNumber = 0;
  FPosition.FCurRecordNumber = std::clamp(N, 1, std::max(PhysicalRecordsUsed(), 1));
  PhysicalReposition();
}

void TCursorCore::CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const {
  if (ErrorCode == 0) return;
  RaiseEngineError(ErrorCode, {.DatabaseName = ProperDataDirectoryName(),
                               .TableName = ProperTableName(),
                               .Message = ErrorMsg});
}

// ---- Read-ahead ----

int32_t TPositionedCursor::GetReadAheadCount(uint8_t Direction) {
  return GetRecordReadAheadCount(Table().DataFile().ReadAheadBuffers(), Direction);
}

int32_t TPositionedCursor::GetRecordReadAheadCount(int32_t Count, uint8_t Direction) {
  int32_t result = 1;
  if (IsPhysicalNavigation())
    result = PhysicalReadAheadCount(Count, Direction);
  else if (FPosition.FCurKeyCounter >= 1 &&
           FPosition.FCurKeyCounter <= FCurrentPage->NumberOfKeys()) {
    // Records past the range's end would be read for nothing. The range
    // bounds the count first, with a binary search: the walk along the
    // entries for their record numbers then stops at the range's end, not
    // Count entries on (the read-ahead of a short range in a large cache).
    const int32_t direction = Direction == kReadForward ? 1 : -1;
    const int32_t at = FPosition.FCurKeyCounter;
    const int32_t onLeaf = direction > 0 ? FCurrentPage->NumberOfKeys() - at + 1 : at;
    result = EntriesInsideRange(*FCurrentPage, at, std::clamp(Count, 1, onLeaf), direction);
    result = ContiguousKeyCount(*FCurrentPage, result, at, direction);
  }
  ++FTotalReadAheads;
  FTotalSizeReadAheads += result;
  return result;
}

int32_t TPositionedCursor::PhysicalReadAheadCount(int32_t Count, uint8_t Direction) const {
  const bool forward = Direction == kReadForward;
  const TDataBitmap& bitmap = FFilterState.FFilterBitmap;
  const int32_t first = FPosition.FCurRecordNumber + (forward ? 1 : -1);
  if (first < 1 || first > bitmap.BitCount()) return 1;
  // The records of the filter that follow one another with gaps of at most
  // longestGap records, each found a word at a time.
  const int32_t longestGap = Count / 4 + 2;
  int32_t result = 1;
  for (int32_t recordNumber = FPosition.FCurRecordNumber;
       result < Count && (forward ? bitmap.NextBitSetWithin(recordNumber, longestGap + 1)
                                  : bitmap.PriorBitSetWithin(recordNumber, longestGap + 1));)
    ++result;
  return result;
}

int32_t TCursorCore::GetBlobReadAheadCount(int32_t Count) const {
  return std::min(FReadAheadBlocks, Count);
}

int32_t TCursorCore::BlobBlocksNeeded(int32_t Size, int32_t Offset) const {
  if (Size <= 0 || Offset >= Size) return 1;
  const int64_t bytes = int64_t{Size} - std::max(Offset, 0);
  const int64_t perBlock = BlobBlockBufferSize();
  return static_cast<int32_t>((bytes + perBlock - 1) / perBlock);
}

}  // namespace kolvex
