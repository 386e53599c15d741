// TDataSet: the ring of record buffers and moving through the records.
#include <algorithm>

#include "platform/dataset/data_set.h"

namespace kolvex {

TRecordBuffer TDataSet::ActiveBuffer() const {
  return FActiveRecord < static_cast<int>(FBuffers.size()) ? FBuffers[FActiveRecord] : nullptr;
}

void TDataSet::SetBufListSize(int Value) {
  while (static_cast<int>(FBuffers.size()) > Value) {
    TRecordBuffer Buffer = FBuffers.back();
    FBuffers.pop_back();
    FreeRecordBuffer(Buffer);
  }
  while (static_cast<int>(FBuffers.size()) < Value) FBuffers.push_back(AllocRecordBuffer());
}

void TDataSet::SetBufferCount(int Value) {
  Value = std::max(Value, 1);
  if (Value == FBufferCount) return;
  if (FRecordCount > Value) {
    // Keep the active record inside the smaller ring: drop records before
    // it first, then after it.
    const int DropBefore = std::min(FActiveRecord, FRecordCount - Value);
    for (int I = 0; I < DropBefore; ++I) MoveBuffer(0, FRecordCount);
    FActiveRecord -= DropBefore;
    if (FCurrentRecord >= 0) FCurrentRecord = std::max(FCurrentRecord - DropBefore, -1);
    FRecordCount = std::min(FRecordCount - DropBefore, Value);
    if (FCurrentRecord >= FRecordCount) FCurrentRecord = -1;
  }
  SetBufListSize(Value + 1);
  FBufferCount = Value;
  // Also on opening: the empty ring fills from the cursor's start.
  if (FRecordCount >= FBufferCount) return;
  GetNextRecords();
  GetPriorRecords();
}

void TDataSet::MoveBuffer(int CurIndex, int NewIndex) {
  if (CurIndex == NewIndex) return;
  TRecordBuffer Buffer = FBuffers[CurIndex];
  FBuffers.erase(FBuffers.begin() + CurIndex);
  FBuffers.insert(FBuffers.begin() + NewIndex, Buffer);
}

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

void TDataSet::SetCurrentRecord(int Index) {
  if (FCurrentRecord == Index) return;
  TRecordBuffer Buffer = FBuffers[Index];
  switch (GetBookmarkFlag(Buffer)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(Buffer);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  FCurrentRecord = Index;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
  TGetMode Mode = gmNext;
  if (FRecordCount > 0) {
    SetCurrentRecord(FRecordCount - 1);
    // The record being inserted is not in the cursor yet: the cursor stands
    // on the record after it.
    if (FState == dsInsert && FCurrentRecord == FActiveRecord &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      Mode = gmCurrent;
  }
  const bool Got = GetRecord(FBuffers[FRecordCount], Mode, true) == grOK;
  if (!Got) {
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

bool TDataSet::GetPriorRecord() {
  if (FRecordCount > 0) SetCurrentRecord(0);
  const bool Got = GetRecord(FBuffers[FRecordCount], gmPrior, true) == grOK;
  if (!Got) {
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

int TDataSet::GetNextRecords() {
  int Count = 0;
  while (FRecordCount < FBufferCount && GetNextRecord()) ++Count;
  return Count;
}

int TDataSet::GetPriorRecords() {
  int Count = 0;
  while (FRecordCount < FBufferCount && GetPriorRecord()) ++Count;
  return Count;
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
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

int TDataSet::MoveBy(int Distance) {
  CheckBrowseMode();
  int Moved = 0;
  DoBeforeScroll();
  if (!((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF))) return 0;
  FBOF = false;
  FEOF = false;
  // Records that left the ring at the top (negative) or bottom (positive),
  // for links that scroll instead of redrawing.
  int ScrollCount = 0;
  auto Notify = [&] { DataEvent(deDataSetScroll, ScrollCount); };
  try {
    for (; Distance > 0; --Distance, ++Moved) {
      if (FActiveRecord < FRecordCount - 1) {
        ++FActiveRecord;
        continue;
      }
      const int Shift = FRecordCount < FBufferCount ? 0 : 1;
      if (!GetNextRecord()) {
        FEOF = true;
        break;
      }
      ScrollCount -= Shift;
      FActiveRecord = FRecordCount - 1;
    }
    for (; Distance < 0; ++Distance, --Moved) {
      if (FActiveRecord > 0) {
        --FActiveRecord;
        continue;
      }
      const int Shift = FRecordCount < FBufferCount ? 0 : 1;
      if (!GetPriorRecord()) {
        FBOF = true;
        break;
      }
      ScrollCount += Shift;
      FActiveRecord = 0;
    }
  } catch (...) {
    Notify();
    throw;
  }
  Notify();
  DoAfterScroll();
  return Moved;
}

void TDataSet::Resync(TResyncMode Mode) {
  if ((Mode & rmExact) != 0) {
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
  int Count = (Mode & rmCenter) != 0 ? (FBufferCount - 1) / 2 : FActiveRecord;
  MoveBuffer(FRecordCount, 0);
  ActivateBuffers();
  try {
    while (Count > 0 && GetPriorRecord()) --Count;
    GetNextRecords();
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
    Resync(0);
    throw;
  }
  Resync(0);
  Fire(AfterRefresh);
}

// ---- Bookmarks -------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  const bool Available = (FState == dsBrowse || FState == dsEdit || FState == dsInsert ||
                          FState == dsCalcFields || FState == dsFilter || FState == dsNewValue) &&
                         !IsEmpty() && GetBookmarkFlag(ActiveBuffer()) == bfCurrent;
  if (!Available) return {};
  TBookmark Bookmark(static_cast<size_t>(FBookmarkSize), '\0');
  GetBookmarkData(ActiveBuffer(), Bookmark.data());
  return Bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& Bookmark) {
  if (Bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(Bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark&) {
  return false;
}

int TDataSet::CompareBookmarks(const TBookmark& A, const TBookmark& B) {
  if (A.empty() && B.empty()) return 0;
  if (B.empty()) return -1;
  if (A.empty()) return 1;
  return 0;
}

}  // namespace kolvex
