// Finding records by key in the current index: the whole key, its leading
// fields or a leading part of a string field (Find), the exact key fields
// of a record (ExactFind) and the nearest key for key-driven joins
// (CompareFind).
//
// A search over part of the key pads the key after the compared bytes with
// the lowest values the index can hold, so that the nearest seek lands on
// the first key that matches, then compares over those bytes alone.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {

namespace {}  // namespace

// ---- Key lengths ----

int32_t TRangeFindCursor::LeadingKeyFieldsLength(const TIndexKeyDescription& Index,
                                                 int32_t FieldCount) {
  const int32_t fields = std::clamp<int32_t>(FieldCount, 0, Index.FKeyFieldCount);
  int32_t length = 0;
  for (int32_t i = 0; i < fields; ++i)
    length += GetFieldKeySize(*Index.FKeyFieldDefinitions[i]) + 1;
  return length;
}

int32_t TRangeFindCursor::PartialSearchLength(const TIndexKeyDescription& Index,
                                              int32_t SearchFieldCount, uint16_t PartialLength) {
  const int32_t keyFields = Index.FKeyFieldCount;
  int32_t fields = SearchFieldCount;
  const bool partial = (fields >= 1 && fields < keyFields) || !Index.FKeyUnique ||
                       (fields == 0 && PartialLength != 0);
  if (!partial) return 0;
  // A non-unique index's key ends with the RecordID, which no search by
  // values can name: every key field is compared, never the RecordID.
  if ((fields == 0 && PartialLength == 0) || fields >= keyFields)
    return LeadingKeyFieldsLength(Index, keyFields);
  int32_t length = LeadingKeyFieldsLength(Index, fields);
  if (PartialLength != 0) {
    // At most the whole next field: its flag byte and its characters.
    const int32_t fieldSize = GetFieldKeySize(*Index.FKeyFieldDefinitions[fields]);
    length += std::min<int32_t>(PartialLength, fieldSize) + 1;
  }
  return length;
}

// ---- Comparing with the position ----

std::optional<int> TRangeFindCursor::CompareCurrentKey(const uint8_t* Key, int32_t Length) const {
  if (RecordCount() == 0 || FPosition.FCurKeyCounter < 1 ||
      FPosition.FCurKeyCounter > FCurrentPage->NumberOfKeys())
    return std::nullopt;
  return FIndex.CompareKeys(CurrentKey(), Key, Length);
}

bool TRangeFindCursor::CompareCurrentRecordToKey(const uint8_t* KeyBuffer,
                                                 int32_t CompareLength) const {
  if (FCurrentRecord->Size() == 0) return false;
  std::array<uint8_t, kKeyBufferSize> key;  // FKeySize bytes used
  FIndex.GetKeyValues(FCurrentRecord->Buffer(), key.data());
  return FIndex.CompareKeys(key.data(), KeyBuffer, CompareLength) == 0;
}

// ---- Searches ----

bool TRangeFindCursor::SearchKey(uint8_t* Key, int32_t CompareLength, bool IsSoftSeek) {
  bool found = false;
  if (CompareLength != 0) {
    std::array<uint8_t, kKeyBufferSize> high;  // FKeySize bytes used
    std::memcpy(high.data(), Key, FIndex.FKeySize);
    PadSelectedKeyHigh(Whole(), high.data(), CompareLength);
    PadSelectedKeyLow(Whole(), Key, CompareLength);
    SeekKey(Key, true, false);
    bool moved = false;
    found = SeekMatchInWindow(Key, high.data(), CompareLength, moved);
    // Nothing matches: the cursor stands on the nearest key again (where
    // the seek left it unless the window walk moved on).
    if (!found && moved) SeekKey(Key, true, false);
  } else {
    found = SeekKey(Key, IsSoftSeek, false);
  }
  // The record found alone: a look-up reads one record, and a walk from
  // it reads ahead when it moves on.
  RefreshCurrentRecord(kReadNoDirection);
  VerifyCurrentRecord(kReadForward);
  // Past every key the cursor stands on the last visible record rather
  // than after it.
  if (FPosition.FEOF) {
    PositionLast();
    RefreshCurrentRecord(kReadBackward);
    VerifyCurrentRecord(kReadBackward);
  }
  return found;
}

bool TRangeFindCursor::SeekMatchInWindow(const uint8_t* Key, const uint8_t* HighKey,
                                         int32_t CompareLength, bool& Moved) {
  // Under a locale's collation the keys that match over part of a string
  // need not follow one another: "Aa" sorts between "aa" and "aaa". Every
  // one of them lies between the key padded low and padded high.
  for (;;) {
    const std::optional<int> order = CompareCurrentKey(Key, CompareLength);
    if (!order.has_value()) return false;
    if (*order == 0) return true;
    // The padded high key bounds the window over every key field, as a
    // range's end does: over CompareLength bytes alone "Aa" would pass "aa".
    if (FPosition.FEOF || *CompareCurrentKey(HighKey, FIndex.KeyFieldsSize()) > 0) return false;
    MoveBy(1);
    Moved = true;
    if (FPosition.FEOF) return false;
  }
}

