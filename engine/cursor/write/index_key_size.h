// The size of an index's keys from its key fields, shared by every place
// that completes a definition (adding an index, validating a table's
// definitions, choosing a page size), so that they cannot disagree.
//
// A key entry costs its flag byte and its sortable image: 5 bytes for the
// hidden RecordID, 17 for the hidden RecordHash, else GetFieldKeySize + 1. A
// non-unique index appends the record's 4-byte RecordID to every key.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"

namespace kolvex {

// The definition of the data field a key entry names; raises for an entry
// the caller refuses. Never called for the hidden fields.
using TKeyFieldLookup = std::function<const TFieldDefinition&(uint16_t Entry)>;

// Walks the key entries up to the first 0 entry or entry 128 and sets
// KeyFieldCount and KeySize (the RecordID of a non-unique index included).
// Returns the bytes of the key fields alone, which the limits apply to; it
// may pass what KeySize can hold, so check it with KeyFieldsSizeFits before
// trusting KeySize.
int32_t SetKeySize(TIndexDefinition& Definition, const TKeyFieldLookup& KeyField);

// Whether key fields of FieldsSize bytes make a valid key: 1..kMaxKeySize,
// and at most a third of a page's entry room (IndexPageBufferSize: the page
// size less its header), so that a page holds at least three keys.
bool KeyFieldsSizeFits(int32_t FieldsSize, int32_t IndexPageBufferSize);

}  // namespace kolvex
