// Locating the first record, in the cursor's own order, whose fields equal
// those of a record, through an index that those fields lead.
//
// Through the current index this is Find's search. Through another index
// (or from physical order, where a key means nothing) the matching keys of
// that index give the candidates, which are read and compared in the
// cursor's own order: the first of them there is the answer, whatever its
// place in the other index. The cost is one record read per candidate,
// as a filter's pass over them would be, and no walk of the cursor's order.
#include <array>
#include <span>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_bitmap.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {

bool TReadCursor::LocateByIndex(uint8_t Slot, const uint8_t* RecordBuffer, uint8_t* NewRecordBuffer,
                                uint16_t PartialLength, bool IsSoftSeek, int32_t SearchFieldCount) {
  if (RecordBuffer == nullptr || Slot >= kIndexSlotCount) return false;
  return UnderReadLock(*this, [&] {
    bool found = false;
    if (Slot == FIndex.FIndexPos) {
      std::array<uint8_t, kKeyBufferSize> key{};
      FIndex.GetKeyValues(RecordBuffer, key.data());
      const int32_t length = PartialSearchLength(SearchFieldCount, PartialLength);
      found = SearchKey(key.data(), length, IsSoftSeek) &&
              CompareCurrentRecordToKey(key.data(), length != 0 ? length : FIndex.FKeySize);
    } else {
      found = LocateThroughOtherIndex(Slot, RecordBuffer, PartialLength, SearchFieldCount);
    }
    if (found) CopyCurrentRecord(NewRecordBuffer);
    return found;
  });
}

bool TReadCursor::RecordVisibleInOrder(int32_t RecordNumber, const uint8_t* RecordBuffer) const {
  // Physical order runs over the combined bitmap, which holds exactly the
  // live records that pass the filters.
  if (IsPhysicalNavigation()) return FFilterBitmap.BitSet(RecordNumber);
  if (FFiltersInEffect && !FFilterBitmap.BitSet(RecordNumber)) return false;
  return !FRangeInEffect || RecordInRange(RecordBuffer);
}

bool TReadCursor::LocateThroughOtherIndex(uint8_t Slot, const uint8_t* RecordBuffer,
                                          uint16_t PartialLength, int32_t SearchFieldCount) {
  // The position to go back to: selecting another slot drops the copy of
  // the current leaf.
  const uint8_t ownSlot = FIndex.FIndexPos;
  std::array<uint8_t, kKeyBufferSize> bookmark{};
  GetBookmark(bookmark.data());
  const bool wasBOF = FBOF;
  const bool wasEOF = FEOF;
  const std::array<int32_t, 3> stamps = {FLastDataUpdateStamp, FLastIndexUpdateStamp,
                                         FLastBlobUpdateStamp};

  // The records whose keys in Slot match: the range from the key padded low
  // to the key padded high after the compared bytes.
  TIndexKeyDescription slotIndex;
  std::array<uint8_t, kKeyBufferSize> sought{};
  int32_t length = 0;
  TDataBitmap candidates;
  try {
    SelectIndex(Slot);
    slotIndex = FIndex;
    slotIndex.GetKeyValues(RecordBuffer, sought.data());
    length = PartialSearchLength(SearchFieldCount, PartialLength);
    if (length == 0) length = slotIndex.KeyFieldsSize();
    std::array<uint8_t, kKeyBufferSize> low = sought;
    std::array<uint8_t, kKeyBufferSize> high = sought;
    TKeyRangeIndex index = TKeyRangeIndex::SelectedIndexOf(*this);
    PadKeyLow(index, low.data(), length);
    PadKeyHigh(index, high.data(), length);
    ScanKeyRange(index, low.data(), high.data(), candidates);
  } catch (...) {
    SelectIndex(ownSlot);
    throw;
  }
  SelectIndex(ownSlot);
  // A change caught while Slot was selected re-synchronised the range and
  // the filters for Slot: they are the cursor's own index's again.
  if (stamps !=
      std::array<int32_t, 3>{FLastDataUpdateStamp, FLastIndexUpdateStamp, FLastBlobUpdateStamp})
    RefreshRangeAndFilters();

  // The first candidate in the cursor's order that still matches and is
  // visible there; its bookmark (the key, or in physical order the record
  // number) orders it.
  std::array<uint8_t, kKeyBufferSize> best{};
  std::array<uint8_t, kKeyBufferSize> each{};
  std::array<uint8_t, kKeyBufferSize> candidateKey{};
  bool any = false;
  for (int32_t recordNumber = 0; candidates.NextBitSet(recordNumber);) {
    TRecordHold record;
    FetchFilterRecord(*this, recordNumber, record);
    const uint8_t* buffer = record->Buffer();
    if (record->Status() != kRecordLive) continue;
    slotIndex.GetKeyValues(buffer, candidateKey.data());
    if (slotIndex.CompareKeys(candidateKey.data(), sought.data(), length) != 0) continue;
    if (!RecordVisibleInOrder(recordNumber, buffer)) continue;
    if (IsPhysicalNavigation()) {
      // The bitmap runs in record-number order: the first is the answer.
      each.fill(0);
      PutLittleEndian<int32_t>(std::span<uint8_t>(each.data(), sizeof(int32_t)), 0, recordNumber);
    } else {
      FIndex.GetKeyValues(buffer, each.data());
    }
    if (!any || CompareBookmarks(each.data(), best.data()) < 0) best = each;
    any = true;
    if (IsPhysicalNavigation()) break;
  }

  if (any && SetToBookmark(best.data(), false, true) && FCurrentRecord->Size() != 0) {
    slotIndex.GetKeyValues(FCurrentRecord->Buffer(), candidateKey.data());
    if (slotIndex.CompareKeys(candidateKey.data(), sought.data(), length) == 0) return true;
  }
  // Nothing matches: the cursor goes back to where it stood.
  SetToBookmark(bookmark.data(), true, true);
  if (!(wasBOF && wasEOF) && RecordCount() != 0) {
    FBOF = wasBOF;
    FEOF = wasEOF;
  }
  return false;
}

}  // namespace kolvex
