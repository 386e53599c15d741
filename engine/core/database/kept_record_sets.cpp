/*
 * Keeps record bitmaps and bound places under byte-string names, so that one lookup serves several
 * kinds of result. A caller builds a name with one of the name functions, asks for it, and on a
 * miss computes the result and stores it under the same name. Sets and places sit in separate
 * lists with separate limits, but share the table state they were made at and the counter that
 * orders their use.
 */
#include "engine/core/database/kept_record_sets.h"

#include <algorithm>

#include "engine/core/base/byte_order.h"

namespace kolvex {

namespace {

// The kind is a name's first byte, so these values must stay distinct: a range scan and an
// outside-range set of the same slot and bounds differ in nothing else.
constexpr uint8_t kRangeScanSet = 1;
constexpr uint8_t kConditionSet = 2;
constexpr uint8_t kBoundPlace = 3;
constexpr uint8_t kOutsideRangeSet = 4;

// The name of a set of a range of index slot Slot: Kind, then the bounds.
std::vector<uint8_t> RangeName(uint8_t Kind, uint8_t Slot, std::span<const uint8_t> Low,
                               std::span<const uint8_t> High) {
  // The low bound's length keeps two bound pairs of one total length apart.
  std::vector<uint8_t> name(6);
  // Kind, slot and a four-byte length fill the six bytes. Low {1,2} with High {3} and Low {1} with
  // High {2,3} both end in 1,2,3, but their lengths 2 and 1 differ.
  name[0] = Kind;
  name[1] = Slot;
  PutLittleEndian<uint32_t>(name, 2, static_cast<uint32_t>(Low.size()));
  name.insert(name.end(), Low.begin(), Low.end());
  name.insert(name.end(), High.begin(), High.end());
  return name;
}

}  // namespace

std::vector<uint8_t> TKeptRecordSets::RangeScanName(uint8_t Slot, std::span<const uint8_t> Low,
                                                    std::span<const uint8_t> High) {
  return RangeName(kRangeScanSet, Slot, Low, High);
}

std::vector<uint8_t> TKeptRecordSets::OutsideRangeName(uint8_t Slot, std::span<const uint8_t> Low,
                                                       std::span<const uint8_t> High) {
  return RangeName(kOutsideRangeSet, Slot, Low, High);
}

std::vector<uint8_t> TKeptRecordSets::ConditionName(std::span<const uint8_t> PackedCondition) {
  std::vector<uint8_t> name(1, kConditionSet);
  name.insert(name.end(), PackedCondition.begin(), PackedCondition.end());
  return name;
}

std::vector<uint8_t> TKeptRecordSets::BoundPlaceName(uint8_t Slot, bool LastNotAbove,
                                                     std::span<const uint8_t> Key) {
  // The flag has its own byte, so one key can have both of its places kept. The key comes last and
  // needs no length.
  std::vector<uint8_t> name{kBoundPlace, Slot, static_cast<uint8_t>(LastNotAbove ? 1 : 0)};
  name.insert(name.end(), Key.begin(), Key.end());
  return name;
}

bool TKeptRecordSets::Holds(const TTableState& State) {
  if (State == FState) return true;
  // Both lists go together, since the single FState vouches for sets and places alike.
  Clear();
  FState = State;
  return false;
}

const TDataBitmap* TKeptRecordSets::Find(const TTableState& State, std::span<const uint8_t> Name) {
  if (!Holds(State)) return nullptr;
  for (const std::unique_ptr<TKeptSet>& set : FSets)
    if (std::equal(set->Name.begin(), set->Name.end(), Name.begin(), Name.end())) {
      set->LastUse = ++FUses;
      // The pointer leads into the kept set, so it holds only until that set is dropped or reused
      // by a later Keep.
      return &set->Records;
    }
  return nullptr;
}

void TKeptRecordSets::Keep(const TTableState& State, std::span<const uint8_t> Name,
                           const TDataBitmap& Records) {
  Holds(State);
  std::unique_ptr<TKeptSet> set;
  if (FSets.size() < kMaxKept) {
    set = std::make_unique<TKeptSet>();
  } else {
    const auto oldest = std::min_element(
        FSets.begin(), FSets.end(),
        [](const auto& Left, const auto& Right) { return Left->LastUse < Right->LastUse; });
    set = std::move(*oldest);
    FSets.erase(oldest);
  }
  set->Name.assign(Name.begin(), Name.end());
  set->Records.Assign(Records);
  set->LastUse = ++FUses;
  FSets.push_back(std::move(set));
}

std::optional<TKeptRecordSets::TBoundPlace> TKeptRecordSets::FindBoundPlace(
    const TTableState& State, std::span<const uint8_t> Name) {
  if (!Holds(State)) return std::nullopt;
  for (TKeptBoundPlace& kept : FBoundPlaces)
    if (std::equal(kept.Name.begin(), kept.Name.end(), Name.begin(), Name.end())) {
      kept.LastUse = ++FUses;
      // The place is returned by value, so it outlasts a later eviction, unlike the pointer from
      // Find.
      return kept.Place;
    }
  return std::nullopt;
}

void TKeptRecordSets::KeepBoundPlace(const TTableState& State, std::span<const uint8_t> Name,
                                     const TBoundPlace& Place) {
  Holds(State);
  // Making room before the push keeps the list from exceeding its limit.
  if (FBoundPlaces.size() >= kMaxKeptBoundPlaces)
    FBoundPlaces.erase(std::min_element(
        FBoundPlaces.begin(), FBoundPlaces.end(),
        [](const auto& Left, const auto& Right) { return Left.LastUse < Right.LastUse; }));
  FBoundPlaces.push_back({std::vector<uint8_t>(Name.begin(), Name.end()), Place, ++FUses});
}

void TKeptRecordSets::Clear() {
  FSets.clear();
  FBoundPlaces.clear();
}

}  // namespace kolvex
