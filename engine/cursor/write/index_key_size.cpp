/*
 * Adds up the bytes of a definition's key entries, stores the entry count and key size in the
 * definition, and returns the fields' total for the caller to hold against the page's entry room.
 */
#include "engine/cursor/write/index_key_size.h"

#include <algorithm>

#include "engine/core/table_file/field_types.h"
#include "engine/cursor/key/index_key_description.h"

namespace kolvex {

namespace {

constexpr int32_t kRecordIDEntrySize = 1 + 4;
constexpr int32_t kRecordHashEntrySize = 1 + 16;

// The largest key a definition that fits can have must fit the cursor's key
// buffers, which every search and bookmark copies keys into.
static_assert(kMaxKeySize + kRecordIDKeySize <= kKeyBufferSize);

}  // namespace

int32_t SetKeySize(TIndexDefinition& Definition, const TKeyFieldLookup& KeyField) {
  int32_t fieldCount = 0;
  int32_t fieldsSize = 0;
  while (fieldCount < kMaxKeyFields && Definition.KeyFields[fieldCount] != 0) {
    const uint16_t entry = Definition.KeyFields[fieldCount];
    if (entry == kRecordIDFieldNum)
      fieldsSize += kRecordIDEntrySize;
    else if (entry == kRecordHashFieldNum)
      fieldsSize += kRecordHashEntrySize;
    else
      fieldsSize += GetFieldKeySize(KeyField(entry)) + 1;
    ++fieldCount;
  }
  // A unique and a non-unique index on the same fields differ in KeySize but return the same
  // total.
  const int32_t keySize = fieldsSize + (Definition.KeyUnique ? 0 : kRecordIDKeySize);
  Definition.KeyFieldCount = static_cast<uint8_t>(fieldCount);
  // Capped, not wrapped: 70000 would otherwise be stored as 4464 and pass for a real size.
  Definition.KeySize = static_cast<uint16_t>(std::min<int32_t>(keySize, UINT16_MAX));
  return fieldsSize;
}

bool KeyFieldsSizeFits(int32_t FieldsSize, int32_t IndexPageBufferSize) {
  // Entry room of 1000 allows 333 bytes, or kMaxKeySize if that is less; a definition without
  // fields sums to 0 and is refused.
  return FieldsSize >= 1 && FieldsSize <= std::min(kMaxKeySize, IndexPageBufferSize / 3);
}

}  // namespace kolvex
