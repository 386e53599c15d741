// Ranges of keys of a cursor's selected index: the padding of a range's
// low and high keys, the stepping of a key to its neighbour in the index's
// order, and the two walks over a range: counting its keys and collecting
// their record numbers.
//
// Keys are key buffers (kKeyBufferSize bytes) laid out as the index's keys
// (engine/cursor/key/index_key_description.h); ranges are inclusive at both
// ends and compare over the key fields, so a non-unique index's RecordID
// never splits a range. A string field's low and high fillers are the first
// and last characters of the table locale's character map; a descending
// field's order is reversed, so its fillers and steps are mirrored.
//
// Every routine works on the cursor's selected index: the cursor is open and
// an index (not physical order) is selected.
//
// Counting and scanning run under the cursor's read lock (or change
// detection) and start their descents over when the index changes under
// them; the lock is given back however they end.
#pragma once

#include <cstdint>

#include "engine/core/base/data_bitmap.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// Complete Key after its first Length bytes with the lowest / highest
// contents the index can hold there.
void PadKeyLow(const TReadCursor& Cursor, uint8_t* Key, int32_t Length);
void PadKeyHigh(const TReadCursor& Cursor, uint8_t* Key, int32_t Length);

// The lowest / highest possible key of the index.
void SetLowestKey(const TReadCursor& Cursor, uint8_t* Key);
void SetHighestKey(const TReadCursor& Cursor, uint8_t* Key);

// Steps Key, whose first Length significant bytes hold the value that
// StartingValue holds, to the next / previous key in the index's order.
// Under a table locale a string keeps stepping while several characters sort
// alike, a bounded number of times.
void IncrementKey(const TReadCursor& Cursor, uint8_t* Key, const uint8_t* StartingValue,
                  int32_t Length, uint8_t FieldType);
void DecrementKey(const TReadCursor& Cursor, uint8_t* Key, const uint8_t* StartingValue,
                  int32_t Length, uint8_t FieldType);

// The first key of the index above Key over Length bytes (Above), or the
// last key below it, copied whole into Found; false when there is none.
// Under a collation with several strengths no byte step reaches a text's
// neighbour ("Ab" sorts below "AB", yet "AbD" above it), so ranges that
// exclude their bound take it from the tree.
bool FindNeighbourKey(TReadCursor& Cursor, const uint8_t* Key, int32_t Length, bool Above,
                      uint8_t* Found);

// The number of keys from LowKey to HighKey inclusive: two descents on an
// index with key statistics, a walk along the leaves without them.
int32_t CountKeysInRange(TReadCursor& Cursor, const uint8_t* LowKey, const uint8_t* HighKey);

// Clears Bitmap (sized to the table's record slots) and sets the record
// number of every key from LowKey to HighKey inclusive.
void ScanKeyRange(TReadCursor& Cursor, const uint8_t* LowKey, const uint8_t* HighKey,
                  TDataBitmap& Bitmap);

}  // namespace kolvex
