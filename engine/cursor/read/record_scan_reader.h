// The reader of a pass over the data file in physical order (filter passes,
// index builds): every miss reads as many records as the data file reads
// ahead, since the pass visits the records that follow next. The cursor's
// own count follows the cursor's position, which a pass does not move.
#pragma once

#include <cstdint>

#include "engine/core/cache/cache_reader.h"

namespace kolvex {

class TRecordScanReader final : public TCacheReader {
 public:
  // Cursor takes the table's read lock; it is kept, not owned.
  TRecordScanReader(TCacheReader& Cursor, int32_t ReadAheadBuffers)
      : FCursor(Cursor), FReadAheadBuffers(ReadAheadBuffers) {}
  int32_t GetReadAheadCount(uint8_t) override { return FReadAheadBuffers; }
  bool ReadLockTableNoRefresh() override { return FCursor.ReadLockTableNoRefresh(); }

 private:
  TCacheReader& FCursor;
  int32_t FReadAheadBuffers;
};

}  // namespace kolvex
