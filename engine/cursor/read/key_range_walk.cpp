// Counting the keys of a range and collecting their record numbers, on the
// index given.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/kept_record_sets.h"
#include "engine/cursor/read/key_range.h"

namespace kolvex {

namespace {

// Descents that keep finding the index changed give up after this many
// tries, as the cursor's own positioning does.
constexpr int32_t kMaxRangeRestarts = 10000;

// Eight 64-bit words of a bitmap copy cost about one index entry walked.
constexpr int64_t kBitsCopiedPerEntryWalked = 8 * 64;

// Runs Walk, which returns false when the index changed under it, until it
// completes: between the cursor's read lock (or change detection) and its
// release, re-synchronising the cursor before each new try.
template <typename TWalk>
void WalkUnderReadLock(TKeyRangeIndex& Index, TWalk Walk) {
  TReadCursor& cursor = Index.Cursor();
  cursor.ReadLockOrDetectChanges();
  try {
    for (int32_t restarts = 0; !Walk(); ++restarts) {
      if (restarts >= kMaxRangeRestarts) Index.Tree().RaiseCorruptError();
      cursor.CheckForChanges();
    }
  } catch (...) {
    cursor.ReadUnlockTable();
    throw;
  }
  cursor.ReadUnlockTable();
}

// Copies the key of the entry next to Position (Above: the one after it,
// else the one before it) into Found. Returns false when the table changed;
// Exists tells whether there is such an entry.
bool CopyNeighbourEntry(TKeyRangeIndex& Index, TLeafPosition& Position, bool Above, uint8_t* Found,
                        bool& Exists) {
  const int32_t keySize = Index.Description().FKeySize;
  const TPage& page = *Position.Page;
  const int32_t neighbour = Position.KeyCounter + (Above ? 1 : -1);
  Exists = true;
  if (neighbour >= 1 && neighbour <= page.NumberOfKeys()) {
    std::memcpy(Found, page.GetKey(neighbour), keySize);
    return true;
  }
  TPageHold next;
  TIndexTree& tree = Index.Tree();
  const TLeafStep step = Above ? tree.NextLeafPage(page, next) : tree.PriorLeafPage(page, next);
  if (step == TLeafStep::TableChanged) return false;
  Exists = step == TLeafStep::Moved;
  if (Exists) std::memcpy(Found, next->GetKey(Above ? 1 : next->NumberOfKeys()), keySize);
  return true;
}

// Where a counting seek (Mode) for Key finds its place on an index with key
// statistics, inside the caller's read lock; none when the table changed.
// A place found at a steady state is kept for the table's next counts at
// that state: the open end of a one-sided range is the same at every run.
std::optional<TKeptRecordSets::TBoundPlace> BoundPlace(TKeyRangeIndex& Index, const uint8_t* Key,
                                                       TKeySearch Mode) {
  TReadCursor& cursor = Index.Cursor();
  // A change the lock found leaves the cursor's copy of the index behind
  // the files: it catches up before the next try.
  if (cursor.ProveTableState() == TCursorCore::TTableStateProof::tpChangeFound) return std::nullopt;
  const int32_t length = Index.Description().KeyFieldsSize();
  const std::vector<uint8_t> name = TKeptRecordSets::BoundPlaceName(
      Index.Slot(), Mode == TKeySearch::LastNotAbove,
      std::span<const uint8_t>(Key, static_cast<std::size_t>(length)));
  TKeptRecordSets& kept = cursor.Table().KeptRecordSets();
  const TCursorCore::TSteadyState before = cursor.SteadyState();
  if (std::optional<TKeptRecordSets::TBoundPlace> place = kept.FindBoundPlace(before.State, name))
    return place;
  TLeafPosition position;
  const TTreeRead read = Index.Tree().SeekLeaf(Key, length, Mode, position);
  if (read == TTreeRead::TableChanged) return std::nullopt;
  const TKeptRecordSets::TBoundPlace place{read == TTreeRead::Positioned, position.Compare,
                                           position.SequenceNumber};
  if (cursor.SteadyState() == before) kept.KeepBoundPlace(before.State, name, place);
  return place;
}

}  // namespace

namespace {

// FindNeighbourKey inside the caller's read lock: false when the table
// changed; Exists tells whether there is such a key.
bool SeekNeighbourKey(TKeyRangeIndex& Index, const uint8_t* Key, int32_t Length, bool Above,
                      uint8_t* Found, bool& Exists) {
  Exists = false;
  TLeafPosition position;
  const TTreeRead read = Index.Tree().SeekLeaf(
      Key, Length, Above ? TKeySearch::LastNotAbove : TKeySearch::FirstNotBelow, position);
  if (read == TTreeRead::TableChanged) return false;
  if (read == TTreeRead::EmptyIndex) return true;
  // With no entry on the key's side of Mode, the position is already the
  // nearest entry beyond the key.
  if (Above ? position.Compare > 0 : position.Compare < 0) {
    std::memcpy(Found, position.Page->GetKey(position.KeyCounter), Index.Description().FKeySize);
    Exists = true;
    return true;
  }
  return CopyNeighbourEntry(Index, position, Above, Found, Exists);
}

// Sets the record number of every key from LowKey to HighKey inclusive,
// inside the caller's read lock, adding the entries walked to Walked; false
// when the table changed.
bool AddKeyRangeToBitmap(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey,
                         TDataBitmap& Bitmap, int64_t& Walked) {
  TLeafPosition low;
  const TTreeRead read = Index.Tree().SeekLeaf(LowKey, Index.Description().KeyFieldsSize(),
                                               TKeySearch::FirstNotBelow, low);
  if (read == TTreeRead::TableChanged) return false;
  if (read == TTreeRead::EmptyIndex || low.Compare < 0) return true;
  bool changed = false;
  return AddLeafRangeToBitmap(Index, low, Bitmap, changed, HighKey, Walked);
}

// Merges into Bitmap the records that Fill finds (it adds them to a clear
// bitmap sized to the table's record slots inside the read lock, counting
// the entries it walks, and returns false when the table changed), or the
// set kept under KeptName at the state the cursor proves; a filled set is
// kept there.
template <typename TFill>
void FillKeptSet(TKeyRangeIndex& Index, const std::vector<uint8_t>& KeptName, TDataBitmap& Bitmap,
                 TScanMerge Merge, TFill Fill) {
  TReadCursor& cursor = Index.Cursor();
  // A cut fills a set of its own; a take fills the bitmap itself.
  TDataBitmap filled;
  TDataBitmap& records = Merge == TScanMerge::Take ? Bitmap : filled;
  WalkUnderReadLock(Index, [&] {
    // A change the lock found leaves the cursor's copy of the index behind
    // the files: it catches up before the next try.
    if (cursor.ProveTableState() == TCursorCore::TTableStateProof::tpChangeFound) return false;
    TKeptRecordSets& kept = cursor.Table().KeptRecordSets();
    const TCursorCore::TSteadyState before = cursor.SteadyState();
    if (const TDataBitmap* found = kept.Find(before.State, KeptName)) {
      MergeScannedRecords(Bitmap, *found, Merge);
      return true;
    }
    // A try cut short leaves bits of the old index: each starts from a
    // clear bitmap sized to the table as it is now.
    records.SetBitCount(cursor.PhysicalRecordsUsed());
    records.ClearBits();
    int64_t walked = 0;
    if (!Fill(records, walked)) return false;
    // Kept only as the records of one state: a walk that read pages of a
    // later one, or during which another process wrote, is not. Keeping
    // copies the bitmap, one word per 64 records of the table, and an entry
    // walked costs about what eight words copied do: a narrow range is
    // walked again sooner than it is copied now and on every reuse.
    const bool worthKeeping = walked * kBitsCopiedPerEntryWalked >= records.BitCount();
    if (worthKeeping && cursor.SteadyState() == before) kept.Keep(before.State, KeptName, records);
    if (Merge != TScanMerge::Take) MergeScannedRecords(Bitmap, records, Merge);
    return true;
  });
}

std::span<const uint8_t> KeyFields(const TKeyRangeIndex& Index, const uint8_t* Key) {
  return {Key, static_cast<std::size_t>(Index.Description().KeyFieldsSize())};
}

}  // namespace

void MergeScannedRecords(TDataBitmap& Bitmap, const TDataBitmap& Records, TScanMerge Merge) {
  switch (Merge) {
    case TScanMerge::Take:
      Bitmap.Assign(Records);
      return;
    case TScanMerge::Keep:
      Bitmap.AndBits(Records);
      return;
    case TScanMerge::Drop:
      Bitmap.AndNotBits(Records);
      return;
  }
}

bool FindNeighbourKey(TKeyRangeIndex& Index, const uint8_t* Key, int32_t Length, bool Above,
                      uint8_t* Found) {
  bool exists = false;
  WalkUnderReadLock(Index,
                    [&] { return SeekNeighbourKey(Index, Key, Length, Above, Found, exists); });
  return exists;
}

int32_t CountKeysInRange(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey) {
  const TIndexKeyDescription& index = Index.Description();
  const int32_t length = index.KeyFieldsSize();
  if (index.CompareKeys(LowKey, HighKey, length) > 0) return 0;
  int32_t count = 0;
  WalkUnderReadLock(Index, [&] {
    count = 0;
    TIndexTree& tree = Index.Tree();
    // Without key statistics the keys have no ranks: they are counted one
    // by one along the leaves.
    if (index.FNoKeyStatistics) {
      TLeafPosition low;
      const TTreeRead lowRead = tree.SeekLeaf(LowKey, length, TKeySearch::FirstNotBelow, low);
      if (lowRead == TTreeRead::TableChanged) return false;
      if (lowRead == TTreeRead::EmptyIndex || low.Compare < 0) return true;
      return tree.CountLeafKeys(low, HighKey, length, std::numeric_limits<int32_t>::max(), count);
    }
    std::optional<TKeptRecordSets::TBoundPlace> low =
        BoundPlace(Index, LowKey, TKeySearch::FirstNotBelow);
    if (!low) return false;
    // No key at or above the low key: nothing in range.
    if (!low->OnEntry || low->Compare < 0) return true;
    std::optional<TKeptRecordSets::TBoundPlace> high =
        BoundPlace(Index, HighKey, TKeySearch::LastNotAbove);
    if (!high) return false;
    if (high->OnEntry && high->Compare <= 0)
      count = std::max(0, high->SequenceNumber - low->SequenceNumber + 1);
    return true;
  });
  return count;
}

void ScanKeyRange(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey,
                  TDataBitmap& Bitmap, TScanMerge Merge) {
  TReadCursor& cursor = Index.Cursor();
  const TIndexKeyDescription& index = Index.Description();
  const int32_t length = index.KeyFieldsSize();
  if (index.CompareKeys(LowKey, HighKey, length) > 0) {
    // No key in range: nothing to take, every record cut, none dropped.
    if (Merge == TScanMerge::Take) Bitmap.SetBitCount(cursor.PhysicalRecordsUsed());
    if (Merge != TScanMerge::Drop) Bitmap.ClearBits();
    return;
  }
  FillKeptSet(Index,
              TKeptRecordSets::RangeScanName(Index.Slot(), KeyFields(Index, LowKey),
                                             KeyFields(Index, HighKey)),
              Bitmap, Merge, [&](TDataBitmap& Records, int64_t& Walked) {
                return AddKeyRangeToBitmap(Index, LowKey, HighKey, Records, Walked);
              });
}

void ScanOutsideKeyRange(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey,
                         TDataBitmap& Bitmap, TScanMerge Merge) {
  const int32_t length = Index.Description().KeyFieldsSize();
  FillKeptSet(Index,
              TKeptRecordSets::OutsideRangeName(Index.Slot(), KeyFields(Index, LowKey),
                                                KeyFields(Index, HighKey)),
              Bitmap, Merge, [&](TDataBitmap& Records, int64_t& Walked) {
                // From the index's lowest key to the last below LowKey, and
                // from the first above HighKey to its highest.
                for (const bool above : {false, true}) {
                  std::array<uint8_t, kKeyBufferSize> neighbour{};
                  std::array<uint8_t, kKeyBufferSize> end{};
                  bool exists = false;
                  if (!SeekNeighbourKey(Index, above ? HighKey : LowKey, length, above,
                                        neighbour.data(), exists))
                    return false;
                  if (!exists) continue;
                  if (above)
                    SetHighestKey(Index, end.data());
                  else
                    SetLowestKey(Index, end.data());
                  const uint8_t* low = above ? neighbour.data() : end.data();
                  const uint8_t* high = above ? end.data() : neighbour.data();
                  if (!AddKeyRangeToBitmap(Index, low, high, Records, Walked)) return false;
                }
                return true;
              });
}

bool AddLeafRangeToBitmap(TKeyRangeIndex& Index, TLeafPosition& Position, TDataBitmap& Bitmap,
                          bool& Changed, const uint8_t* EndKey, int64_t& Walked) {
  Changed = false;
  const TIndexKeyDescription& index = Index.Description();
  TIndexTree& tree = Index.Tree();
  const int32_t length = index.KeyFieldsSize();
  // A chain longer than the file's pages loops.
  for (int32_t pages = 0; pages <= Index.Cursor().Table().PhysicalPagesUsed(); ++pages) {
    const TPage& page = *Position.Page;
    const int32_t last = tree.FindLastNotAbove(page, EndKey, length);
    if (index.CompareKeys(page.GetKey(last), EndKey, length) > 0) return true;
    for (int32_t entry = Position.KeyCounter; entry <= last; ++entry)
      Bitmap.SetBit(page.GetRecordNumber(entry));
    Walked += std::max(0, last - Position.KeyCounter + 1);
    if (last < page.NumberOfKeys()) return true;
    TPageHold next;
    const TLeafStep step = tree.NextLeafPage(page, next);
    Changed = step == TLeafStep::TableChanged;
    if (step != TLeafStep::Moved) return !Changed;
    Position.Page = std::move(next);
    Position.KeyCounter = 1;
  }
  Index.Cursor().RaiseCursorError(KOLVEX_INDEXCORRUPT);
}

}  // namespace kolvex
