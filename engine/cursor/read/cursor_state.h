// The state of a cursor (TReadCursor), grouped by concern: each type below
// holds what one concern keeps between two operations, so that every access
// names the state it touches (FPosition.FBOF, FFilterState.FFilterBitmap).
// The types hold data only; the cursor's routines keep the invariants each
// one states, under the table's read lock as every reading operation runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/handle_objects.h"
#include "engine/core/database/table_state.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/filter.h"

namespace kolvex {

class TBufferedFile;

// Change detection: the update stamps of the table's data, index and BLOB
// files as last synchronised (the BLOB stamp 0 for a table without BLOB
// fields), and the table's rewinds then (TDataTable::Rewinds). A stamp of
// the table that differs from its copy here means another process changed
// the table, a count of rewinds that differs that this process gave up a
// state the cursor may have read: the cursor re-synchronises, which takes
// the table's stamps again.
struct TUpdateStamps {
  int32_t FLastDataUpdateStamp = 0;
  int32_t FLastIndexUpdateStamp = 0;
  int32_t FLastBlobUpdateStamp = 0;
  uint32_t FLastRewinds = 0;
};

// Position: in index order the entry FCurKeyCounter of the cursor's
// FCurrentPage (its copy of the leaf page of the position), the
// FSequenceNumber-th of the index; in physical order record
// FCurRecordNumber. On an index without key statistics a rank not yet
// counted is 0 until RecordNumber counts it. FBOF: before the first visible
// record, which is current; FEOF: past the last, which is current; both: no
// visible records, counts and position cleared.
struct TCursorPosition {
  // Counted on demand by routines that only read the position.
  mutable int32_t FSequenceNumber = 0;
  int32_t FCurKeyCounter = 0;
  int32_t FCurRecordNumber = 0;
  // The current entry was reached by a walk that found its key inside the
  // range: the record read for it in the same operation, with no change of
  // the table found in between, has that key, so its key needs no check.
  bool FCurrentEntryInRange = false;
  bool FBOF = false;
  bool FEOF = false;
  // The current page's content stamp and its file's ContentChanges when
  // MakeCurrent copied it from the cached leaf: while both hold, the leaf
  // (cached or on disk) still has the current page's content. Stamp 0: none.
  struct TLeafCopy {
    uint64_t Stamp = 0;
    uint64_t FileChanges = 0;
  };
  TLeafCopy FLeafCopy;
  // The current page as SetNoRecords last emptied it for the index of slot
  // Slot: while the page object and its content stamp are the same, nothing
  // was copied into it since, and it is empty still. Stamp 0: none.
  struct TBlankPage {
    const void* Page = nullptr;
    uint64_t Stamp = 0;
    uint8_t Slot = 0;
  };
  TBlankPage FBlankPage;
  // The order changed (SetIndexPos) and the record stood on is yet to be
  // found in the new one: FCurRecordNumber, the image in the current record
  // and FBOF / FEOF name it, the rest of the position is stale. The first
  // reader of the position finds it (SettlePosition, and every operation as
  // it takes the read lock); a routine that sets a new position clears it
  // unread.
  bool FRepositionPending = false;
};

// Range: sequence numbers of its first and last entry, and its begin and end
// keys (kKeyBufferSize bytes, zeroed past the key), inclusive and compared
// over the key fields, so that a non-unique index's range ignores RecordIDs.
// The sequence numbers are 1 and the table's record count without a range,
// with filters or in physical order, and 0 and 0 for an empty range. The
// range takes part in positioning and bitmaps only in index order.
struct TCursorRange {
  int32_t FBeginSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
  std::array<uint8_t, kKeyBufferSize> FBeginBuffer{};
  std::array<uint8_t, kKeyBufferSize> FEndBuffer{};
  // Bytes of each key buffer from its start that may be other than zero:
  // a new key clears only what an older, longer one left past it.
  int32_t FBeginBytes = 0;
  int32_t FEndBytes = 0;
  bool FRangeInEffect = false;
  // What a walk learnt of the last leaf it checked against the range: on
  // the leaf of File with content stamp Stamp (0: none), for each side, the
  // entries inside it once known (Known: from Edge on for the begin key, up
  // to Edge for the end key), else the keys compared against it so far, so
  // that a step along the leaf compares no key. Cleared with every change
  // of the range keys; a change of the leaf changes its stamp.
  struct TLeafSide {
    bool Known = false;
    int32_t Edge = 0;
    int32_t Compares = 0;
  };
  struct TLeafSides {
    const TBufferedFile* File = nullptr;
    uint64_t Stamp = 0;
    TLeafSide Begin;
    TLeafSide End;
  };
  TLeafSides FLeafSides;
  // The range's first and last entries where the walk that ranked them
  // found them (Page 0: not known), for slot Slot with the table in State:
  // while both still hold, positioning at an end of the range starts there
  // instead of descending again. Stamp is the content stamp of the entry's
  // leaf as ranked (0: none): a leaf with that stamp holds the same keys,
  // so the entry is the edge of the range's side on it (FLeafSides). Cleared
  // with every ranking and every change of the range keys.
  struct TEndEntry {
    int32_t Page = 0;
    int32_t KeyCounter = 0;
    int32_t SequenceNumber = 0;
    uint64_t Stamp = 0;
  };
  struct TEndEntries {
    TTableState State;
    int32_t Slot = -1;
    TEndEntry First;
    TEndEntry Last;
  };
  TEndEntries FEndEntries;
};

// Filters: the cursor's filter list and what it combines to. They are in
// effect with any active filter, and always in physical order. The combined
// bitmap holds the records in the range that pass every active filter (in
// physical order without any, the live records); while filters are in
// effect a position stands only on a record in it.
struct TCursorFilters {
  // Handles 1..MaxFilters.
  explicit TCursorFilters(int32_t MaxFilters) : FFilterHandles{MaxFilters, false} {}

