/*
 * Turns an index definition into a description that can build the key of a record and put two keys
 * in order. LoadIndexDescription has to run first: it checks the definition and resolves the key
 * fields to the pointers that the other methods follow unchecked. GetKeyValues, CompareKeysByField
 * and BytewiseOrderedLength walk the fields in the same steps, a flag byte plus GetFieldKeySize
 * bytes, so a change of the key layout has to reach all three. The length cached at load decides
 * which way CompareKeys takes.
 */
#include "engine/cursor/key/index_key_description.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

namespace {

// The three parts of a full-text key.
constexpr int32_t kTextKeyPrefixSize = 3;
constexpr int32_t kTextKeySuffixAt = kTextKeyPrefixSize + kTextKeyWordSize;
constexpr int32_t kTextKeySuffixSize = 4;
static_assert(kTextKeySuffixAt + kTextKeySuffixSize == kTextIndexKeySize);

// A key field's physical number as the data file looks it up: the hidden
// fields' 65535 and 65534 are -1 and -2.
int32_t PhysicalFieldNumber(uint16_t KeyField) {
  return static_cast<int16_t>(KeyField);
}

}  // namespace

// Starts from a blank description, so nothing of an earlier index stays behind when the slot
// selects none or an error is raised half way.
void TIndexKeyDescription::LoadIndexDescription(TDataTable& Table, uint8_t IndexPos) {
  *this = TIndexKeyDescription{};
  FIndexPos = IndexPos;
  FLocaleID = Table.LocaleID();
  if (!IsIndexSelected()) return;

  const TIndexDefinition& definition = Table.GetIndexDefinition(IndexPos);
  // Copied ahead of the checks, because the corruption error names the index.
  FIndexName = definition.IndexName;
  FKeySize = definition.KeySize;
  FKeyFieldCount = definition.KeyFieldCount;
  FKeyFields = definition.KeyFields;
  FKeyCompressionType = definition.KeyCompressionType;
  FKeyDescending = definition.KeyDescending;
  FKeyUnique = definition.KeyUnique;
  FKeyCaseInsensitive = definition.KeyCaseInsensitive;
  FKeyDescendingFields = definition.KeyDescendingFields;
  FNoKeyStatistics = definition.NoKeyStatistics;

  // A field count past the key's room or a key field the table lacks: the
  // comparisons and key builds that walk the fields could not be trusted.
  const auto raiseCorrupt = [&] {
    RaiseEngineError(KOLVEX_INDEXCORRUPT, {.DatabaseName = Table.ProperDataDirectoryName(),
                                           .TableName = Table.ProperTableName(),
                                           .IndexName = FIndexName});
  };
  // Has to precede the loop, whose arrays have room for kMaxKeyFields entries.
  if (FKeyFieldCount > kMaxKeyFields) raiseCorrupt();
  for (int32_t i = 0; i < FKeyFieldCount; ++i) {
    const TFieldDefinition* field =
        Table.GetFieldDefinitionByNumber(PhysicalFieldNumber(FKeyFields[i]));
    if (field == nullptr) raiseCorrupt();
    FKeyFieldDefinitions[i] = field;
  }
  // Comes last, as it reads the locale, key size and field definitions set above.
  FBytewiseLength = BytewiseOrderedLength();
}

// Example: a non-unique key on one field with a 4-byte image has the flag at 0, the image at 1 to
// 4 and the RecordID at 5 to 8, so FKeySize is 9.
void TIndexKeyDescription::GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const {
  std::memset(KeyBuffer, 0, FKeySize);
  int32_t position = 0;
  for (int32_t i = 0; i < FKeyFieldCount; ++i) {
    const TFieldDefinition& field = *FKeyFieldDefinitions[i];
    // The hidden fields sit in the record header without a null flag.
    const bool hidden = IsHiddenField(field);
    const uint8_t* value = RecordBuffer + field.Offset + (hidden ? 0 : 1);
    // A stored flag other than 0 becomes exactly 1, so flags compare equal for two values and a
    // null sorts before any value in an ascending field.
    KeyBuffer[position] = hidden || RecordBuffer[field.Offset] != 0 ? 1 : 0;
    EncodeFieldKey(field, value, KeyBuffer + position + 1, FLocaleID, FKeyCaseInsensitive);
    position += GetFieldKeySize(field) + 1;
  }
  if (!FKeyUnique)
    EncodeIntegerKey(GetLittleEndian<int32_t>({RecordBuffer + kRecordIDAt, 4}, 0),
                     KeyBuffer + position);
}

