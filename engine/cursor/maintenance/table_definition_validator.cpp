// Checking a table's whole definition before it is created or restructured,
// normalising it in place, and the comparisons and the key-entry mapping
// that a restructuring uses afterwards.
#include "engine/cursor/maintenance/table_definition_validator.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/table_file/index_page.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/write/index_key_size.h"

namespace kolvex {

namespace {

using TFieldList = std::span<TFieldDefinition* const>;
using TIndexSlots = std::span<TIndexDefinition* const, kIndexSlotCount>;

// Applies to the password after trimming, so blanks at its ends do not count.
constexpr std::size_t kMaxPasswordLength = 128;
constexpr uint16_t kMaxStringLength = 512;
constexpr uint16_t kMaxWideStringLength = 256;
constexpr uint8_t kMaxCompressionLevel = 9;

// Largest key, RecordID of a non-unique index included, that each page size
// suits.
constexpr int32_t kSmallPageKeySize = 256;
constexpr int32_t kMediumPageKeySize = 512;

// A field or index name as it is stored: without blanks at either end, cut
// to its room.
std::string StoredName(std::string_view Name, std::size_t Room) {
  // Trimming first keeps leading blanks from using up the room: with a room of 5, "  Orders" is
  // stored as "Order".
  return CutName(TrimStr(Name), Room);
}

// The empty test comes first because front() on an empty string is undefined.
bool StartsIdentifier(const std::string& Name) {
  return !Name.empty() && IsIdentStartChar(Name.front());
}

// For these types the definition's Length is checked; for the others the validation resets it to
// 0.
bool HasLength(uint8_t DataType) {
  return DataType == kDataTypeString || DataType == kDataTypeBytes || DataType == kDataTypeVarBytes;
}

bool IsHiddenFieldNum(uint16_t FieldNum) {
  return FieldNum == kRecordIDFieldNum || FieldNum == kRecordHashFieldNum;
}

// Returns the first match, or null when no field has the number; callers must handle the null.
TFieldDefinition* FieldOfNumber(TFieldList Fields, uint16_t FieldNum) {
  const auto found = std::find_if(Fields.begin(), Fields.end(), [FieldNum](const auto* Field) {
    return Field->FieldNum == FieldNum;
  });
  return found != Fields.end() ? *found : nullptr;
}

// Leading non-zero key entries, at most kMaxKeyFields.
int32_t LeadingKeyEntries(const TIndexDefinition& Definition) {
  // {3, 5, 0, ...} gives 2. A list without a 0 gives the full length of the array, since the
  // search then ends at its end.
  const auto end = std::find(Definition.KeyFields.begin(), Definition.KeyFields.end(), 0);
  return static_cast<int32_t>(end - Definition.KeyFields.begin());
}

// Whether a 0 entry is followed by a non-zero one: a key list with a gap.
bool HasKeyGap(const TIndexDefinition& Definition) {
  const int32_t next = LeadingKeyEntries(Definition) + 1;
  // The bound keeps a full list, or one whose only 0 is its last entry, from being read past its
  // end.
  return next < kMaxKeyFields && Definition.KeyFields[next] != 0;
}

// Slot 0 unnamed and unique; with no key fields, the automatic index on
// RecordID.
void CompletePrimaryIndex(TIndexDefinition& Primary) {
  // Applies to a primary index with given key fields too: whatever name or uniqueness the caller
  // set is replaced.
  Primary.IndexName.clear();
  Primary.KeyUnique = true;
  // With given key fields the remaining settings stay the caller's, and the key size is worked out
  // later by SetKeySize.
  if (Primary.KeyFields[0] != 0) return;
  Primary.KeyDescending = false;
  Primary.KeyCaseInsensitive = false;
  Primary.KeyFieldCount = 1;
  Primary.KeyFields.fill(0);
  Primary.KeyFields[0] = kRecordIDFieldNum;
  // One flag byte for the entry and then the RecordID itself.
  Primary.KeySize = 1 + kRecordIDKeySize;
  Primary.KeyDescendingFields.fill(false);
  Primary.KeyCompressionType = kCompressionNone;
  Primary.NoKeyStatistics = false;
}

}  // namespace

// Goes from the table's settings to the fields and then to the indexes; the first failure raises
// and ends the check. Definitions handled before that point may already be normalised, so a caller
// cannot count on them being unchanged after an error.
void TTableDefinitionValidator::ValidateTableDefinition(
    int32_t LocaleID, bool Encrypted, const std::string& Password, int32_t IndexPageSize,
    int32_t BlobBlockSize, int32_t /*LastAutoIncID*/, TFieldList FieldDefinitions,
    uint8_t NumberOfIndexes, TIndexSlots IndexDefinitions, bool AllowExpressionFields) const {
  if (Encrypted) {
    const std::string password = TrimStr(Password);
    // Only the length of the trimmed text is judged; the caller's password is not altered.
    if (password.empty() || password.size() > kMaxPasswordLength)
      FCursor.RaiseCursorError(KOLVEX_INVALIDPASSWORD);
  }
  // Locale 0 is accepted without asking the engine.
  if (LocaleID != 0 && !GetDataEngine().IsValidLocale(LocaleID))
    FCursor.RaiseCursorError(KOLVEX_CANNOTLOADLDDRV);
  if (FieldDefinitions.empty() || FieldDefinitions.size() > kMaxFieldCount)
    FCursor.RaiseCursorError(KOLVEX_FLDLIMIT);
  if (IndexPageSize < kMinIndexPageSize || IndexPageSize > kMaxIndexPageSize ||
      NumberOfIndexes > kMaxSecondaryIndexes)
    FCursor.RaiseCursorError(KOLVEX_INDEXLIMIT);
  if (BlobBlockSize < kMinBlobBlockSize || BlobBlockSize > kMaxBlobBlockSize)
    FCursor.RaiseCursorError(KOLVEX_BLOBLIMIT);
  // The fields must come first: the index check sizes its keys from the data sizes, and judges key
  // fields by the types, that this pass has settled.
  ValidateFieldDefinitions(true, FieldDefinitions, AllowExpressionFields);
  ValidateIndexDefinitions(LocaleID, IndexPageSize, FieldDefinitions, NumberOfIndexes,
                           IndexDefinitions);
}

// Normalises and checks one field after another, in the caller's order. The steps within a field
// build on each other: the length is settled before the data size is derived from it, and the data
// size before the offset moves on.
void TTableDefinitionValidator::ValidateFieldDefinitions(bool AssignOffsets,
                                                         TFieldList FieldDefinitions,
                                                         bool AllowExpressionFields) const {
  // Fields are laid out behind the record header, each taking its DataSize and one byte more. Data
  // sizes 4 and 10 give offsets 0 and 5 from the end of the header, and a third field would start
  // at 16.
  int32_t offset = kRecordHeaderSize;
  for (TFieldDefinition* fieldPtr : FieldDefinitions) {
    TFieldDefinition& field = *fieldPtr;
    field.FieldName = StoredName(field.FieldName, kMaxFieldNameLength);
    const std::string& name = field.FieldName;
    const auto invalid = [&](uint16_t Code) { FCursor.RaiseCursorError(Code, name); };

    // These two names belong to the hidden fields, so no field may take them in any letter case.
    if (!StartsIdentifier(name) || SameTextNoCase(name, "RecordID") ||
        SameTextNoCase(name, "RecordHash"))
      invalid(KOLVEX_INVALIDFIELDNAME);
    // Later fields are not normalised yet, so their names are compared as they will be stored. Two
    // long names that differ only beyond the room therefore collide.
    for (const TFieldDefinition* other : FieldDefinitions)
      if (other != fieldPtr &&
          SameTextNoCase(name, StoredName(other->FieldName, kMaxFieldNameLength)))
        invalid(KOLVEX_INVALIDFIELDNAME);
    // The hidden fields' numbers are exempt from the test for duplicates.
    if (!IsHiddenFieldNum(field.FieldNum))
      for (const TFieldDefinition* other : FieldDefinitions)
        if (other != fieldPtr && other->FieldNum == field.FieldNum) invalid(KOLVEX_INVALIDFLDTYPE);
    if (field.DataType == kDataTypeUnknown) invalid(KOLVEX_INVALIDFLDTYPE);
    if (HasLength(field.DataType)) {
      const uint16_t maxLength =
          field.SubType == kSubTypeWideChar ? kMaxWideStringLength : kMaxStringLength;
      // A length of 0 is refused just like one above the limit, so a string or bytes field has
      // room for at least one unit.
      if (field.Length < 1 || field.Length > maxLength) invalid(KOLVEX_INVALIDFLDTYPE);
    } else {
      field.Length = 0;
    }
    for (const std::string* text : {&field.Default, &field.Minimum, &field.Maximum})
      if (!IsValidFieldValueText(*text, field.DataType)) invalid(KOLVEX_INVALIDVCHKSTRUCT);
    // A level of 0 is accepted for any type; levels 1 to 9 are for BLOB fields only.
    if (field.Compression > 0 &&
        (field.DataType != kDataTypeBlob || field.Compression > kMaxCompressionLevel))
      invalid(KOLVEX_INVALIDFLDTYPE);
    if (field.ExpressionField && !AllowExpressionFields) invalid(KOLVEX_INVALIDFLDTYPE);

    // Cleared before the data decimals are set, so that a leftover value on a field of another
    // type has no effect.
    if (field.DataType != kDataTypeBcd) field.Decimals = 0;
    SetFieldDataSize(field);
    SetFieldDataDecimals(field);
    // An expression field has no place in the stored record: it gets no offset and does not move
    // the following fields.
    if (AssignOffsets && !field.ExpressionField) {
      // A record too long for its table is refused when the table is
      // created; until then the offset only has to be consistent.
      field.Offset = static_cast<uint16_t>(offset);
      offset += field.DataSize + 1;
    }
  }
}

void TTableDefinitionValidator::ValidateIndexDefinitions(int32_t /*LocaleID*/,
                                                         int32_t IndexPageSize,
                                                         TFieldList FieldDefinitions,
                                                         uint8_t NumberOfIndexes,
                                                         TIndexSlots IndexDefinitions) const {
  // Used instead of RaiseCursorError because these errors also name the index.
  const auto raise = [this](uint16_t Code, const std::string& IndexName,
                            const std::string& FieldName) {
    RaiseEngineError(Code, {.DatabaseName = FCursor.ProperDataDirectoryName(),
                            .TableName = FCursor.ProperTableName(),
                            .FieldName = FieldName,
                            .IndexName = IndexName});
  };
  // A key entry's data field, or the error naming the entry.
  const auto keyField = [&](uint16_t Entry, const std::string& IndexName) -> TFieldDefinition& {
    // The reference returned below relies on raise not coming back: after it, field cannot be
    // null.
    TFieldDefinition* field = FieldOfNumber(FieldDefinitions, Entry);
    if (field == nullptr) raise(KOLVEX_INVALIDIDXDESC, IndexName, std::to_string(Entry));
    return *field;
  };
  const auto checkNoGap = [&](const TIndexDefinition& Definition, const std::string& IndexName) {
    if (HasKeyGap(Definition)) raise(KOLVEX_INVALIDIDXDESC, IndexName, "0");
  };

  // Keeps the walk within the secondary slots even if the count given is too large.
  const int32_t secondaryEnd = std::min<int32_t>(NumberOfIndexes, kMaxSecondaryIndexes);
  for (int32_t slot = 0; slot <= secondaryEnd; ++slot) {
    TIndexDefinition& index = *IndexDefinitions[slot];
    if (slot == kPrimaryIndexPos) {
      // Done before the sizing, so that a primary index given without fields is sized and checked
      // as the RecordID index.
      CompletePrimaryIndex(index);
    } else {
      index.IndexName = StoredName(index.IndexName, kMaxIndexNameLength);
      if (!StartsIdentifier(index.IndexName)) raise(KOLVEX_INVALIDINDEXNAME, index.IndexName, {});
      // Starts at 1 because the primary index has no name to collide with. The other names are
      // compared as they will be stored, since later slots are still unnormalised.
      for (int32_t other = 1; other <= secondaryEnd; ++other)
        if (other != slot &&
            SameTextNoCase(index.IndexName,
                           StoredName(IndexDefinitions[other]->IndexName, kMaxIndexNameLength)))
          raise(KOLVEX_INDEXEXISTS, index.IndexName, {});
    }
    // The primary index's own name has just been cleared, so errors about it use the fixed name.
    const std::string name = slot == kPrimaryIndexPos ? kPrimaryIndexName : index.IndexName;
    // The sizing asks for the field behind a key entry through this callback, which thus also does
    // the checking: an unknown number or a BLOB field raises before the index is accepted.
    const int32_t fieldsSize = SetKeySize(index, [&](uint16_t Entry) -> const TFieldDefinition& {
      const TFieldDefinition& field = keyField(Entry, name);
      if (field.DataType == kDataTypeBlob) raise(KOLVEX_SEARCHCOLREQD, name, field.FieldName);
      return field;
    });
    checkNoGap(index, name);
    // A key has to fit into one page beside the page header, so the limit is the page size less
    // that header.
    if (!KeyFieldsSizeFits(fieldsSize, IndexPageSize - TPageHeader::kEncodedLength))
      raise(KOLVEX_INVALIDKEY, name, {});
  }

  // The text index's name, key size, compression and statistics setting are fixed and overwrite
  // whatever the caller gave; only its key fields are the caller's choice.
  TIndexDefinition& text = *IndexDefinitions[kTextIndexPos];
  text.IndexName = std::string(kTextIndexName);
  text.KeySize = kTextIndexKeySize;
  text.KeyCompressionType = kCompressionFull;
  text.NoKeyStatistics = true;
  const int32_t textFields = LeadingKeyEntries(text);
  // The word index's upkeep walks KeyFieldCount entries: without the count
  // a text index given here would index nothing.
  text.KeyFieldCount = static_cast<uint8_t>(textFields);
  for (int32_t i = 0; i < textFields; ++i) {
    const TFieldDefinition& field = keyField(text.KeyFields[i], text.IndexName);
    // Words can be taken from string fields and memo BLOBs; another BLOB subtype is refused.
    const bool indexable = field.DataType == kDataTypeString ||
                           (field.DataType == kDataTypeBlob && field.SubType == kSubTypeMemo);
    if (!indexable) raise(KOLVEX_SEARCHCOLREQD, text.IndexName, field.FieldName);
  }
  checkNoGap(text, text.IndexName);
}

// Finds the largest key among the primary and secondary indexes and picks the page size by it. It
// can run on definitions not validated yet, so unknown fields are tolerated rather than raised. It
// is not free of side effects: the caller's primary slot is completed and the data sizes of the
// key fields are set.
int32_t TTableDefinitionValidator::GetMaxPageSize(TFieldList FieldDefinitions,
                                                  uint8_t NumberOfIndexes,
                                                  TIndexSlots IndexDefinitions) {
  // An entry that names no field adds its flag byte only.
  static const TFieldDefinition kNoField{};
  CompletePrimaryIndex(*IndexDefinitions[kPrimaryIndexPos]);
  int32_t largest = 0;
  const int32_t secondaryEnd = std::min<int32_t>(NumberOfIndexes, kMaxSecondaryIndexes);
  for (int32_t slot = 0; slot <= secondaryEnd; ++slot) {
    // A copy, so the sizing does not change the caller's index definition.
    TIndexDefinition sized = *IndexDefinitions[slot];
    const int32_t fieldsSize = SetKeySize(sized, [&](uint16_t Entry) -> const TFieldDefinition& {
      TFieldDefinition* field = FieldOfNumber(FieldDefinitions, Entry);
      if (field == nullptr) return kNoField;
      // The field may not have been validated yet, so its data size is derived here before the key
      // is sized with it.
      SetFieldDataSize(*field);
      return *field;
    });
    // A non-unique index carries the RecordID in its key, so that room counts towards the page
    // choice.
    largest = std::max(largest, fieldsSize + (sized.KeyUnique ? 0 : kRecordIDKeySize));
  }
  // Both limits are inclusive: a key of 256 gets 4096, one of 257 gets 8192 and one of 513 gets
  // 16384.
  if (largest <= kSmallPageKeySize) return 4096;
  if (largest <= kMediumPageKeySize) return 8192;
  return 16384;
}

// A new name alone is no change, as FieldName is not compared. A new length shows through
// DataSize, so both definitions need their data sizes set beforehand.
bool TTableDefinitionValidator::FieldDefinitionChanged(const TFieldDefinition& Old,
                                                       const TFieldDefinition& New) {
  if (Old.FieldNum != New.FieldNum || Old.DataType != New.DataType ||
      Old.DataSize != New.DataSize || Old.DataDecimals != New.DataDecimals ||
      Old.Required != New.Required || Old.CharCase != New.CharCase ||
      Old.Compression != New.Compression || !SameTextNoCase(Old.Default, New.Default) ||
      !SameTextNoCase(Old.Minimum, New.Minimum) || !SameTextNoCase(Old.Maximum, New.Maximum))
    return true;
  // Becoming an autoincrement field numbers the existing records.
  return New.SubType == kSubTypeAutoInc && Old.SubType == kSubTypeNone;
}

// Tells whether the index must be rebuilt. New must already be validated, because its KeySize and
// KeyFieldCount are compared with the stored ones, and its entries are FieldNums looked up in
// NewFieldDefinitions.
bool TTableDefinitionValidator::IndexDefinitionChanged(
    const TIndexDefinition& Old, const TIndexDefinition& New,
    std::span<const TFieldDefinition* const> NewFieldDefinitions) const {
  if (Old.KeySize != New.KeySize || Old.KeyFieldCount != New.KeyFieldCount ||
      Old.KeyCaseInsensitive != New.KeyCaseInsensitive || Old.KeyUnique != New.KeyUnique ||
      Old.KeyCompressionType != New.KeyCompressionType ||
      Old.NoKeyStatistics != New.NoKeyStatistics)
    return true;
  const int32_t entries = LeadingKeyEntries(New);
  for (int32_t i = 0; i < entries; ++i) {
    const uint16_t entry = New.KeyFields[i];
    // Old entries are table positions, the hidden fields -1 and -2.
    const int32_t oldPos = IsHiddenFieldNum(Old.KeyFields[i])
                               ? static_cast<int16_t>(Old.KeyFields[i])
                               : Old.KeyFields[i];
    // Held unsigned, -1 and -2 read as 65535 and 65534; the cast above restores the sign for this
    // lookup.
    const TFieldDefinition* oldField = FCursor.Table().GetFieldDefinitionByPos(oldPos);
    // A hidden field has no new definition to look up, so it is compared with itself and only its
    // entry and direction can differ.
    const TFieldDefinition* newField = oldField;
    if (!IsHiddenFieldNum(entry)) {
      const auto found =
          std::find_if(NewFieldDefinitions.begin(), NewFieldDefinitions.end(),
                       [entry](const TFieldDefinition* Field) { return Field->FieldNum == entry; });
      // A number found in no new field is an error in the definition, not a change, and raises
      // with that number.
      if (found == NewFieldDefinitions.end())
        FCursor.RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(entry));
      newField = *found;
    }
    // A stored entry that names no field of the table: only a rebuild mends it.
    if (oldField == nullptr) return true;
    // Compares a position with a FieldNum, which fits because a restructuring makes every field's
    // number equal to its position. A changed key field also counts, since the keys hold its
    // values.
    if (Old.KeyFields[i] != entry || Old.KeyDescendingFields[i] != New.KeyDescendingFields[i] ||
        FieldDefinitionChanged(*oldField, *newField))
      return true;
  }
  return false;
}

