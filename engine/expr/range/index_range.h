// The low and high keys of a range of the cursor's selected index for a
// condition "first key field Operator value"; the padding, stepping and
// walks they rely on are the cursor's (engine/cursor/cursor/key_range.h).
#pragma once

#include <cstdint>

#include "engine/cursor/cursor/data_cursor.h"
#include "engine/cursor/cursor/key_range.h"
#include "engine/expr/token/exp_token_types.h"

namespace kolvex {

// On entry LowKey holds the encoded value (or a NULL key, flag 0) of the
// first key field; on exit LowKey and HighKey bound the keys that satisfy
// "field Operator value". PartialLength > 0 compares that many leading
// characters of a string. KeepNulls keeps NULL keys in the ranges of
// non-string fields that would otherwise exclude them. For eoBETWEEN and
// eoNOTBETWEEN HighKey holds the high bound's encoded value on entry.
// Under a table locale > and < on a text take their excluded bound from the
// index (a descent under the read lock), so the range is exact as of then.
void BuildRangeKeys(TDataCursor& Cursor, TExpOperator Operator, uint8_t FieldType, bool KeepNulls,
                    bool ValueIsNull, uint8_t* HighKey, uint8_t* LowKey, int32_t PartialLength,
                    int32_t FieldKeySize);

// Whether the range BuildRangeKeys gives for a comparison of the first
// PartialLength characters of a text holds candidates rather than exactly
// the matching keys: under a table locale's collation, which orders texts on
// several strengths, the texts sharing a prefix are not contiguous in the
// index ("ABa" < "Abb" < "ABc"). The range of =, >= or <= then holds every
// match (> and < take the range of >= and <=), and the caller confirms each
// candidate by evaluating the comparison.
bool IsCandidateRange(const TIndexKeyDescription& Index, uint8_t FieldType, int32_t PartialLength);

}  // namespace kolvex
