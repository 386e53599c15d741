// The description of one index as a cursor works with it, and the keys it
// builds from records and compares.
//
// Key layout of every index but the full-text one, in key-field order with
// no padding between the parts:
//   per key field  1 byte   flag: 1 when the field has a value, 0 when null
//                  n bytes  the field's sortable image (GetFieldKeySize: 8 for
//                           BCD, else DataSize), built from the stored bytes
//                           whether or not the field is null
//   non-unique     4 bytes  the record's RecordID as a sortable int32 image
// KeySize is the sum. The two hidden fields RecordID (-1) and RecordHash (-2)
// may be key fields; they are never null and have no flag byte in the record.
//
// Full-text keys (slot 31) are kTextIndexKeySize bytes: a 3-byte binary
// prefix, a 61-byte zero-terminated word and a 4-byte binary suffix.
//
// Order: the unsigned byte order of keys, field by field, except that a
// descending field's order is reversed and, under a table locale other than
// 0, string fields compare by the locale's collation (flag byte first). The
// RecordID of a non-unique key always compares ascending.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/table_file/key_images.h"

namespace kolvex {

class TDataTable;

// Bytes of a key buffer: the largest field part plus the RecordID of a
// non-unique index.
inline constexpr int32_t kKeyBufferSize = kMaxKeySize + kRecordIDKeySize;

// Slot values that select no index: physical record order, and none yet.
inline constexpr uint8_t kPhysicalOrderSlot = 255;
inline constexpr uint8_t kNoIndexSlot = 128;

class TIndexKeyDescription {
 public:
  // Makes slot IndexPos of Table current: for an index slot, copies its
  // definition and looks up each key field's physical definition (a field
  // that the table does not have raises the index corruption error);
  // for kPhysicalOrderSlot or kNoIndexSlot clears every key item. LocaleID is
  // the table's.
  void LoadIndexDescription(TDataTable& Table, uint8_t IndexPos);

  // Writes the key of the record image RecordBuffer into KeyBuffer (FKeySize
  // bytes, zeroed first).
  void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer) const;

  // -1, 0 or 1 for Key1 below, equal to or above Key2 over their first Length
  // bytes (the whole key for slot 31). A null Key1 compares as greater.
  // Inline: every step of a search compares, mostly over bytes in byte order.
  int CompareKeys(const uint8_t* Key1, const uint8_t* Key2, int32_t Length) const {
    if (Key1 != nullptr && Length <= FBytewiseLength && FIndexPos != kTextIndexPos)
      return CompareBuffers(Key1, Key2, Length, false);
    return CompareKeysByField(Key1, Key2, Length);
  }

  // Bytes of the key fields: FKeySize without the RecordID of a non-unique
  // index.
  int32_t KeyFieldsSize() const;
  // How many leading bytes of a key compare in unsigned byte order as the
  // keys do: up to the first field that is descending or collated (all of
  // the key when there is none; 0 for the full-text slot). Two keys whose
  // leading bytes differ there are in the order of those bytes.
  int32_t BytewiseOrderedLength() const;

  bool IsIndexSelected() const { return FIndexPos < kIndexSlotCount; }

  std::string FIndexName;  // empty for an unnamed primary index and in physical order
  uint8_t FIndexPos = kNoIndexSlot;
  int32_t FLocaleID = 0;
  uint16_t FKeySize = 0;
  uint8_t FKeyFieldCount = 0;
  std::array<uint16_t, kMaxKeyFields> FKeyFields{};  // physical field numbers, key order
  uint8_t FKeyCompressionType = kCompressionNone;
  bool FKeyDescending = false;
  bool FKeyUnique = false;
  bool FKeyCaseInsensitive = false;
  // Owned by the table's data file; valid while the table is open.
  std::array<const TFieldDefinition*, kMaxKeyFields> FKeyFieldDefinitions{};
  std::array<bool, kMaxKeyFields> FKeyDescendingFields{};
  bool FNoKeyStatistics = false;
  // BytewiseOrderedLength, as loaded: CompareKeys over no more bytes than
  // this is one byte comparison.
  int32_t FBytewiseLength = 0;

 private:
  // CompareKeys field by field: collated and descending fields, the
  // full-text key.
  int CompareKeysByField(const uint8_t* Key1, const uint8_t* Key2, int32_t Length) const;
};

}  // namespace kolvex
