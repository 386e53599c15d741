// The low and high keys of a range of an index (TKeyRangeIndex) for a
// condition "first key field Operator value"; the padding, stepping and
// walks they rely on are the cursor layer's (engine/cursor/read/key_range.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/key_range_index.h"
#include "engine/expr/token/exp_token.h"
#include "engine/expr/token/exp_token_types.h"

namespace kolvex {

// On entry LowKey holds the encoded value (or a NULL key, flag 0) of Index's
// first key field; on exit LowKey and HighKey bound the keys that satisfy
// "field Operator value". PartialLength > 0 compares that many leading
// characters of a string. KeepNulls keeps NULL keys in the ranges of
// non-string fields that would otherwise exclude them. For eoBETWEEN and
// eoNOTBETWEEN HighKey holds the high bound's encoded value on entry.
// Under a table locale > and < on a text take their excluded bound from the
// index (a descent under the read lock), so the range is exact as of then.
void BuildRangeKeys(TKeyRangeIndex& Index, TExpOperator Operator, uint8_t FieldType, bool KeepNulls,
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

// The first key field of Index, the column a range is built for: the
// caller selected an index that leads with it.
const TFieldDefinition& FirstKeyFieldDefinition(const TIndexKeyDescription& Index);

// The low key of a range for "Field Operator Constant", Field being the
// index's first key field: Constant's value converted to the field's type
// and encoded as the key field (under the index's locale and case flag)
// after the flag byte 1; a null Constant or a NULL value gives the NULL key
// (flag 0). kKeyBufferSize bytes.
std::vector<uint8_t> EncodeValueKey(const TIndexKeyDescription& Index,
                                    const TFieldDefinition& Field, const TExpToken* Constant);

// The inclusive key range of one word of a full-text search.
struct TKeyRange {
  std::vector<uint8_t> Low;
  std::vector<uint8_t> High;
};

// The ranges of the full-text index TextIndex (slot kTextIndexPos) that
// answer a search for the words of Text (Size bytes) in field FieldNum named
// FieldName: one per search word, split with the word parameters of
// TextIndex's cursor; a word ending in "*" covers every word it starts, any other
// only itself; a stop word without "*" is left out, as the search of one
// value leaves it out. A record matches when each range holds one of its
// keys. Empty when no word is left, or when a "*" word starts a stop word
// (the index holds no keys of stop words, which such a word matches in a
// value): such a search is no index search.
std::vector<TKeyRange> BuildTextSearchRanges(const TKeyRangeIndex& TextIndex, uint16_t FieldNum,
                                             const std::string& FieldName, const char* Text,
                                             int32_t Size);

}  // namespace kolvex