bool TRangeFindCursor::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                            bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || !FIndex.IsIndexSelected()) return false;
  if (IsRemote())
    return RemoteFind(KeyProvided, Buffer, SearchFieldCount, IsSoftSeek, PartialLength,
                      NewRecordBuffer);
  const int32_t length = PartialSearchLength(FIndex, SearchFieldCount, PartialLength);
  const auto find = [&] {
    std::array<uint8_t, kKeyBufferSize> key;  // FKeySize bytes used
    if (KeyProvided)
      std::memcpy(key.data(), Buffer, FIndex.FKeySize);
    else
      FIndex.GetKeyValues(Buffer, key.data());
    bool found = SearchKey(key.data(), length, IsSoftSeek);
    // The record the cursor settled on must still carry the key: the entry
    // found may have been passed as no longer visible.
    if (found && !IsSoftSeek)
      found = CompareCurrentRecordToKey(key.data(), length != 0 ? length : FIndex.FKeySize);
    CopyCurrentRecord(NewRecordBuffer);
    return found;
  };
  // A nearest seek lands somewhere whatever the cursor stood on; an exact
  // one through the filters' key list leaves the cursor there when the key
  // is missing.
  if (IsSoftSeek || length != 0) return UnderReadLockNewPosition(*this, find);
  return UnderReadLock(*this, find);
}

bool TRangeFindCursor::ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer) {
  if (Buffer == nullptr || !FIndex.IsIndexSelected()) return false;
  std::array<uint8_t, kKeyBufferSize> key{};
  FIndex.GetKeyValues(Buffer, key.data());
  if (!ExactSeek(key.data())) return false;
  RefreshCurrentRecord(kReadNoDirection);
  CopyCurrentRecord(NewRecordBuffer);
  return true;
}

bool TRangeFindCursor::CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount) {
  if (Buffer == nullptr || !FIndex.IsIndexSelected()) return false;
  return UnderReadLock(*this, [&] {
    std::array<uint8_t, kKeyBufferSize> key{};
    FIndex.GetKeyValues(Buffer, key.data());
    const int32_t keyFields = FIndex.FKeyFieldCount;
    int32_t length = 0;
    if (SearchFieldCount >= 1 && SearchFieldCount < keyFields)
      length = LeadingKeyFieldsLength(FIndex, SearchFieldCount);
    else if (!FIndex.FKeyUnique)
      // The RecordID of Buffer names no record of this index: every key
      // field is compared, never the RecordID.
      length = FIndex.KeyFieldsSize();
    bool result = false;
    if (length != 0) {
      PadSelectedKeyLow(Whole(), key.data(), length);
      SeekKey(key.data(), true, false);
      const std::optional<int> order = CompareCurrentKey(key.data(), length);
      result = order.has_value() && *order <= 0;
    } else {
      result = SeekKey(key.data(), true, false);
    }
    if (FPosition.FEOF) PositionLast();
    RefreshCurrentRecord(kReadNoDirection);
    return result;
  });
}

// ---- Matching indexes ----

bool TRangeFindCursor::CompareIndexDefinitions(const TIndexDefinition& First,
                                               const TIndexDefinition& Second,
                                               bool PartialFieldsMatch,
                                               bool DescendingFieldsMatch) const {
  if (!PartialFieldsMatch && First.KeyFieldCount != Second.KeyFieldCount) return false;
  if (DescendingFieldsMatch && First.KeyDescending != Second.KeyDescending) return false;
  bool hasString = false;
  for (int32_t i = 0; i < kMaxKeyFields && First.KeyFields[i] != 0; ++i) {
    const TFieldDefinition* field =
        Table().GetFieldDefinitionByNumber(static_cast<int16_t>(First.KeyFields[i]));
    hasString = hasString || (field != nullptr && field->DataType == kDataTypeString);
  }
  if (hasString && First.KeyCaseInsensitive != Second.KeyCaseInsensitive) return false;
  for (int32_t i = 0; i < kMaxKeyFields && First.KeyFields[i] != 0; ++i) {
    // Second's fields end at its count, whatever lies beyond it.
    if (i >= Second.KeyFieldCount || Second.KeyFields[i] != First.KeyFields[i]) return false;
    if (DescendingFieldsMatch && Second.KeyDescendingFields[i] != First.KeyDescendingFields[i])
      return false;
  }
  return true;
}

bool TRangeFindCursor::IndexAvailableForFields(uint16_t NumberOfFields, const TKeyFields& Fields,
                                               bool IsCaseInsensitive, bool MatchDescending,
                                               uint8_t& AvailableIndexPos) const {
  if (NumberOfFields == 0 || NumberOfFields > kMaxKeyFields) return false;
  TIndexDefinition wanted;
  wanted.KeyFieldCount = static_cast<uint8_t>(NumberOfFields);
  std::copy_n(Fields.begin(), NumberOfFields, wanted.KeyFields.begin());
  wanted.KeyCaseInsensitive = IsCaseInsensitive;
  const int32_t lastSlot = Table().IndexCount();
  for (int32_t slot = 0; slot <= lastSlot; ++slot) {
    if (CompareIndexDefinitions(wanted, GetIndexDefinition(static_cast<uint8_t>(slot)), true,
                                MatchDescending)) {
      AvailableIndexPos = static_cast<uint8_t>(slot);
      return true;
    }
  }
  return false;
}

}  // namespace kolvex
