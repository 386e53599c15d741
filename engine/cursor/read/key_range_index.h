// TKeyRangeIndex: one index slot of a cursor's table as the range routines
// (key_range.h) walk it: the slot's key description, a tree over it, and
// the cursor whose read lock, change detection, character map and record
// slots the walks use.
//
// A walk through this view leaves the cursor's selection, tree and position
// alone: a filter or a rating walks whichever index answers a condition
// while the user's cursor stays on the index and the record it was on.
//
// Lifetime: the view owns a copy of the slot's description and a tree that
// refers to that copy, so nothing the cursor does meanwhile (another
// selection, change detection dropping its held descriptions) leaves the
// view dangling. The description's key field definitions belong to the open
// table: a view serves within operations on the open cursor and never
// outlives its close. It is neither copied nor moved, since its tree refers
// to its own description.
//
// Errors: the view of a slot whose definition names a field the table lacks
// raises KOLVEX_INDEXCORRUPT, as selecting that slot would.
#pragma once

#include <cstdint>

#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

class TKeyRangeIndex {
 public:
  // Slot Slot of the cursor's open table (0..IndexCount, or the full-text
  // slot kTextIndexPos), whether or not the cursor has it selected: a copy of
  // the description the cursor holds for the slots 0..IndexCount, the
  // full-text slot's loaded from the table.
  TKeyRangeIndex(TReadCursor& Cursor, uint8_t Slot);
  // The cursor's selected index (an index, not physical order): what the
  // cursor's own ranges, finds and locates walk.
  static TKeyRangeIndex SelectedIndexOf(TReadCursor& Cursor);

  TKeyRangeIndex(const TKeyRangeIndex&) = delete;
  TKeyRangeIndex& operator=(const TKeyRangeIndex&) = delete;

  const TIndexKeyDescription& Description() const { return FDescription; }
  TIndexTree& Tree() { return FTree; }
  TReadCursor& Cursor() const { return FCursor; }
  uint8_t Slot() const { return FDescription.FIndexPos; }

 private:
  TKeyRangeIndex(TReadCursor& Cursor, TIndexKeyDescription Description);

  TReadCursor& FCursor;
  TIndexKeyDescription FDescription;
  TIndexTree FTree;  // over FDescription
};

}  // namespace kolvex
