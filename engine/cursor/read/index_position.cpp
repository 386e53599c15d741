// The cursor's position in index order: seeks by key and by record number,
// the range's sequence numbers, single steps along the leaf chain under the
// range and the filters, the first, last and move-by primitives, and the
// services over leaves that the optimiser and read-ahead use.
//
// Every descent goes through the tree's binary in-page searches (SeekLeaf,
// SeekSequenceNumber); the range and the filters are applied to the entry
// reached, stepping at most across to the nearest visible entry.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

// Changed-table reports one operation survives before its index counts as
// damaged: far more than another process's writes can cause while this
// process holds the read lock that the first report left it.
constexpr int32_t kMaxRestarts = 10000;

}  // namespace

TIndexTree& TCursorCore::Tree() const {
  KOLVEX_DEBUG_CHECK(FIndexTree != nullptr);
  return *FIndexTree;
}

void TPositionedCursor::Restart(int32_t& Restarts) {
  if (++Restarts > kMaxRestarts) RaiseCursorError(KOLVEX_INDEXCORRUPT);
  ++FPositionRestarts;
  CheckForChanges();
}

// ---- Visibility ----

bool TFilteredCursor::NotBelowRangeBegin(const uint8_t* Key) const {
  return !FRange.FRangeInEffect ||
         FIndex.CompareKeys(Key, FRange.FBeginBuffer.data(), RangeKeyLength()) >= 0;
}

bool TFilteredCursor::NotAboveRangeEnd(const uint8_t* Key) const {
  return !FRange.FRangeInEffect ||
         FIndex.CompareKeys(Key, FRange.FEndBuffer.data(), RangeKeyLength()) <= 0;
}

bool TPositionedCursor::InsideRangeSide(const TPage& Leaf, int32_t KeyCounter, bool BeginSide) {
  TCursorRange::TLeafSides& sides = FRange.FLeafSides;
  const uint64_t stamp = Leaf.ContentStamp();
  const int32_t keys = Leaf.NumberOfKeys();
  if (sides.Stamp != stamp || sides.File != &Leaf.BufferedFile()) {
    // The leaf of a range end as ranked has its edge there. Otherwise keys
    // ascend along a leaf: a side its end key is inside holds every entry
    // of it.
    sides = {.File = &Leaf.BufferedFile(), .Stamp = stamp, .Begin = {}, .End = {}};
    const TCursorRange::TEndEntries& ends = FRange.FEndEntries;
    const bool ranked =
        ends.Slot == FIndex.FIndexPos && &Leaf.BufferedFile() == &Table().IndexFile();
    if (ranked && ends.First.Stamp == stamp)
      sides.Begin = {.Known = true, .Edge = ends.First.KeyCounter, .Compares = 0};
    else if (NotBelowRangeBegin(Leaf.GetKey(1)))
      sides.Begin = {.Known = true, .Edge = 1, .Compares = 0};
    if (ranked && ends.Last.Stamp == stamp)
      sides.End = {.Known = true, .Edge = ends.Last.KeyCounter, .Compares = 0};
    else if (NotAboveRangeEnd(Leaf.GetKey(keys)))
      sides.End = {.Known = true, .Edge = keys, .Compares = 0};
  }
  TCursorRange::TLeafSide& side = BeginSide ? sides.Begin : sides.End;
  // A walk that goes on along a leaf across a side finds the side's edge
  // with one binary search; a seek or a short walk compares its few keys.
  constexpr int32_t kComparesBeforeSearch = 8;
  if (!side.Known && ++side.Compares > kComparesBeforeSearch) {
    // low is inside (or 0) and high outside (or keys + 1) for the end key,
    // the other way round for the begin key.
    int32_t low = 0;
    int32_t high = keys + 1;
    while (high - low > 1) {
      const int32_t middle = low + (high - low) / 2;
      const uint8_t* key = Leaf.GetKey(middle);
      const bool lowSide = BeginSide ? !NotBelowRangeBegin(key) : NotAboveRangeEnd(key);
      (lowSide ? low : high) = middle;
    }
    side = {.Known = true, .Edge = BeginSide ? high : low, .Compares = 0};
  }
  if (side.Known) return BeginSide ? KeyCounter >= side.Edge : KeyCounter <= side.Edge;
  const uint8_t* key = Leaf.GetKey(KeyCounter);
  return BeginSide ? NotBelowRangeBegin(key) : NotAboveRangeEnd(key);
}

uint8_t TPositionedCursor::IntoRangeDirection() {
  // As PhysicalRecordNumber: without records the current page says nothing.
  if (!FRange.FRangeInEffect || IsPhysicalNavigation() || RecordCount() == 0)
    return kReadNoDirection;
  const int32_t at = FPosition.FCurKeyCounter;
  const int32_t keys = FCurrentPage->NumberOfKeys();
  if (at < 1 || at > keys) return kReadNoDirection;
  if (at > 1 && !InsideRangeSide(*FCurrentPage, at - 1, /*BeginSide=*/true)) return kReadForward;
  if (at < keys && !InsideRangeSide(*FCurrentPage, at + 1, /*BeginSide=*/false))
    return kReadBackward;
  return kReadNoDirection;
}

int32_t TPositionedCursor::EntriesInsideRange(const TPage& Leaf, int32_t KeyCounter, int32_t Count,
                                              int32_t Direction) {
  const bool beginSide = Direction < 0;
  const int32_t last = KeyCounter + (Count - 1) * Direction;
  if (!FRange.FRangeInEffect || InsideRangeSide(Leaf, last, beginSide)) return Count;
  // Keys ascend along the leaf: a binary search for the last entry in
  // Direction whose key is still inside the range, Count - 1 entries at most
  // past KeyCounter; inside and outside are offsets from KeyCounter of an
  // entry known inside and one known outside.
  int32_t inside = 0;
  int32_t outside = Count - 1;
  while (outside - inside > 1) {
    const int32_t middle = inside + (outside - inside) / 2;
    if (InsideRangeSide(Leaf, KeyCounter + middle * Direction, beginSide))
      inside = middle;
    else
      outside = middle;
  }
  return inside + 1;
}

