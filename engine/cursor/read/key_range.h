// Ranges of keys of one index slot (TKeyRangeIndex, key_range_index.h): the
// padding of a range's low and high keys, the stepping of a key to its
// neighbour in the index's order, and the walks over a range: counting its
// keys and collecting their record numbers.
//
// Keys are key buffers (kKeyBufferSize bytes) laid out as the index's keys
// (engine/cursor/key/index_key_description.h); ranges are inclusive at both
// ends and compare over the key fields, so a non-unique index's RecordID
// never splits a range. A string field's low and high fillers are the first
// and last characters of the table locale's character map; a descending
// field's order is reversed, so its fillers and steps are mirrored.
//
// Every routine works on the index it is given, never on the cursor's
// selection: the cursor keeps its index and its position.
//
// Counting and scanning run under the cursor's read lock (or change
// detection) and start their descents over when the index changes under
// them; the lock is given back however they end.
#pragma once

#include <cstdint>

#include "engine/core/base/data_bitmap.h"
#include "engine/cursor/read/key_range_index.h"
#include "engine/cursor/tree/index_tree.h"

namespace kolvex {

// Complete Key after its first Length bytes with the lowest / highest
// contents the index can hold there.
void PadKeyLow(const TKeyRangeIndex& Index, uint8_t* Key, int32_t Length);
void PadKeyHigh(const TKeyRangeIndex& Index, uint8_t* Key, int32_t Length);
// The same on the cursor's selected index (an index, not physical order),
// without a view of it: a seek pads its key before it walks.
void PadSelectedKeyLow(const TReadCursor& Cursor, uint8_t* Key, int32_t Length);
void PadSelectedKeyHigh(const TReadCursor& Cursor, uint8_t* Key, int32_t Length);

// The lowest / highest possible key of the index.
void SetLowestKey(const TKeyRangeIndex& Index, uint8_t* Key);
void SetHighestKey(const TKeyRangeIndex& Index, uint8_t* Key);

// Steps Key, whose first Length significant bytes hold the value that
// StartingValue holds, to the next / previous key in the index's order.
// Under a table locale a string keeps stepping while several characters sort
// alike, a bounded number of times.
void IncrementKey(const TKeyRangeIndex& Index, uint8_t* Key, const uint8_t* StartingValue,
                  int32_t Length, uint8_t FieldType);
void DecrementKey(const TKeyRangeIndex& Index, uint8_t* Key, const uint8_t* StartingValue,
                  int32_t Length, uint8_t FieldType);

// The first key of the index above Key over Length bytes (Above), or the
// last key below it, copied whole into Found; false when there is none.
// Under a collation with several strengths no byte step reaches a text's
// neighbour ("Ab" sorts below "AB", yet "AbD" above it), so ranges that
// exclude their bound take it from the tree.
bool FindNeighbourKey(TKeyRangeIndex& Index, const uint8_t* Key, int32_t Length, bool Above,
                      uint8_t* Found);

// The number of keys from LowKey to HighKey inclusive: two descents on an
// index with key statistics, a walk along the leaves without them. A
// bound's place found at a steady state of the table is kept with the
// table's record sets (kept_record_sets.h), so the open end of a one-sided
// range is found once while the table stays as it is.
int32_t CountKeysInRange(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey);

// What the records a scan finds do to the bitmap it is given: they become
// its contents, sized to the table's record slots (Take), or they cut it,
// its size kept, to its records among them (Keep) or not among them (Drop).
// A cut takes a kept set without copying it.
enum class TScanMerge : uint8_t { Take, Keep, Drop };
// Bitmap merged with Records as a scan's records are.
void MergeScannedRecords(TDataBitmap& Bitmap, const TDataBitmap& Records, TScanMerge Merge);

// The records of every key from LowKey to HighKey inclusive, merged into
// Bitmap.
void ScanKeyRange(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey,
                  TDataBitmap& Bitmap, TScanMerge Merge = TScanMerge::Take);
// The records of every key below LowKey or above HighKey (LowKey not above
// HighKey), merged into Bitmap: the records outside the range, fewer to
// walk than the range's own when most keys lie in it. Kept with the
// table's record sets as ScanKeyRange's are.
void ScanOutsideKeyRange(TKeyRangeIndex& Index, const uint8_t* LowKey, const uint8_t* HighKey,
                         TDataBitmap& Bitmap, TScanMerge Merge = TScanMerge::Take);

// Sets the bit of each entry's record number from Position (an entry of
// Index's tree) on, along the leaf chain, while the key is not above EndKey
// over the key fields; inside the caller's read lock, adding the entries
// walked to Walked. False with Changed set when the table changed.
bool AddLeafRangeToBitmap(TKeyRangeIndex& Index, TLeafPosition& Position, TDataBitmap& Bitmap,
                          bool& Changed, const uint8_t* EndKey, int64_t& Walked);

}  // namespace kolvex
