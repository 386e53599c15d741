// The views of an index slot that the range routines walk.
#include "engine/cursor/read/key_range_index.h"

#include <utility>
#include <vector>

namespace kolvex {

namespace {

// The description of Slot: the cursor's held copy for the slots it keys
// (0..IndexCount), else loaded from the table's definition.
TIndexKeyDescription SlotDescription(TReadCursor& Cursor, uint8_t Slot) {
  const std::vector<TIndexKeyDescription>& held = Cursor.IndexDescriptions();
  if (Slot < held.size()) return held[Slot];
  TIndexKeyDescription description;
  description.LoadIndexDescription(Cursor.Table(), Slot);
  return description;
}

}  // namespace

TKeyRangeIndex::TKeyRangeIndex(TReadCursor& Cursor, uint8_t Slot)
    : TKeyRangeIndex(Cursor, SlotDescription(Cursor, Slot)) {}

TKeyRangeIndex TKeyRangeIndex::SelectedIndexOf(TReadCursor& Cursor) {
  return TKeyRangeIndex(Cursor, Cursor.IndexDescription());
}

TKeyRangeIndex::TKeyRangeIndex(TReadCursor& Cursor, TIndexKeyDescription Description)
    : FCursor(Cursor),
      FDescription(std::move(Description)),
      FTree(Cursor.Table(), FDescription, &Cursor) {}

}  // namespace kolvex