bool TFilteredCursor::PastFilterKeyBound(const uint8_t* Key, int32_t Direction) const {
  return Direction > 0
             ? FIndex.CompareKeys(Key, FFilterState.FFilterHighKey.data(), RangeKeyLength()) > 0
             : FIndex.CompareKeys(Key, FFilterState.FFilterLowKey.data(), RangeKeyLength()) < 0;
}

bool TPositionedCursor::PassesFilters(const TPage& Leaf, int32_t KeyCounter) const {
  return !FFilterState.FFiltersInEffect ||
         FFilterState.FFilterBitmap.BitSet(Leaf.GetRecordNumber(KeyCounter));
}

bool TPositionedCursor::PassesFilters(const TLeafPosition& Position) const {
  return PassesFilters(*Position.Page, Position.KeyCounter);
}

bool TPositionedCursor::Visible(const TPage& Leaf, int32_t KeyCounter) const {
  const uint8_t* key = Leaf.GetKey(KeyCounter);
  return NotBelowRangeBegin(key) && NotAboveRangeEnd(key) && PassesFilters(Leaf, KeyCounter);
}

bool TPositionedCursor::Visible(const TLeafPosition& Position) const {
  return Visible(*Position.Page, Position.KeyCounter);
}

// ---- Steps ----

bool TPositionedCursor::StepOneEntry(TLeafPosition& Position, int32_t Direction, bool& Changed) {
  TPage& page = *Position.Page;
  if (Direction > 0 && Position.KeyCounter < page.NumberOfKeys()) {
    ++Position.KeyCounter;
  } else if (Direction < 0 && Position.KeyCounter > 1) {
    --Position.KeyCounter;
  } else {
    TPageHold neighbour;
    const TLeafStep step = Direction > 0 ? Tree().NextLeafPage(page, neighbour)
                                         : Tree().PriorLeafPage(page, neighbour);
    Changed = step == TLeafStep::TableChanged;
    if (step != TLeafStep::Moved) return false;
    Position.Page = std::move(neighbour);
    Position.KeyCounter = Direction > 0 ? 1 : Position.Page->NumberOfKeys();
  }
  if (Position.SequenceNumber != 0) Position.SequenceNumber += Direction > 0 ? 1 : -1;
  return true;
}

TReadCursor::TStepResult TPositionedCursor::StepEntry(TLeafPosition& Position, int32_t Direction,
                                                      bool InRange, bool Filtered) {
  TStepResult result;
  // A filtered walk passes at most every key of the index once (a page
  // holds fewer entries than it has bytes); a longer one follows a looping
  // leaf chain.
  const int64_t bound = static_cast<int64_t>(Table().PhysicalPagesUsed()) * IndexPageSize() + 1;
  const bool keyBounded = Filtered && FilterKeyBoundInUse();
  for (int64_t passed = 0; passed <= bound; ++passed) {
    if (!StepOneEntry(Position, Direction, result.Changed)) return result;
    if (Filtered) ++FFilterState.FFilterWalkedEntries;
    result.Moved = true;
    if (InRange && !InsideRangeSide(*Position.Page, Position.KeyCounter, /*BeginSide=*/Direction < 0))
      return result;
    // Past the filters' key bound no entry passes: the walk ends there as
    // it would at the index's end.
    if (keyBounded && PastFilterKeyBound(Position.Page->GetKey(Position.KeyCounter), Direction))
      return result;
    // An entry on the near side of the range (a walk that began outside it)
    // is passed like one that fails the filters; the far side is checked.
    const bool inRange =
        !InRange || InsideRangeSide(*Position.Page, Position.KeyCounter, /*BeginSide=*/Direction > 0);
    if (inRange && (!Filtered || PassesFilters(Position))) {
      result.Succeeded = true;
      return result;
    }
  }
  RaiseCursorError(KOLVEX_INDEXCORRUPT);
}

bool TPositionedCursor::SettleVisible(TLeafPosition& Position, int32_t Direction, bool& Changed) {
  if (Visible(Position)) return true;
  const TStepResult ahead = StepVisible(Position, Direction);
  Changed = ahead.Changed;
  if (ahead.Succeeded || Changed) return ahead.Succeeded;
  // The failed step stays on the last entry it examined: visible when the
  // walk merely ended there.
  if (Visible(Position)) return true;
  const TStepResult back = StepVisible(Position, -Direction);
  Changed = back.Changed;
  return back.Succeeded;
}

bool TPositionedCursor::ClampToRange(TLeafPosition& Position, bool& Changed) {
  const uint8_t* key = Position.Page->GetKey(Position.KeyCounter);
  const bool below = !NotBelowRangeBegin(key);
  const bool above = !NotAboveRangeEnd(key);
  if (!below && !above) return true;
  if (!StepOneEntry(Position, below ? 1 : -1, Changed)) return false;
  key = Position.Page->GetKey(Position.KeyCounter);
  return NotBelowRangeBegin(key) && NotAboveRangeEnd(key);
}

void TPositionedCursor::MakeCurrent(const TLeafPosition& Position, bool InRange) {
  // A walk along one leaf copies it once.
  FPosition.FRepositionPending = false;
  FCurrentPage->CopyUnlessSame(*Position.Page);
  FPosition.FLeafCopy = {.Stamp = FCurrentPage->ContentStamp(),
                         .FileChanges = FCurrentPage->BufferedFile().ContentChanges()};
  FPosition.FCurKeyCounter = Position.KeyCounter;
  FPosition.FSequenceNumber = Position.SequenceNumber;
  FPosition.FCurrentEntryInRange = InRange;
}

