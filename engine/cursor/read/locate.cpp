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

bool TRangeFindCursor::LocateByIndex(uint8_t Slot, const uint8_t* RecordBuffer,
                                     uint8_t* NewRecordBuffer, uint16_t PartialLength,
                                     bool IsSoftSeek, int32_t SearchFieldCount) {
  if (RecordBuffer == nullptr || Slot >= kIndexSlotCount) return false;
  return UnderReadLock(*this, [&] {
    bool found = false;
    if (Slot == FIndex.FIndexPos) {
      std::array<uint8_t, kKeyBufferSize> key{};
      FIndex.GetKeyValues(RecordBuffer, key.data());
      const int32_t length = PartialSearchLength(FIndex, SearchFieldCount, PartialLength);
      found = SearchKey(key.data(), length, IsSoftSeek) &&
              CompareCurrentRecordToKey(key.data(), length != 0 ? length : FIndex.FKeySize);
    } else {
      found = LocateThroughOtherIndex(Slot, RecordBuffer, PartialLength, SearchFieldCount);
    }
    if (found) CopyCurrentRecord(NewRecordBuffer);
    return found;
  });
}

bool TRangeFindCursor::RecordVisibleInOrder(int32_t RecordNumber,
                                            const uint8_t* RecordBuffer) const {
  // Physical order runs over the combined bitmap, which holds exactly the
  // live records that pass the filters.
  if (IsPhysicalNavigation()) return FFilterState.FFilterBitmap.BitSet(RecordNumber);
  if (FFilterState.FFiltersInEffect && !FFilterState.FFilterBitmap.BitSet(RecordNumber))
    return false;
  return !FRange.FRangeInEffect || RecordInRange(RecordBuffer);
}

bool TRangeFindCursor::LocateThroughOtherIndex(uint8_t Slot, const uint8_t* RecordBuffer,
                                               uint16_t PartialLength, int32_t SearchFieldCount) {
  // The position to go back to when nothing matches.
  std::array<uint8_t, kKeyBufferSize> bookmark{};
  GetBookmark(bookmark.data());
  const bool wasBOF = FPosition.FBOF;
  const bool wasEOF = FPosition.FEOF;

  // The records whose keys in Slot match: the range from the key padded low
  // to the key padded high after the compared bytes, walked on a view of
  // Slot, so that the cursor keeps its own index, range and filters.
  TKeyRangeIndex slotIndex(Whole(), Slot);
  const TIndexKeyDescription& slotKeys = slotIndex.Description();
  std::array<uint8_t, kKeyBufferSize> sought{};
  slotKeys.GetKeyValues(RecordBuffer, sought.data());
  int32_t length = PartialSearchLength(slotKeys, SearchFieldCount, PartialLength);
  if (length == 0) length = slotKeys.KeyFieldsSize();
  std::array<uint8_t, kKeyBufferSize> low = sought;
  std::array<uint8_t, kKeyBufferSize> high = sought;
  PadKeyLow(slotIndex, low.data(), length);
  PadKeyHigh(slotIndex, high.data(), length);
  TDataBitmap candidates;
  ScanKeyRange(slotIndex, low.data(), high.data(), candidates);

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
    slotKeys.GetKeyValues(buffer, candidateKey.data());
    if (slotKeys.CompareKeys(candidateKey.data(), sought.data(), length) != 0) continue;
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
    slotKeys.GetKeyValues(FCurrentRecord->Buffer(), candidateKey.data());
    if (slotKeys.CompareKeys(candidateKey.data(), sought.data(), length) == 0) return true;
  }
  // Nothing matches: the cursor goes back to where it stood.
  SetToBookmark(bookmark.data(), true, true);
  if (!(wasBOF && wasEOF) && RecordCount() != 0) {
    FPosition.FBOF = wasBOF;
    FPosition.FEOF = wasEOF;
  }
  return false;
}

}  // namespace kolvex
