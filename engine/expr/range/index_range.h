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
void BuildRangeKeys(const TDataCursor& Cursor, TExpOperator Operator, uint8_t FieldType,
                    bool KeepNulls, bool ValueIsNull, uint8_t* HighKey, uint8_t* LowKey,
                    int32_t PartialLength, int32_t FieldKeySize);

}  // namespace kolvex