bool TPositionedCursor::CurrentEntryInLeafCopy() const {
  const TPage& leaf = *FCurrentPage;
  return FPosition.FLeafCopy.Stamp != 0 && FPosition.FCurKeyCounter >= 1 &&
         FPosition.FCurKeyCounter <= leaf.NumberOfKeys() && leaf.IsLeaf() &&
         leaf.KeySize() == FIndex.FKeySize &&
         FPosition.FLeafCopy.FileChanges == leaf.BufferedFile().ContentChanges() &&
         FPosition.FLeafCopy.Stamp == leaf.ContentStamp();
}

bool TPositionedCursor::VisibleInLeafCopy(int32_t KeyCounter) const {
  return KeyCounter >= 1 && KeyCounter <= FCurrentPage->NumberOfKeys() &&
         Visible(*FCurrentPage, KeyCounter);
}

bool TPositionedCursor::StayOnVisibleEntry(const uint8_t* Key) {
  if (FilterKeyListInUse() || !CurrentEntryInLeafCopy()) return false;
  const int32_t counter = FPosition.FCurKeyCounter;
  if (FIndex.CompareKeys(FCurrentPage->GetKey(counter), Key, FIndex.FKeySize) != 0 ||
      !VisibleInLeafCopy(counter))
    return false;
  // At an end the seek steps past the entry and back: a visible neighbour
  // on that side ends the end; none in the leaf copy needs the walk.
  if (FPosition.FBOF || FPosition.FEOF) {
    if (!VisibleInLeafCopy(counter + (FPosition.FEOF ? 1 : -1))) return false;
    FPosition.FBOF = FPosition.FEOF = false;
  }
  FPosition.FCurrentEntryInRange = false;
  return true;
}

bool TPositionedCursor::StepInCurrentLeaf(int32_t Direction) {
  const TPage& leaf = *FCurrentPage;
  const int32_t next = FPosition.FCurKeyCounter + Direction;
  if (FFilterState.FFiltersInEffect || next < 1 || next > leaf.NumberOfKeys() ||
      !CurrentEntryInLeafCopy())
    return false;
  // Both sides, as a walk checks an entry it steps onto; keys ascend along
  // the leaf, so from an entry inside the range only the side ahead.
  if (FRange.FRangeInEffect) {
    const bool insideAhead = InsideRangeSide(leaf, next, /*BeginSide=*/Direction < 0);
    if (!insideAhead && FPosition.FCurrentEntryInRange) {
      // The range ends at the current entry: the step fails, and the cursor
      // stays on that entry at the end, as the walk across and back leaves
      // it (the last step of every scan of a range).
      FPosition.FEOF = Direction > 0;
      FPosition.FBOF = Direction < 0;
      return true;
    }
    if (!(insideAhead && (FPosition.FCurrentEntryInRange ||
                          InsideRangeSide(leaf, next, /*BeginSide=*/Direction > 0))))
      return false;
  }
  FPosition.FCurKeyCounter = next;
  if (FPosition.FSequenceNumber != 0) FPosition.FSequenceNumber += Direction;
  FPosition.FCurrentEntryInRange = true;
  FPosition.FBOF = FPosition.FEOF = false;
  return true;
}

// ---- Counts ----

int32_t TPositionedCursor::RecordNumber() const {
  // The server's sequence number is the record's number already.
  if (IsRemote()) return FPosition.FSequenceNumber;
  SettlePosition();
  if (RecordCount() == 0) return 0;
  if (FPosition.FSequenceNumber <= 0 && FIndex.FNoKeyStatistics)
    FPosition.FSequenceNumber = CountSequenceNumber();
  if (FPosition.FSequenceNumber <= 0) return 0;
  return FPosition.FSequenceNumber - FRange.FBeginSequenceNumber + 1;
}

int32_t TPositionedCursor::CountSequenceNumber() const {
  if (IsPhysicalNavigation() || FPosition.FCurKeyCounter < 1 ||
      FPosition.FCurKeyCounter > FCurrentPage->NumberOfKeys())
    return 0;
  // A miss takes the table's read lock for the reader; a number asked for
  // outside a read gives it back.
  const bool lockedBefore = TakesNoLocks() || TableReadLocked();
  const auto giveBackLock = [&] {
    if (!lockedBefore && TableReadLocked()) Table().ReadUnlockTable();
  };
  try {
    for (int32_t restarts = 0;; ++restarts) {
      if (restarts > kMaxRestarts) RaiseCursorError(KOLVEX_INDEXCORRUPT);
      TLeafPosition position;
      // Keys are distinct over the whole key: those not above the current
      // one are the keys up to and including it.
      const TTreeRead read = CountFromFirstKey(CurrentKey(), FIndex.FKeySize,
                                               std::numeric_limits<int32_t>::max(), position);
      // The fetch that found the table changed took the read lock: the
      // next walk counts the table as it now is.
      if (read == TTreeRead::TableChanged) continue;
      giveBackLock();
      return read == TTreeRead::Positioned ? position.SequenceNumber : 0;
    }
  } catch (...) {
    giveBackLock();
    throw;
  }
}

TTreeRead TPositionedCursor::CountFromFirstKey(const uint8_t* HighKey, int32_t Length,
                                               int32_t Limit, TLeafPosition& Position) const {
  const TTreeRead read = Tree().DescendToEnd(false, Position);
  if (read != TTreeRead::Positioned) return read;
  int32_t counted = 0;
  if (!Tree().CountLeafKeys(Position, HighKey, Length, Limit, counted)) {
    Position = {};
    return TTreeRead::TableChanged;
  }
  Position.SequenceNumber = counted;
  return TTreeRead::Positioned;
}