// Works in place and reads the fields' current numbers, so it has to run before those are replaced
// by positions. An entry that matches no field stays as it is.
void TTableDefinitionValidator::MapIndexKeyFields(TIndexDefinition& IndexDefinition) const {
  TDataTable& table = FCursor.Table();
  const int32_t entries = LeadingKeyEntries(IndexDefinition);
  for (int32_t i = 0; i < entries; ++i)
    for (int32_t pos = 1; pos <= table.FieldCount(); ++pos)
      if (table.GetFieldDefinitionByPos(pos)->FieldNum == IndexDefinition.KeyFields[i]) {
        IndexDefinition.KeyFields[i] = static_cast<uint16_t>(pos);
        // Without leaving the loop the new position could be taken for a FieldNum again. With
        // fields numbered 2 and 1 in that order, entry 2 becomes position 1; going on, the second
        // field's number 1 would match and turn it into 2.
        break;
      }
}

// Needs no open table, since the answer comes from the definitions alone.
int32_t TDataCursor::GetMaxPageSize(TFieldList FieldDefinitions, uint8_t NumberOfIndexes,
                                    TIndexSlots IndexDefinitions) {
  return TTableDefinitionValidator::GetMaxPageSize(FieldDefinitions, NumberOfIndexes,
                                                   IndexDefinitions);
}

}  // namespace kolvex
