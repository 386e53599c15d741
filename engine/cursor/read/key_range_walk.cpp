// Counting the keys of a range and collecting their record numbers, on the
// cursor's selected index.
#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/cursor/read/key_range.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

namespace {

// Descents that keep finding the index changed give up after this many
// tries, as the cursor's own positioning does.
constexpr int32_t kMaxRangeRestarts = 10000;

// Runs Walk, which returns false when the index changed under it, until it
// completes: between the read lock (or change detection) and its release,
// re-synchronising before each new try.
template <typename TWalk>
void WalkUnderReadLock(TReadCursor& Cursor, TWalk Walk) {
  Cursor.ReadLockOrDetectChanges();
  try {
    for (int32_t restarts = 0; !Walk(); ++restarts) {
      if (restarts >= kMaxRangeRestarts) Cursor.IndexTree()->RaiseCorruptError();
      Cursor.CheckForChanges();
    }
  } catch (...) {
    Cursor.ReadUnlockTable();
    throw;
  }
  Cursor.ReadUnlockTable();
}

// Copies the key of the entry next to Position (Above: the one after it,
// else the one before it) into Found. Returns false when the table changed;
// Exists tells whether there is such an entry.
bool CopyNeighbourEntry(TReadCursor& Cursor, TLeafPosition& Position, bool Above, uint8_t* Found,
                        bool& Exists) {
  const int32_t keySize = Cursor.IndexDescription().FKeySize;
  const TPage& page = *Position.Page;
  const int32_t neighbour = Position.KeyCounter + (Above ? 1 : -1);
  Exists = true;
  if (neighbour >= 1 && neighbour <= page.NumberOfKeys()) {
    std::memcpy(Found, page.GetKey(neighbour), keySize);
    return true;
  }
  TPageHold next;
  TIndexTree& tree = *Cursor.IndexTree();
  const TLeafStep step = Above ? tree.NextLeafPage(page, next) : tree.PriorLeafPage(page, next);
  if (step == TLeafStep::TableChanged) return false;
  Exists = step == TLeafStep::Moved;
  if (Exists) std::memcpy(Found, next->GetKey(Above ? 1 : next->NumberOfKeys()), keySize);
  return true;
}

}  // namespace

bool FindNeighbourKey(TReadCursor& Cursor, const uint8_t* Key, int32_t Length, bool Above,
                      uint8_t* Found) {
  bool exists = false;
  WalkUnderReadLock(Cursor, [&] {
    exists = false;
    TLeafPosition position;
    const TTreeRead read = Cursor.IndexTree()->SeekLeaf(
        Key, Length, Above ? TKeySearch::LastNotAbove : TKeySearch::FirstNotBelow, position);
    if (read == TTreeRead::TableChanged) return false;
    if (read == TTreeRead::EmptyIndex) return true;
    // With no entry on the key's side of Mode, the position is already the
    // nearest entry beyond the key.
    if (Above ? position.Compare > 0 : position.Compare < 0) {
      std::memcpy(Found, position.Page->GetKey(position.KeyCounter),
                  Cursor.IndexDescription().FKeySize);
      exists = true;
      return true;
    }
    return CopyNeighbourEntry(Cursor, position, Above, Found, exists);
  });
  return exists;
}

int32_t CountKeysInRange(TReadCursor& Cursor, const uint8_t* LowKey, const uint8_t* HighKey) {
  const TIndexKeyDescription& index = Cursor.IndexDescription();
  const int32_t length = index.KeyFieldsSize();
  if (index.CompareKeys(LowKey, HighKey, length) > 0) return 0;
  int32_t count = 0;
  WalkUnderReadLock(Cursor, [&] {
    count = 0;
    TIndexTree& tree = *Cursor.IndexTree();
    TLeafPosition low;
    const TTreeRead lowRead = tree.SeekLeaf(LowKey, length, TKeySearch::FirstNotBelow, low);
    if (lowRead == TTreeRead::TableChanged) return false;
    // No key at or above the low key: nothing in range.
    if (lowRead == TTreeRead::EmptyIndex || low.Compare < 0) return true;
    // Without key statistics the keys have no ranks: they are counted one
    // by one along the leaves.
    if (index.FNoKeyStatistics)
      return tree.CountLeafKeys(low, HighKey, length, std::numeric_limits<int32_t>::max(), count);
    TLeafPosition high;
    const TTreeRead highRead = tree.SeekLeaf(HighKey, length, TKeySearch::LastNotAbove, high);
    if (highRead == TTreeRead::TableChanged) return false;
    if (highRead == TTreeRead::Positioned && high.Compare <= 0)
      count = std::max(0, high.SequenceNumber - low.SequenceNumber + 1);
    return true;
  });
  return count;
}

void ScanKeyRange(TReadCursor& Cursor, const uint8_t* LowKey, const uint8_t* HighKey,
                  TDataBitmap& Bitmap) {
  const TIndexKeyDescription& index = Cursor.IndexDescription();
  const int32_t length = index.KeyFieldsSize();
  Bitmap.SetBitCount(Cursor.PhysicalRecordsUsed());
  Bitmap.ClearBits();
  if (index.CompareKeys(LowKey, HighKey, length) > 0) return;
  WalkUnderReadLock(Cursor, [&] {
    // A try cut short leaves bits of the old index: each starts from a
    // clear bitmap sized to the table as it is now.
    Bitmap.SetBitCount(Cursor.PhysicalRecordsUsed());
    Bitmap.ClearBits();
    TLeafPosition low;
    const TTreeRead read =
        Cursor.IndexTree()->SeekLeaf(LowKey, length, TKeySearch::FirstNotBelow, low);
    if (read == TTreeRead::TableChanged) return false;
    if (read == TTreeRead::EmptyIndex || low.Compare < 0) return true;
    bool changed = false;
    return Cursor.AddLeafRangeToBitmap(low, Bitmap, changed, HighKey);
  });
}

}  // namespace kolvex