TTreeRead TPositionedCursor::SeekSequenceNumber(int32_t SequenceNumber,
                                                TLeafPosition& Position) const {
  if (!FIndex.FNoKeyStatistics) return Tree().SeekSequenceNumber(SequenceNumber, Position);
  return CountFromFirstKey(nullptr, 0, std::max(SequenceNumber, 1), Position);
}

TTreeRead TPositionedCursor::SeekRangeSequenceNumbers(int32_t& Begin, int32_t& End,
                                                      TCursorRange::TEndEntries& Entries) const {
  Begin = End = 0;
  const int32_t length = RangeKeyLength();
  TLeafPosition begin;
  TTreeRead read =
      Tree().SeekLeaf(FRange.FBeginBuffer.data(), length, TKeySearch::FirstNotBelow, begin);
  // With no entry on the wanted side the seek stops on the nearest end.
  if (read != TTreeRead::Positioned || begin.Compare < 0) return read;
  if (!FIndex.FNoKeyStatistics) {
    Begin = begin.SequenceNumber;
    // The begin key is not above the end key: the entries before the first
    // one not below it are all inside the end, so the range's last entry is
    // the one before it when that first one is past the end.
    const uint8_t* firstKey = begin.Page->GetKey(begin.KeyCounter);
    if (FIndex.CompareKeys(firstKey, FRange.FEndBuffer.data(), length) > 0) {
      End = Begin - 1;
      return read;
    }
    Entries.First = {.Page = begin.Page->Number(),
                     .KeyCounter = begin.KeyCounter,
                     .SequenceNumber = begin.SequenceNumber,
                     .Stamp = begin.Page->ContentStamp()};
    TLeafPosition end = std::move(begin);
    bool found = false;
    read = SeekRangeLastNear(end, found);
    if (read == TTreeRead::Positioned && !found)
      read = Tree().SeekLeaf(FRange.FEndBuffer.data(), length, TKeySearch::LastNotAbove, end);
    if (read != TTreeRead::Positioned) {
      Begin = 0;
      return read;
    }
    // The first entry is inside the end: the last one not above it is too.
    End = end.SequenceNumber;
    Entries.Last = {.Page = end.Page->Number(),
                    .KeyCounter = end.KeyCounter,
                    .SequenceNumber = end.SequenceNumber,
                    .Stamp = end.Page->ContentStamp()};
    return read;
  }
  // Without lower-key counts: one walk from the first key to the range's
  // first entry, which ranks it, then on to the range's end.
  TLeafPosition walk;
  read = CountFromFirstKey(begin.Page->GetKey(begin.KeyCounter), FIndex.FKeySize,
                           std::numeric_limits<int32_t>::max(), walk);
  if (read != TTreeRead::Positioned) return read;
  int32_t inRange = 0;
  if (!Tree().CountLeafKeys(walk, FRange.FEndBuffer.data(), length,
                            std::numeric_limits<int32_t>::max(), inRange))
    return TTreeRead::TableChanged;
  if (inRange > 0) {
    Begin = walk.SequenceNumber;
    End = Begin + inRange - 1;
  }
  return read;
}

TTreeRead TPositionedCursor::SeekRangeLastNear(TLeafPosition& Position, bool& Found) const {
  // A range that ends on its first leaf or the next is ranked from there at
  // less cost than a second descent; a longer one is left to the descent.
  constexpr int32_t kNearLeaves = 2;
  Found = false;
  const uint8_t* endKey = FRange.FEndBuffer.data();
  const int32_t length = RangeKeyLength();
  for (int32_t leaves = 1;; ++leaves) {
    const TPage& leaf = *Position.Page;
    // Not below Position's entry, which is inside the end.
    const int32_t last = Tree().FindLastNotAbove(leaf, endKey, length);
    Position.SequenceNumber += last - Position.KeyCounter;
    Position.KeyCounter = last;
    Position.Compare = 0;
    if (last < leaf.NumberOfKeys()) {
      Found = true;
      return TTreeRead::Positioned;
    }
    if (leaves == kNearLeaves) return TTreeRead::Positioned;
    TPageHold next;
    const TLeafStep step = Tree().NextLeafPage(leaf, next);
    if (step == TLeafStep::TableChanged) return TTreeRead::TableChanged;
    if (step == TLeafStep::AtEnd || FIndex.CompareKeys(next->GetKey(1), endKey, length) > 0) {
      Found = true;
      return TTreeRead::Positioned;
    }
    Position.Page = std::move(next);
    Position.KeyCounter = 1;
    ++Position.SequenceNumber;
  }
}

TTreeRead TPositionedCursor::SeekRangeEnd(bool Last, TLeafPosition& Position) {
  const TCursorRange::TEndEntries& entries = FRange.FEndEntries;
  const TCursorRange::TEndEntry& entry = Last ? entries.Last : entries.First;
  if (entry.Page != 0 && entries.Slot == FIndex.FIndexPos && entries.State == TableState()) {
    if (!Tree().GetIndexPage(entry.Page, Position.Page)) return TTreeRead::TableChanged;
    const TPage& leaf = *Position.Page;
    // The state unchanged, the leaf is as the ranking found it.
    if (entries.State == TableState() && leaf.IsLeaf() && leaf.KeySize() == FIndex.FKeySize &&
        entry.KeyCounter >= 1 && entry.KeyCounter <= leaf.NumberOfKeys()) {
      Position.KeyCounter = entry.KeyCounter;
      Position.SequenceNumber = entry.SequenceNumber;
      Position.Compare = 0;
      return TTreeRead::Positioned;
    }
    Position = {};
  }
  return Tree().SeekLeaf(Last ? FRange.FEndBuffer.data() : FRange.FBeginBuffer.data(),
                         RangeKeyLength(),
                         Last ? TKeySearch::LastNotAbove : TKeySearch::FirstNotBelow, Position);
}

