// The record sets of a table's latest filter work, kept for the next build
// of the same criterion by any cursor of the table: a criterion rebuilt
// unchanged (a filter dropped and added again, a statement run again with
// one of its values changed, a second statement with the same condition)
// takes its records from here instead of walking the index or judging every
// record again. Two kinds are kept:
// - index range scans, named by the index slot and the bounds' key bytes,
//   which hold the column, the operator and the value of the condition, and
//   likewise the records of the keys outside a range (below and above it);
// - conditions judged record by record, named by the packed image of the
//   condition, which fixes its result on every record (only conditions that
//   depend on nothing but the record are kept).
// Beside them, the places that counting seeks found for a range's bounds
// (key_range.h): a rating counts a one-sided condition (A >= ?, a bound of
// BETWEEN) from the index's lowest or highest key, the same at every run
// while the table stays as it is.
//
// Staleness. Every kept set was made at one state of the table
// (table_state.h), taken before the work and found unchanged after it, with
// the shared change count unmoved between (TCursorCore::SteadyState); a set
// answers only where that state is provably the files' one, under the
// table's read lock or with the count still in step (TCursorCore::
// ProveTableState), so that a shared cursor needs no lock for it. Finding
// the table in any other state drops every kept set, so that a set never
// answers from records of another state; cursors also drop them when they
// re-synchronise after a change and when they keep their bitmaps in step
// with a record they changed or deleted.
//
// Lifetime and threading: owned by the shared table (data_table.h) and used
// as it is, by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/database/table_state.h"

namespace kolvex {

class TKeptRecordSets {
 public:
  // The name of a set: its kind's byte, then the bytes that tell it apart.
  static std::vector<uint8_t> RangeScanName(uint8_t Slot, std::span<const uint8_t> Low,
                                            std::span<const uint8_t> High);
  static std::vector<uint8_t> OutsideRangeName(uint8_t Slot, std::span<const uint8_t> Low,
                                               std::span<const uint8_t> High);
  static std::vector<uint8_t> ConditionName(std::span<const uint8_t> PackedCondition);

  // The set named Name as kept at State; null when none is. A State other
  // than the kept sets' drops them all.
  const TDataBitmap* Find(const TTableState& State, std::span<const uint8_t> Name);
  // Keeps Records as Name's set at State, in place of the set used longest
  // ago when kMaxKept are kept.
  void Keep(const TTableState& State, std::span<const uint8_t> Name, const TDataBitmap& Records);
  void Clear();

  // Where a counting seek for a bound found its place: the entry it stood
  // on (none in an empty index), that entry against the bound, its rank.
  struct TBoundPlace {
    bool OnEntry = false;
    int Compare = 0;
    int32_t SequenceNumber = 0;
    bool operator==(const TBoundPlace&) const = default;
  };
  // The name of a bound's place: the index slot, the direction of the seek
  // (the last key not above the bound, or the first not below it) and the
  // bound's key bytes.
  static std::vector<uint8_t> BoundPlaceName(uint8_t Slot, bool LastNotAbove,
                                             std::span<const uint8_t> Key);
  // Found and kept as the sets are, and dropped with them.
  std::optional<TBoundPlace> FindBoundPlace(const TTableState& State,
                                            std::span<const uint8_t> Name);
  void KeepBoundPlace(const TTableState& State, std::span<const uint8_t> Name,
                      const TBoundPlace& Place);

  // Enough for every criterion of a search and a few changed ones besides.
  static constexpr std::size_t kMaxKept = 16;
  // Two fixed ends per indexed column of a search, and the bounds of the
  // last runs besides.
  static constexpr std::size_t kMaxKeptBoundPlaces = 16;

 private:
  struct TKeptSet {
    std::vector<uint8_t> Name;
    TDataBitmap Records;
    uint64_t LastUse = 0;
  };

  bool Holds(const TTableState& State);

  struct TKeptBoundPlace {
    std::vector<uint8_t> Name;
    TBoundPlace Place;
    uint64_t LastUse = 0;
  };

  TTableState FState;
  // TDataBitmap is not movable: each set lives on the heap.
  std::vector<std::unique_ptr<TKeptSet>> FSets;
  std::vector<TKeptBoundPlace> FBoundPlaces;
  uint64_t FUses = 0;
};

}  // namespace kolvex