  // The handles of the filters, which the list owns; declared first, so that
  // it outlives the filters that leave it as they are freed.
  THandleObjects FFilterHandles;
  // In evaluation order.
  std::vector<std::unique_ptr<TFilter>> FFilters;
  // Seconds the last activation took to build its bitmaps.
  double FFilterExecutionTime = 0;
  // Filters: in effect; the records (by physical number) that pass them and
  // those in the range, and the number of records in the range that pass
  // them; the sorted keys of the passing records in the order of slot
  // FFilterKeyIndexPos, and the position in that list.
  bool FFiltersInEffect = false;
  TDataBitmap FFilterBitmap;
  TDataBitmap FRangeBitmap;
  int32_t FFilterRecordCount = 0;
  std::vector<std::vector<uint8_t>> FFilterKeys;
  int32_t FFilterKeyIndexPos = 0;
  int32_t FFilterKeyPos = 0;
  // The key list may be built for slot FFilterKeyIndexPos and is not yet:
  // it waits until the filtered walks since the last rebuild have passed
  // FFilterWalkedEntries entries enough to pay for it.
  bool FFilterKeysPending = false;
  int64_t FFilterWalkedEntries = 0;
  // The entry at FFilterKeyPos left the key list (DeleteFilterKey): its
  // successor stands there now.
  bool FFilterKeyRemovedAtPos = false;
  // Every record that passes the filters has its key in slot
  // FFilterKeyBoundIndexPos between these two keys (inclusive, over the key
  // fields), when bounded: filtered walks in that slot start at one and
  // stop past the other instead of crossing the whole index.
  bool FFilterKeyBounded = false;
  int32_t FFilterKeyBoundIndexPos = 0;
  std::array<uint8_t, kKeyBufferSize> FFilterLowKey{};
  std::array<uint8_t, kKeyBufferSize> FFilterHighKey{};
};

// BLOB handles: the BLOB values open on the cursor, each under a handle
// 1..MaxOpenBlobs whose negation stands in its field's image while it is
// open. A value is freed when its last use is given back; the cursor frees
// every open value as it closes.
struct TCursorBlobHandles {
  explicit TCursorBlobHandles(int32_t MaxOpenBlobs) : FBlobBuffers{MaxOpenBlobs, false} {}

  // The open values, owned by the table.
  THandleObjects FBlobBuffers;
};

// The full-text index's word parameters as this cursor uses them: loaded
// once per cursor from slot 31's parameter chain (or the engine's defaults
// without one) on first use, and, once SetTextIndexParams changed them,
// written back when the cursor closes. Dirty parameters are loaded ones.
struct TTextIndexParams {
  // The parameters: loaded, changed since.
  TLocaleStringList FTextStopWords;
  TCharSet FTextSpaceChars;
  TCharSet FTextIncludeChars;
  bool FTextParamsRead = false;
  bool FTextParamsDirty = false;
};

}  // namespace kolvex