void TPositionedCursor::SetNoRecords() {
  FPosition.FRepositionPending = false;
  FPosition.FSequenceNumber = 0;
  FRange.FBeginSequenceNumber = 0;
  FRange.FEndSequenceNumber = 0;
  FFilterState.FFilterRecordCount = 0;
  FPosition.FCurRecordNumber = 0;
  FFilterState.FFilterKeyPos = 0;
  FPosition.FCurKeyCounter = 0;
  FPosition.FCurrentEntryInRange = false;
  FPosition.FBOF = true;
  FPosition.FEOF = true;
  // Emptying zeroes the whole page, which costs more than the rest of a
  // positioning on a small table, and a join's target finds no records for
  // many of its source rows.
  const TCursorPosition::TBlankPage& blank = FPosition.FBlankPage;
  if (blank.Stamp != 0 && blank.Page == FCurrentPage.get() && blank.Slot == FIndex.FIndexPos &&
      FCurrentPage->NumberOfKeys() == 0 && FCurrentPage->ContentStamp() == blank.Stamp)
    return;
  FCurrentPage->Initialize(FIndex.FIndexPos);
  FPosition.FBlankPage = {FCurrentPage.get(), FCurrentPage->ContentStamp(), FIndex.FIndexPos};
}

void TPositionedCursor::SetRangeSequenceNumbers() {
  // The range, or the table, may have changed since the current entry was
  // checked against it.
  FPosition.FCurrentEntryInRange = false;
  FRange.FEndEntries = {};
  if (IsPhysicalNavigation() || !FRange.FRangeInEffect || FFilterState.FFiltersInEffect) {
    FRange.FBeginSequenceNumber = 1;
    FRange.FEndSequenceNumber = Table().RecordCount();
    return;
  }
  const int32_t length = RangeKeyLength();
  if (FIndex.CompareKeys(FRange.FBeginBuffer.data(), FRange.FEndBuffer.data(), length) > 0) {
    FRange.FBeginSequenceNumber = FRange.FEndSequenceNumber = 0;
    return;
  }
  // Called while re-synchronising: a change only brings the stamps up to
  // date, the caller repositions afterwards.
  for (int32_t restarts = 0;; ++restarts) {
    if (restarts > kMaxRestarts) RaiseCursorError(KOLVEX_INDEXCORRUPT);
    // The entries are kept as of the state the ranking read, when it read
    // one state throughout.
    const TTableState state = TableState();
    TCursorRange::TEndEntries entries;
    if (SeekRangeSequenceNumbers(FRange.FBeginSequenceNumber, FRange.FEndSequenceNumber, entries) !=
        TTreeRead::TableChanged) {
      if (TableState() == state) {
        entries.State = state;
        entries.Slot = FIndex.FIndexPos;
        FRange.FEndEntries = entries;
      }
      return;
    }
    ++FPositionRestarts;
    SynchLastUpdateStamps();
  }
}

// ---- First, last and move ----

bool TPositionedCursor::TryPositionEnd(bool Last) {
  TLeafPosition position;
  TTreeRead read;
  // The walk starts at the range's end or the filters' key bound, whichever
  // is nearer the middle; an entry before either cannot be visible.
  const uint8_t* start = nullptr;
  if (FRange.FRangeInEffect) start = Last ? FRange.FEndBuffer.data() : FRange.FBeginBuffer.data();
  if (FilterKeyBoundInUse()) {
    const uint8_t* bound =
        Last ? FFilterState.FFilterHighKey.data() : FFilterState.FFilterLowKey.data();
    if (start == nullptr || PastFilterKeyBound(start, Last ? 1 : -1)) start = bound;
  }
  if (start != nullptr && start == (Last ? FRange.FEndBuffer.data() : FRange.FBeginBuffer.data()))
    read = SeekRangeEnd(Last, position);
  else if (start != nullptr)
    read = Tree().SeekLeaf(start, RangeKeyLength(),
                           Last ? TKeySearch::LastNotAbove : TKeySearch::FirstNotBelow, position);
  else
    read = Tree().DescendToEnd(Last, position);
  if (read == TTreeRead::TableChanged) return false;
  if (read == TTreeRead::EmptyIndex) {
    SetNoRecords();
    return true;
  }
  bool changed = false;
  bool found = ClampToRange(position, changed);
  if (found && !PassesFilters(position)) {
    const TStepResult step = StepVisible(position, Last ? -1 : 1);
    found = step.Succeeded;
    changed = step.Changed;
  }
  if (changed) return false;
  if (!found) {
    SetNoRecords();
    return true;
  }
  // The range's first and last entries were ranked with the range; without
  // key statistics the seek to them counted nothing.
  if (position.SequenceNumber == 0 && FRange.FRangeInEffect && !FFilterState.FFiltersInEffect)
    position.SequenceNumber = Last ? FRange.FEndSequenceNumber : FRange.FBeginSequenceNumber;
  // Clamped to the range, and a step from there stays inside it.
  MakeCurrent(position, true);
  FPosition.FBOF = FPosition.FEOF = false;
  return true;
}

bool TPositionedCursor::StayOnRangeEnd(bool Last) {
  const TCursorRange::TEndEntries& entries = FRange.FEndEntries;
  const TCursorRange::TEndEntry& entry = Last ? entries.Last : entries.First;
  if (!FRange.FRangeInEffect || FFilterState.FFiltersInEffect || FPosition.FRepositionPending ||
      entry.Page == 0 || entries.Slot != FIndex.FIndexPos || RecordCount() == 0 ||
      FCurrentPage->Number() != entry.Page || FPosition.FCurKeyCounter != entry.KeyCounter ||
      FCurrentPage->ContentStamp() != entry.Stamp || !CurrentEntryInLeafCopy() ||
      entries.State != TableState())
    return false;
  // As TryPositionEnd leaves the ranked entry it fetches again.
  FPosition.FSequenceNumber = entry.SequenceNumber != 0 ? entry.SequenceNumber
                              : Last                    ? FRange.FEndSequenceNumber
                                                        : FRange.FBeginSequenceNumber;
  FPosition.FCurrentEntryInRange = true;
  FPosition.FBOF = FPosition.FEOF = false;
  return true;
}

