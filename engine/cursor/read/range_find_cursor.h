// TRangeFindCursor: the searches of a cursor's (TReadCursor) current index
// and the range that limits it.
//
// Finds and locates land on a visible record of the current order and read
// it; none raises for a missing key, and in physical order the finds answer
// false. A range is the begin and end keys (TCursorRange, kept by the core)
// from which the range bitmap, the filters and the position follow, each
// rebuilt as the range is set or reset. On a remote cursor the server
// searches and keeps the range (remote_navigation.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/read/positioned_cursor.h"

namespace kolvex {

class TRangeFindCursor : public TPositionedCursor {
 public:
  // Searches of the current index; none raises for a missing key, and in
  // physical order (no index) the finds answer false. Key lengths: the
  // leading SearchFieldCount key fields, each its flag byte and image, and
  // with a PartialLength the flag byte and that many characters of the next
  // field.

  // Field numbers of the key fields, in key order; 0 ends the list.
  using TKeyFields = std::array<uint16_t, kMaxKeyFields>;
  // Buffer holds a record, or with KeyProvided a ready key. A search over
  // part of the key (1 <= SearchFieldCount < key fields, a PartialLength, or
  // any search of a non-unique index, where SearchFieldCount 0 means every
  // key field without the RecordID) lands on the first visible key that
  // matches; a whole-key search on the equal key, or with IsSoftSeek on
  // the nearest. A cursor past every key stands on the last visible record.
  // True when the record reached carries the key (with IsSoftSeek, when
  // the seek found it). NewRecordBuffer, when not null, gets the record
  // reached. A null Buffer gives false.
  bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
            uint16_t PartialLength, uint8_t* NewRecordBuffer);
  // Whether a record with the key fields of the record in Buffer exists in
  // the current index, range and filters aside (a non-unique index's
  // RecordID ignored); it becomes current and is copied to NewRecordBuffer.
  // Takes no lock of its own: for callers inside a reading operation.
  bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  // The nearest visible key to that of the record in Buffer, over its first
  // SearchFieldCount key fields when that is 1..key fields - 1 (a
  // non-unique index: over every key field otherwise), else the whole key;
  // past every key the cursor stands on the last record. True when the key
  // reached is not above the sought one over those fields (whole key:
  // equals it).
  bool CompareFind(const uint8_t* Buffer, int32_t SearchFieldCount);
  // The slot (0 first, then the secondary indexes in order) whose leading
  // key fields are Fields[0..NumberOfFields-1] with the case sensitivity
  // asked (for string fields) and, with MatchDescending, ascending order.
  bool IndexAvailableForFields(uint16_t NumberOfFields, const TKeyFields& Fields,
                               bool IsCaseInsensitive, bool MatchDescending,
                               uint8_t& AvailableIndexPos) const;
  // Whether First's key fields are Second's (with PartialFieldsMatch its
  // leading ones), with the same case sensitivity when First has a string
  // key field and, with DescendingFieldsMatch, the same descending flags.
  bool CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch) const;
  // The first record in the cursor's own order (index or physical) whose
  // key in slot Slot equals that of RecordBuffer over SearchFieldCount
  // fields and PartialLength characters of the next: through Slot's
  // range of matching keys. When Slot is the current index it is Find's
  // search (IsSoftSeek as there); through another index or in physical
  // order a cursor that finds nothing stays where it was. True when found:
  // the record is current and copied to NewRecordBuffer.
  bool LocateByIndex(uint8_t Slot, const uint8_t* RecordBuffer, uint8_t* NewRecordBuffer,
                     uint16_t PartialLength, bool IsSoftSeek, int32_t SearchFieldCount);
  // A range on the current index from the begin key to the end key,
  // inclusive. Each buffer holds a record, or with KeysProvided a ready key;
  // a null one gives a key of zero bytes. Over 1..key fields - 1 fields, or
  // on a non-unique index (0: every key field), the begin key is padded
  // with the lowest and the end key with the highest values after those
  // fields. The range bitmap, filters and position follow.
  void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                const uint8_t* EndBuffer, int32_t EndFieldCount);
  // The range removed: every record of the index again.
  void ResetRange();
  // Locate on a remote cursor: the server searches (see Locate in the
  // expression layer, which calls this for a remote cursor).
  bool RemoteLocate(uint16_t NumberOfFields, const TKeyFields& Fields, const uint8_t* RecordBuffer,
                    bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
  // The range's keys: FKeySize bytes of Key into the zeroed buffer.
  void SetBeginKey(const uint8_t* Key);
  void SetEndKey(const uint8_t* Key);
  void SetRangeInEffect(bool Value) { FRange.FRangeInEffect = Value; }
  // Both keys zeroed, the sequence numbers those of the whole table, no
  // range in effect.
  void ClearRange();

  // ---- Another cursor's record (set_to_cursor.cpp) ----
  // Puts this cursor on the record SourceDataCursor, a cursor of the same
  // table, stands on: in index order by its whole key in the current index,
  // in physical order by its record number. KOLVEX_RECNOTFOUND when the
  // source stands on no record or this cursor does not see that record.
  void SetToDataCursor(const TRangeFindCursor& SourceDataCursor);

 protected:
  using TPositionedCursor::TPositionedCursor;

  // Bytes of the first FieldCount key fields of Index (flag and image each).
  static int32_t LeadingKeyFieldsLength(const TIndexKeyDescription& Index, int32_t FieldCount);
  // The compare length of a search of Index over part of the key, 0 for a
  // search of the whole key.
  static int32_t PartialSearchLength(const TIndexKeyDescription& Index, int32_t SearchFieldCount,
                                     uint16_t PartialLength);
  // Seeks Key (padded low after CompareLength when that is not 0) and
  // settles on a visible record, past every key on the last one; whether
  // the seek found the key.
  bool SearchKey(uint8_t* Key, int32_t CompareLength, bool IsSoftSeek);
  // From the current entry on, the first visible entry that equals Key over
  // CompareLength bytes, before the keys pass HighKey; false when none.
  // Moved tells whether it left the entry it started on.
  bool SeekMatchInWindow(const uint8_t* Key, const uint8_t* HighKey, int32_t CompareLength,
                         bool& Moved);
  // The current entry's key against Key over Length bytes; nullopt without
  // a current entry.
  std::optional<int> CompareCurrentKey(const uint8_t* Key, int32_t Length) const;
  // Whether the key of the current record equals Key over CompareLength
  // bytes.
  bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, int32_t CompareLength) const;
  // LocateByIndex through a slot that is not the current one.
  bool LocateThroughOtherIndex(uint8_t Slot, const uint8_t* RecordBuffer, uint16_t PartialLength,
                               int32_t SearchFieldCount);
  // Whether the live record RecordNumber (in RecordBuffer) is visible in
  // the cursor's order: in the range and passing the filters.
  bool RecordVisibleInOrder(int32_t RecordNumber, const uint8_t* RecordBuffer) const;
  // A range key from Buffer (null: zero bytes), padded after FieldCount
  // fields as SetRange does, into Key's first FKeySize bytes.
  void BuildRangeKey(bool KeyProvided, const uint8_t* Buffer, int32_t FieldCount, bool High,
                     uint8_t* Key);

  // The remote branches of the public operations of the same names
  // (remote_navigation.cpp).
  bool RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                  bool IsSoftSeek, uint16_t PartialLength, uint8_t* NewRecordBuffer);
  void RemoteSetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                      const uint8_t* EndBuffer, int32_t EndFieldCount);
  void RemoteResetRange();
  void RemoteSetToDataCursor(const TRangeFindCursor& SourceDataCursor);
};

}  // namespace kolvex
