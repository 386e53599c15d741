// TDataSet: the ring of record buffers and moving through the records.
#include <algorithm>

#include "platform/dataset/data_set.h"

namespace kolvex {

TRecordBuffer TDataSet::ActiveBuffer() const {
  return FActiveRecord < static_cast<int>(FBuffers.size()) ? FBuffers[FActiveRecord] : nullptr;
}

// Slots are freed from the back, so the records at the front of the ring keep their buffers.
void TDataSet::SetBufListSize(int value) {
  while (static_cast<int>(FBuffers.size()) > value) {
    TRecordBuffer buffer = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(buffer);
  }
  while (static_cast<int>(FBuffers.size()) < value) FBuffers.push_back(AllocRecordBuffer());
}

void TDataSet::SetBufferCount(int value) {
  value = std::max(value, 1);
  if (value == FBufferCount) return;
  if (FRecordCount > value) {
    // Keep the active record inside the smaller ring: drop records before
    // it first, then after it.
    const int dropBefore = std::min(FActiveRecord, FRecordCount - value);
    // Each pass rotates the first record behind the others. With 5 records, the active one at
    // index 3 and a new size of 2, three are dropped in front, leaving the active record at index
    // 0 and two records in the ring.
    for (int i = 0; i < dropBefore; ++i) MoveBuffer(0, FRecordCount);
    FActiveRecord -= dropBefore;
    // If the record under the cursor was dropped, -1 makes the next SetCurrentRecord position the
    // cursor again.
    if (FCurrentRecord >= 0) FCurrentRecord = std::max(FCurrentRecord - dropBefore, -1);
    FRecordCount = std::min(FRecordCount - dropBefore, value);
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  }
  // One slot more than the records shown: FBuffers[FRecordCount] is the spare that GetRecord reads
  // into, and it must exist even when the ring is full.
  SetBufListSize(value + 1);
  FBufferCount = value;
  // Also on opening: the empty ring fills from the cursor's start.
  if (FRecordCount >= FBufferCount) return;
  GetNextRecords();
  GetPriorRecords();
}

// Moves only the pointer, never the record's contents. newIndex counts after the removal: moving 0
// to 3 turns A B C D into B C D A.
void TDataSet::MoveBuffer(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  TRecordBuffer buffer = FBuffers[curIndex];
  FBuffers.erase(FBuffers.begin() + curIndex);
  FBuffers.insert(FBuffers.begin() + newIndex, buffer);
}

// Forgets the records but keeps the buffers allocated. Both end flags are set, which is the state
// of an empty dataset.
void TDataSet::ClearBuffers() {
  FRecordCount = 0;
  FActiveRecord = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

void TDataSet::ActivateBuffers() {
  FRecordCount = 1;
  FActiveRecord = 0;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
}

// Moves the underlying cursor to the record in slot index, unless it is already there. The
// bookmark flag picks the way: ordinary and inserted records by their buffer, the BOF and EOF
// marks by going to that end. FCurrentRecord is updated last, so an exception leaves the old
// value.
void TDataSet::SetCurrentRecord(int index) {
  if (FCurrentRecord == index) return;
  TRecordBuffer buffer = FBuffers[index];
  switch (GetBookmarkFlag(buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

// Reads the record after the last one in the ring into the spare slot, then takes it in. An empty
// ring is activated, a partly filled one grows by one, and a full one rotates, so its first record
// drops out and that buffer becomes the new spare.
bool TDataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // The record being inserted is not in the cursor yet: the cursor stands
    // on the record after it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  const bool got = GetRecord(FBuffers[FRecordCount], mode, true) == grOK;
  if (!got) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else if (FRecordCount < FBufferCount) {
    ++FRecordCount;
  } else {
    MoveBuffer(0, FRecordCount);
  }
  FCurrentRecord = FRecordCount - 1;
  return true;
}

// Mirror of GetNextRecord at the top of the ring. While the ring grows, FActiveRecord moves along
// to stay on the same record. When the ring is full, the last record drops into the spare slot and
// FActiveRecord keeps its index, so it then denotes the record one earlier.
bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool got = GetRecord(FBuffers[FRecordCount], gmPrior, true) == grOK;
  if (!got) {
    CursorPosChanged();
    return false;
  }
  if (FRecordCount == 0) {
    ActivateBuffers();
  } else {
    MoveBuffer(FRecordCount, 0);
    if (FRecordCount < FBufferCount) {
      ++FRecordCount;
      ++FActiveRecord;
    }
  }
  FCurrentRecord = 0;
  return true;
}

// Stops once the ring is full, so filling never pushes a record out.
int TDataSet::GetNextRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++count;
  return count;
}

int TDataSet::GetPriorRecords() {
  int count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++count;
  return count;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  // With no records in the ring, GetNextRecord reads from where InternalFirst put the cursor
  // instead of going to a slot first.
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecord();
    GetNextRecords();
  } catch (...) {
    FBOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  // Set again because ActivateBuffers cleared the flag when the first record arrived.
  FBOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecord();
    // Each record added in front raises FActiveRecord, so the last record stays active.
    GetPriorRecords();
  } catch (...) {
    FEOF = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  FEOF = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Moves the active record by up to distance and returns the signed number of steps made. Steps
// inside the ring change only FActiveRecord; at its edge a record is fetched. FEOF or FBOF is set
// only when a fetch past the edge fails, not on reaching the last or first record.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if (!((distance > 0 && !FEOF) || (distance < 0 && !FBOF))) return 0;
  FBOF = false;
  FEOF = false;
  // Records that left the ring at the top (negative) or bottom (positive),
  // for links that scroll instead of redrawing.
  int scrollCount = 0;
  auto notify = [&] { DataEvent(deDataSetScroll, scrollCount); };
  try {
    for (; distance > 0; --distance, ++moved) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
        continue;
      }
      // Worked out before the fetch, which may itself fill the ring. A record leaves only if the
      // ring was already full: two steps down from the bottom of a full ring give a scrollCount of
      // -2.
      const int shift = FRecordCount < FBufferCount ? 0 : 1;
      if (!GetNextRecord()) {
        FEOF = true;
        break;
      }
      scrollCount -= shift;
      FActiveRecord = FRecordCount - 1;
    }
    for (; distance < 0; ++distance, --moved) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
        continue;
      }
      const int shift = FRecordCount < FBufferCount ? 0 : 1;
      if (!GetPriorRecord()) {
        FBOF = true;
        break;
      }
      scrollCount += shift;
      FActiveRecord = 0;
    }
  } catch (...) {
    notify();
    throw;
  }
  notify();
  DoAfterScroll();
  return moved;
}