void TPositionedCursor::PositionFirst() {
  if (IsPhysicalNavigation()) {
    FPosition.FRepositionPending = false;
    FPosition.FCurRecordNumber = 0;
    FPosition.FSequenceNumber = 0;
    FPosition.FBOF = FPosition.FEOF = false;
    if (RecordCount() == 0 || !FFilterState.FFilterBitmap.NextBitSet(FPosition.FCurRecordNumber))
      SetNoRecords();
    return;
  }
  if (FilterKeyListInUse()) {
    SeekListKey(0);
    return;
  }
  if (StayOnRangeEnd(false)) return;
  for (int32_t restarts = 0;; Restart(restarts)) {
    if (RecordCount() == 0) return SetNoRecords();
    if (TryPositionEnd(false)) return;
  }
}

void TPositionedCursor::PositionLast() {
  if (IsPhysicalNavigation()) {
    FPosition.FRepositionPending = false;
    FPosition.FCurRecordNumber = PhysicalRecordsUsed() + 1;
    FPosition.FSequenceNumber = 0;
    FPosition.FBOF = FPosition.FEOF = false;
    if (RecordCount() == 0 || !FFilterState.FFilterBitmap.PriorBitSet(FPosition.FCurRecordNumber))
      SetNoRecords();
    return;
  }
  if (FilterKeyListInUse()) {
    SeekListKey(static_cast<int32_t>(FFilterState.FFilterKeys.size()) - 1);
    return;
  }
  if (StayOnRangeEnd(true)) return;
  for (int32_t restarts = 0;; Restart(restarts)) {
    if (RecordCount() == 0) return SetNoRecords();
    if (TryPositionEnd(true)) return;
  }
}

void TPositionedCursor::PhysicalMoveBy(int32_t N) {
  if (RecordCount() == 0) return SetNoRecords();
  int32_t recordNumber = FPosition.FCurRecordNumber;
  const bool moved = N > 0 ? FFilterState.FFilterBitmap.NextBitsSet(recordNumber, N)
                           : FFilterState.FFilterBitmap.PriorBitsSet(recordNumber, -N);
  if (!moved) {
    // Short of N visible records the cursor stands on the last (first) one
    // at EOF (BOF), as in index order.
    recordNumber = N > 0 ? FFilterState.FFilterBitmap.BitCount() + 1 : 0;
    if (!(N > 0 ? FFilterState.FFilterBitmap.PriorBitSet(recordNumber)
                : FFilterState.FFilterBitmap.NextBitSet(recordNumber)))
      return SetNoRecords();
  }
  FPosition.FCurRecordNumber = recordNumber;
  FPosition.FEOF = !moved && N > 0;
  FPosition.FBOF = !moved && N < 0;
}

void TPositionedCursor::MoveBy(int32_t N) {
  SettlePosition();
  if (N == 0) return;
  if (IsPhysicalNavigation()) return PhysicalMoveBy(N);
  if (UseFilterKeyList()) return MoveByInList(N);
  const int32_t direction = N > 0 ? 1 : -1;
  if (std::abs(N) == 1 && RecordCount() != 0 && StepInCurrentLeaf(direction)) return;
  for (int32_t restarts = 0;; Restart(restarts)) {
    if (RecordCount() == 0) return SetNoRecords();
    if (FCurrentPage->NumberOfKeys() == 0) return N > 0 ? PositionFirst() : PositionLast();
    TLeafPosition position;
    int32_t steps = std::abs(N);
    // The current leaf again from the cache, when its entry still holds the
    // current key; otherwise the key (or the next one, when it is gone) is
    // found anew.
    if (!Tree().GetIndexPage(FCurrentPage->Number(), position.Page)) continue;
    const TPage& leaf = *position.Page;
    // A leaf unchanged since the current page was copied from it holds the
    // current key at the same entry without a comparison.
    if (leaf.IsLeaf() && leaf.KeySize() == FIndex.FKeySize && FPosition.FCurKeyCounter >= 1 &&
        FPosition.FCurKeyCounter <= leaf.NumberOfKeys() &&
        (FCurrentPage->HoldsContentOf(leaf) ||
         FIndex.CompareKeys(leaf.GetKey(FPosition.FCurKeyCounter), CurrentKey(),
                            FIndex.FKeySize) == 0)) {
      position.KeyCounter = FPosition.FCurKeyCounter;
      position.SequenceNumber = FPosition.FSequenceNumber;
    } else {
      // A key that is gone leaves the seek on the next one: the first step
      // forward is taken already.
      const std::vector<uint8_t> key(CurrentKey(), CurrentKey() + FIndex.FKeySize);
      const TTreeRead read =
          Tree().SeekLeaf(key.data(), FIndex.FKeySize, TKeySearch::FirstNotBelow, position);
      if (read == TTreeRead::TableChanged) continue;
      if (read == TTreeRead::EmptyIndex) return SetNoRecords();
      if (direction > 0 && position.Compare > 0) {
        --steps;
        if (steps == 0 && !Visible(position)) steps = 1;
      }
    }
    bool changed = false;
    bool failed = false;
    for (; steps > 0 && !failed; --steps) {
      const TStepResult step = StepVisible(position, direction);
      changed = step.Changed;
      failed = !step.Succeeded;
    }
    if (changed) continue;
    if (failed) {
      if (!SettleVisible(position, -direction, changed)) {
        if (changed) continue;
        return SetNoRecords();
      }
    }
    // Every step and settle above stops at the range's ends.
    MakeCurrent(position, true);
    FPosition.FEOF = failed && direction > 0;
    FPosition.FBOF = failed && direction < 0;
    return;
  }
}

