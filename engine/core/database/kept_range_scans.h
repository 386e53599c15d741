// The records of a table's latest index range scans, kept for the next scan
// of the same range by any cursor of the table: a criterion rebuilt
// unchanged (a filter dropped and added again, a statement run again with
// one of its values changed, a second statement with the same condition)
// takes its records from here instead of walking the index. A scan is named
// by its index slot and its bounds' key bytes, which hold the column, the
// operator and the value of the condition it answers.
//
// Staleness. Every kept scan was made at one state of the table
// (table_state.h), taken before the walk under the read lock the walk ran
// under and found unchanged after it. Finding the table in any other state
// drops every kept scan, so that a scan never answers from records of
// another state; cursors also drop them when they re-synchronise after a
// change and when they keep their bitmaps in step with a record they
// changed or deleted.
//
// Lifetime and threading: owned by the shared table (data_table.h) and used
// as it is, by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/database/table_state.h"

namespace kolvex {

class TKeptRangeScans {
 public:
  // The records of slot Slot's keys from Low to High (the key fields' bytes
  // of each bound) as kept at State; null when none is. A State other than
  // the kept scans' drops them all.
  const TDataBitmap* Find(const TTableState& State, uint8_t Slot, std::span<const uint8_t> Low,
                          std::span<const uint8_t> High);
  // Keeps Records as that range's at State, in place of the scan used
  // longest ago when kMaxKept are kept.
  void Keep(const TTableState& State, uint8_t Slot, std::span<const uint8_t> Low,
            std::span<const uint8_t> High, const TDataBitmap& Records);
  void Clear();

  // Enough for every criterion of a search and a few changed ones besides.
  static constexpr std::size_t kMaxKept = 16;

 private:
  struct TScan {
    uint8_t Slot = 0;
    std::vector<uint8_t> Low;
    std::vector<uint8_t> High;
    TDataBitmap Records;
    uint64_t LastUse = 0;
  };

  bool Holds(const TTableState& State);

  TTableState FState;
  // TDataBitmap is not movable: each scan lives on the heap.
  std::vector<std::unique_ptr<TScan>> FScans;
  uint64_t FUses = 0;
};

}  // namespace kolvex