int TIndexKeyDescription::CompareKeysByField(const uint8_t* Key1, const uint8_t* Key2,
                                             int32_t Length) const {
  if (Key1 == nullptr) return 1;

  if (FIndexPos == kTextIndexPos) {
    if (int result = CompareBuffers(Key1, Key2, kTextKeyPrefixSize, false); result != 0)
      return result;
    const int words = CompareLocaleStr(
        FLocaleID, reinterpret_cast<const char*>(Key1 + kTextKeyPrefixSize),
        reinterpret_cast<const char*>(Key2 + kTextKeyPrefixSize), false, kTextKeyWordSize);
    if (words != 0) return words < 0 ? -1 : 1;
    return CompareBuffers(Key1 + kTextKeySuffixAt, Key2 + kTextKeySuffixAt, kTextKeySuffixSize,
                          false);
  }

  int32_t position = 0;
  for (int32_t i = 0; i < FKeyFieldCount && position < Length; ++i) {
    const TFieldDefinition& field = *FKeyFieldDefinitions[i];
    const bool descending = FKeyDescendingFields[i];
    // Length may end inside a field: with 11 bytes and a 20-byte string first, the flag and 10
    // text bytes are compared.
    const int32_t count = std::min(GetFieldKeySize(field) + 1, Length - position);
    int result = 0;
    if (FLocaleID == 0 || field.DataType != kDataTypeString) {
      result = CompareBuffers(Key1 + position, Key2 + position, count, descending);
    } else {
      // The flag is binary and stays out of the collation; it alone decides between a null and a
      // value.
      result = CompareBuffers(Key1 + position, Key2 + position, 1, descending);
      if (result == 0 && count > 1) {
        const int texts =
            CompareLocaleStr(FLocaleID, reinterpret_cast<const char*>(Key1 + position + 1),
                             reinterpret_cast<const char*>(Key2 + position + 1), false, count - 1);
        // Descending swaps the sign: texts of -1 gives true != true, hence 1.
        result = texts == 0 ? 0 : ((texts < 0) != descending ? -1 : 1);
      }
    }
    if (result != 0) return result;
    position += count;
  }
  // The RecordID of a non-unique key orders equal field values by age.
  if (position < Length)
    return CompareBuffers(Key1 + position, Key2 + position, Length - position, false);
  return 0;
}

// Example: an ascending field with a 4-byte image followed by a descending one gives 5. Strings
// stop the count only under a locale other than 0.
int32_t TIndexKeyDescription::BytewiseOrderedLength() const {
  if (FIndexPos == kTextIndexPos) return 0;
  int32_t position = 0;
  for (int32_t i = 0; i < FKeyFieldCount && position < FKeySize; ++i) {
    const TFieldDefinition& field = *FKeyFieldDefinitions[i];
    if (FKeyDescendingFields[i] || (FLocaleID != 0 && field.DataType == kDataTypeString))
      return position;
    position += GetFieldKeySize(field) + 1;
  }
  // The RecordID of a non-unique key compares ascending too.
  return FKeySize;
}

// Needs a loaded index slot: a cleared description has size 0 and counts as non-unique.
int32_t TIndexKeyDescription::KeyFieldsSize() const {
  return FKeyUnique ? FKeySize : FKeySize - kRecordIDKeySize;
}

}  // namespace kolvex
