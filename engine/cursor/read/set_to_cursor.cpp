// Putting a cursor on the record another cursor of the same table stands
// on, through the bookmark that record has in this cursor's order: its key
// in the current index (whole, so a non-unique index's RecordID included),
// or its record number in physical order.
#include <array>
#include <span>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

void TRangeFindCursor::SetToDataCursor(const TRangeFindCursor& SourceDataCursor) {
  if (IsRemote()) return RemoteSetToDataCursor(SourceDataCursor);
  const TRangeFindCursor& source = SourceDataCursor;
  // Another table's record would not even have this table's layout.
  const bool sourceOnRecord = source.IsOpen() && source.DataTable() == FDataTable &&
                              !source.IsBOF() && !source.IsEOF() &&
                              source.CurrentRecord()->Size() > 0;
  if (!sourceOnRecord || !(IsPhysicalNavigation() || FIndex.IsIndexSelected()))
    RaiseCursorError(KOLVEX_RECNOTFOUND);
  std::array<uint8_t, kKeyBufferSize> bookmark{};
  if (IsPhysicalNavigation())
    PutLittleEndian<int32_t>(std::span<uint8_t>(bookmark), 0, source.PhysicalRecordNumber());
  else
    FIndex.GetKeyValues(source.CurrentRecord()->Buffer(), bookmark.data());
  if (!SetToBookmark(bookmark.data(), false, false)) RaiseCursorError(KOLVEX_RECNOTFOUND);
}

}  // namespace kolvex
