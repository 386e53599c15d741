/*
 * Answers a repeated index range scan from a short list of earlier results. Find and Keep both go
 * through Holds first, which ties the whole list to one table state. A use counter stamps a scan
 * on each hit and store, and the lowest stamp gives way when the list is full.
 */
#include "engine/core/database/kept_range_scans.h"

#include <algorithm>

namespace kolvex {

namespace {

bool SameBytes(const std::vector<uint8_t>& Kept, std::span<const uint8_t> Given) {
  return std::equal(Kept.begin(), Kept.end(), Given.begin(), Given.end());
}

}  // namespace

// False means the list was just emptied and now belongs to State: Find can stop there, while Keep
// goes on to store into it.
bool TKeptRangeScans::Holds(const TTableState& State) {
  if (State == FState) return true;
  Clear();
  FState = State;
  return false;
}

const TDataBitmap* TKeptRangeScans::Find(const TTableState& State, uint8_t Slot,
                                         std::span<const uint8_t> Low,
                                         std::span<const uint8_t> High) {
  if (!Holds(State)) return nullptr;
  for (const std::unique_ptr<TScan>& scan : FScans)
    if (scan->Slot == Slot && SameBytes(scan->Low, Low) && SameBytes(scan->High, High)) {
      scan->LastUse = ++FUses;
      return &scan->Records;
    }
  return nullptr;
}

void TKeptRangeScans::Keep(const TTableState& State, uint8_t Slot, std::span<const uint8_t> Low,
                           std::span<const uint8_t> High, const TDataBitmap& Records) {
  Holds(State);
  std::unique_ptr<TScan> scan;
  if (FScans.size() < kMaxKept) {
    scan = std::make_unique<TScan>();
  } else {
    const auto oldest = std::min_element(
        FScans.begin(), FScans.end(),
        [](const auto& Left, const auto& Right) { return Left->LastUse < Right->LastUse; });
    // The move leaves a null pointer in the list, so the erase has to follow before another search
    // dereferences it.
    scan = std::move(*oldest);
    FScans.erase(oldest);
  }
  scan->Slot = Slot;
  scan->Low.assign(Low.begin(), Low.end());
  scan->High.assign(High.begin(), High.end());
  scan->Records.Assign(Records);
  scan->LastUse = ++FUses;
  FScans.push_back(std::move(scan));
}

void TKeptRangeScans::Clear() {
  FScans.clear();
}

}  // namespace kolvex