// ---- Seeks ----

bool TPositionedCursor::SeekKey(const uint8_t* Key, bool Nearest, bool RestoreEnds) {
  const bool wasBOF = FPosition.FBOF;
  const bool wasEOF = FPosition.FEOF;
  bool found = false;
  // At the range's first (last) entry, or with no records, a step back
  // (forward) from an end the cursor stood at fails: that end stands.
  bool endStands = false;
  for (int32_t restarts = 0;; Restart(restarts)) {
    if (RecordCount() == 0) {
      SetNoRecords();
      return false;
    }
    if (FilterKeyListInUse()) {
      found = SeekKeyInList(Key, Nearest);
      break;
    }
    if (FRange.FRangeInEffect && !NotBelowRangeBegin(Key)) {
      PositionFirst();
      endStands = RestoreEnds && wasBOF;
      if (endStands) FPosition.FBOF = true;
      break;
    }
    if (FRange.FRangeInEffect && !NotAboveRangeEnd(Key)) {
      PositionLast();
      if (!FPosition.FBOF) FPosition.FEOF = true;
      endStands = RestoreEnds && wasEOF && !wasBOF;
      break;
    }
    TLeafPosition position;
    const TTreeRead read = SeekLeafForSettle(Key, Nearest, position);
    if (read == TTreeRead::TableChanged) continue;
    if (read == TTreeRead::EmptyIndex) {
      SetNoRecords();
      return false;
    }
    bool changed = false;
    if (!SettleVisible(position, 1, changed)) {
      if (changed) continue;
      SetNoRecords();
      return false;
    }
    // A nearest seek first looks forward from the first entry not below
    // Key: a visible entry below Key means none follows it.
    const int compared =
        FIndex.CompareKeys(position.Page->GetKey(position.KeyCounter), Key, FIndex.FKeySize);
    const bool eof = Nearest && compared < 0;
    found = compared == 0;
    MakeCurrent(position);
    FPosition.FBOF = false;
    FPosition.FEOF = eof;
    break;
  }
  if (!RestoreEnds || endStands) return found;
  if (wasBOF) {
    MoveBy(-1);
    if (!FPosition.FBOF) MoveBy(1);
  } else if (wasEOF) {
    MoveBy(1);
    if (!FPosition.FEOF) MoveBy(-1);
  }
  return found;
}

TTreeRead TPositionedCursor::SeekLeafForSettle(const uint8_t* Key, bool Nearest,
                                               TLeafPosition& Position) {
  // No entry between Key and the filters' key bound passes: a seek at the
  // bound's near end settles on the same entry without walking across the
  // entries in between.
  if (FilterKeyBoundInUse()) {
    if (PastFilterKeyBound(Key, -1))
      return Tree().SeekLeaf(FFilterState.FFilterLowKey.data(), RangeKeyLength(),
                             TKeySearch::FirstNotBelow, Position);
    if (PastFilterKeyBound(Key, 1))
      return Tree().SeekLeaf(FFilterState.FFilterHighKey.data(), RangeKeyLength(),
                             TKeySearch::LastNotAbove, Position);
  }
  return Tree().SeekLeaf(Key, FIndex.FKeySize,
                         Nearest ? TKeySearch::FirstNotBelow : TKeySearch::EqualOrLastBelow,
                         Position);
}

bool TPositionedCursor::ExactSeek(const uint8_t* Key) {
  for (int32_t restarts = 0;; Restart(restarts)) {
    TLeafPosition position;
    const TTreeRead read =
        Tree().SeekLeaf(Key, FIndex.KeyFieldsSize(), TKeySearch::FirstNotBelow, position);
    // A changed table is searched again: the key may be there all the same.
    if (read == TTreeRead::TableChanged) continue;
    if (read == TTreeRead::EmptyIndex) {
      SetNoRecords();
      return false;
    }
    if (position.Compare != 0) return false;
    MakeCurrent(position);
    FPosition.FBOF = FPosition.FEOF = false;
    return true;
  }
}

bool TPositionedCursor::SeekFilterKey(const uint8_t* Key, bool& Changed) {
  Changed = false;
  TLeafPosition position;
  const TTreeRead read = Tree().SeekLeaf(Key, FIndex.FKeySize, TKeySearch::FirstNotBelow, position);
  Changed = read == TTreeRead::TableChanged;
  if (Changed) return false;
  if (read == TTreeRead::EmptyIndex || Table().RecordCount() == 0) {
    SetNoRecords();
    return false;
  }
  if (position.Compare != 0) return false;
  MakeCurrent(position);
  FPosition.FBOF = FPosition.FEOF = false;
  return true;
}

void TPositionedCursor::SeekRecordNumber(int32_t N) {
  if (IsPhysicalNavigation()) {
    if (RecordCount() == 0) return SetNoRecords();
    FPosition.FRepositionPending = false;
    FPosition.FBOF = FPosition.FEOF = false;
    FPosition.FSequenceNumber = 0;
    FPosition.FCurRecordNumber = 0;
    if (N < 1) {
      // Before the first: at BOF on it, as in index order.
      PositionFirst();
      if (!FPosition.FEOF) FPosition.FBOF = true;
    } else if (!FFilterState.FFilterBitmap.NextBitsSet(FPosition.FCurRecordNumber, N)) {
      PositionLast();
      if (!FPosition.FBOF) FPosition.FEOF = true;
    }
    return;
  }
  if (UseFilterKeyList()) return SeekRecordNumberInList(N);
  PositionFirst();
  if (FPosition.FBOF && FPosition.FEOF) return;
  if (N < RecordNumber()) {
    FPosition.FBOF = true;
    FPosition.FEOF = false;
    return;
  }
  PositionLast();
  if (N > RecordNumber()) {
    FPosition.FEOF = true;
    FPosition.FBOF = false;
    return;
  }
  for (int32_t restarts = 0;; Restart(restarts)) {
    TLeafPosition position;
    const TTreeRead read = SeekSequenceNumber(FRange.FBeginSequenceNumber + N - 1, position);
    if (read == TTreeRead::TableChanged) continue;
    if (read == TTreeRead::EmptyIndex) return SetNoRecords();
    bool changed = false;
    if (!SettleVisible(position, 1, changed)) {
      if (changed) continue;
      return SetNoRecords();
    }
    MakeCurrent(position);
    FPosition.FBOF = FPosition.FEOF = false;
    return;
  }
}

