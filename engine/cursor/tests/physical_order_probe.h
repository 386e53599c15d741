// Sets what the filter code will set for a cursor in physical order: the
// records visible there.
#pragma once

#include <cstdint>
#include <set>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TPhysicalOrderProbe {
 public:
  // Physical order, with exactly the records Visible passing.
  static void ShowRecords(TDataCursor& Cursor, const std::set<int32_t>& Visible) {
    Cursor.SelectIndex(kPhysicalOrderSlot);
    Cursor.FFilterState.FFilterBitmap.SetBitCount(Cursor.PhysicalRecordsUsed());
    Cursor.FFilterState.FFilterBitmap.ClearBits();
    for (int32_t record : Visible) Cursor.FFilterState.FFilterBitmap.SetBit(record);
    Cursor.FFilterState.FFilterRecordCount = static_cast<int32_t>(Visible.size());
  }
  static int32_t RecordNumber(const TDataCursor& Cursor) {
    return Cursor.FPosition.FCurRecordNumber;
  }
};

}  // namespace kolvex