// Rebuilds the ring around the cursor's record. With rmExact that record must still exist, or an
// error is raised. Otherwise the next and then the prior record may stand in for it, and if
// neither can be read the ring is emptied.
void TDataSet::Resync(TResyncMode mode) {
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(FBuffers[FRecordCount], gmCurrent, true) != grOK)
      DatabaseError("Record not found", this);
  } else if (GetRecord(FBuffers[FRecordCount], gmCurrent, false) != grOK &&
             GetRecord(FBuffers[FRecordCount], gmNext, false) != grOK &&
             GetRecord(FBuffers[FRecordCount], gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  // Number of records wanted above the active one. It is read before ActivateBuffers resets
  // FActiveRecord, so the active record keeps its row if enough records precede it; with rmCenter
  // and 10 buffers it is 4.
  int count = (mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (count > 0 && GetPriorRecord()) --count;
    GetNextRecords();
    // Near the end of the data the ring may still have room after reading forward, so the rest is
    // filled from above.
    GetPriorRecords();
  } catch (...) {
    DataEvent(deDataSetChange, 0);
    throw;
  }
  DataEvent(deDataSetChange, 0);
}

void TDataSet::Refresh() {
  Fire(BeforeRefresh);
  CheckBrowseMode();
  UpdateCursorPos();
  try {
    InternalRefresh();
  } catch (...) {
    // The ring is reloaded even after a failed refresh; the exception then continues and
    // AfterRefresh is not fired.
    Resync(0);
    throw;
  }
  Resync(0);
  Fire(AfterRefresh);
}

// ---- Bookmarks -------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // An inserted record has a flag other than bfCurrent, so it yields an empty bookmark, which
  // GotoBookmark ignores.
  const bool available = (FState == dsBrowse || FState == dsEdit || FState == dsInsert ||
                          FState == dsCalcFields || FState == dsFilter || FState == dsNewValue) &&
                         !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
  if (!available) return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize), '\0');
  GetBookmarkData(ActiveBuffer(), bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

// An empty bookmark sorts after one that is not empty, and two empty ones are equal.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (b.empty()) return -1;
  if (a.empty()) return 1;
  return 0;
}

}  // namespace kolvex