// ---- The filter key list ----

bool TPositionedCursor::UseFilterKeyList() {
  if (FilterKeyListInUse()) return true;
  // Reading a passing record for its key costs about as much as a walk
  // passing this many entries (a bit test each, a leaf now and then): the
  // list is built once the walks have cost what building it does, so that
  // walks and build together cost at most twice the cheaper of the two.
  constexpr int64_t kWalkedEntriesPerKey = 64;
  if (!FFilterState.FFilterKeysPending || FFilterState.FFilterKeyIndexPos != FIndex.FIndexPos ||
      FFilterState.FFilterWalkedEntries <=
          kWalkedEntriesPerKey * int64_t{FFilterState.FFilterRecordCount})
    return false;
  if (!FillFilterKeys()) return false;
  // The walks so far left the position in the tree: its place in the list
  // is its key's, or, for an entry that passes no longer, its successor's.
  FFilterState.FFilterKeyPos = 0;
  FFilterState.FFilterKeyRemovedAtPos = false;
  if (FCurrentPage->IsLeaf() && FPosition.FCurKeyCounter >= 1 &&
      FPosition.FCurKeyCounter <= FCurrentPage->NumberOfKeys()) {
    int32_t index = 0;
    FFilterState.FFilterKeyRemovedAtPos = !FindFilterKey(CurrentKey(), index);
    FFilterState.FFilterKeyPos = index;
  }
  return true;
}

bool TPositionedCursor::SeekListKey(int32_t Index) {
  for (int32_t restarts = 0;; Restart(restarts)) {
    bool changed = false;
    if (SeekFilterKey(FFilterState.FFilterKeys[Index].data(), changed)) {
      FFilterState.FFilterKeyPos = Index;
      FFilterState.FFilterKeyRemovedAtPos = false;
      return true;
    }
    if (!changed) {
      SetNoRecords();
      return false;
    }
  }
}

bool TPositionedCursor::SeekKeyInList(const uint8_t* Key, bool Nearest) {
  int32_t index = 0;
  if (FindFilterKey(Key, index)) return SeekListKey(index);
  // Without Nearest nothing moves.
  if (!Nearest) return false;
  const auto last = static_cast<int32_t>(FFilterState.FFilterKeys.size()) - 1;
  if (index <= last) {
    SeekListKey(index);
  } else if (SeekListKey(last)) {
    FPosition.FEOF = true;
  }
  return false;
}

void TPositionedCursor::SeekRecordNumberInList(int32_t N) {
  // The list is in key order, so its sequence numbers ascend: the first
  // list key whose sequence number is not below N, else the last at EOF.
  int32_t low = 0;
  auto high = static_cast<int32_t>(FFilterState.FFilterKeys.size()) - 1;
  int32_t landing = -1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    if (!SeekListKey(middle)) return;
    const int32_t number = RecordNumber();
    if (number == N) return;
    if (number > N) {
      landing = middle;
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  if (landing >= 0) {
    SeekListKey(landing);
  } else if (SeekListKey(static_cast<int32_t>(FFilterState.FFilterKeys.size()) - 1)) {
    FPosition.FEOF = true;
  }
}

void TPositionedCursor::MoveByInList(int32_t N) {
  const auto last = static_cast<int32_t>(FFilterState.FFilterKeys.size()) - 1;
  // Forward from an entry that left the list, its successor is the first
  // step.
  const int64_t target = int64_t{FFilterState.FFilterKeyPos} + N -
                         (FFilterState.FFilterKeyRemovedAtPos && N > 0 ? 1 : 0);
  const auto index = static_cast<int32_t>(std::clamp<int64_t>(target, 0, last));
  if (!SeekListKey(index)) return;
  FPosition.FBOF = target < 0;
  FPosition.FEOF = target > last;
}

// ---- Services over leaves ----

bool TFilteredCursor::FindFilterKey(const uint8_t* Key, int32_t& Index) const {
  const auto at =
      std::lower_bound(FFilterState.FFilterKeys.begin(), FFilterState.FFilterKeys.end(), Key,
                       [this](const std::vector<uint8_t>& Entry, const uint8_t* Sought) {
                         return FIndex.CompareKeys(Entry.data(), Sought, FIndex.FKeySize) < 0;
                       });
  Index = static_cast<int32_t>(at - FFilterState.FFilterKeys.begin());
  return at != FFilterState.FFilterKeys.end() &&
         FIndex.CompareKeys(at->data(), Key, FIndex.FKeySize) == 0;
}

int32_t TPositionedCursor::ContiguousKeyCount(const TPage& Page, int32_t Count, int32_t Position,
                                              int32_t Direction) {
  const int32_t step = Direction == 1 ? 1 : -1;
  const int32_t first = Page.GetRecordNumber(Position);
  int32_t count = 1;
  for (int32_t entry = Position + step; count < Count && entry >= 1 && entry <= Page.NumberOfKeys();
       entry += step, ++count) {
    if (Page.GetRecordNumber(entry) != first + count * step) break;
  }
  return count;
}

}  // namespace kolvex
