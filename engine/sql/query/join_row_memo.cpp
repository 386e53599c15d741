#include "engine/sql/query/join_row_memo.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/base/debug_check.h"

namespace kolvex {

namespace {

// Slots of the smallest table: a join to a small table keeps a few sets.
constexpr std::size_t kFirstSlots = 16;

}  // namespace

// A key is a few values of a row (a maker's name, a number): mixed a word at
// a time, inline, as a source row's look-up asks for it.
std::size_t TJoinRowMemo::HashOf(std::span<const uint8_t> Key) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  uint64_t Hash = Key.size() * kMultiplier;
  std::size_t At = 0;
  for (; At + sizeof(uint64_t) <= Key.size(); At += sizeof(uint64_t)) {
    uint64_t Word = 0;
    std::memcpy(&Word, Key.data() + At, sizeof Word);
    Hash = (Hash ^ Word) * kMultiplier;
    Hash ^= Hash >> 29;
  }
  uint64_t Tail = 0;
  for (std::size_t Byte = 0; At < Key.size(); ++At, Byte += 8) Tail |= uint64_t{Key[At]} << Byte;
  Hash = (Hash ^ Tail) * kMultiplier;
  return static_cast<std::size_t>(Hash ^ (Hash >> 32));
}

const TJoinRowMemo::TRecords* TJoinRowMemo::Find(std::span<const uint8_t> Key) const {
  if (FSlots.empty()) return nullptr;
  const std::size_t Hash = HashOf(Key);
  const std::size_t Mask = FSlots.size() - 1;
  for (std::size_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
    const TSet* Set = FSlots[Slot];
    if (Set == nullptr) return nullptr;
    if (Set->Hash == Hash && std::equal(Set->Key.begin(), Set->Key.end(), Key.begin(), Key.end()))
      return &Set->Records;
  }
}

void TJoinRowMemo::Place(const TSet& Set) {
  const std::size_t Mask = FSlots.size() - 1;
  std::size_t Slot = Set.Hash & Mask;
  while (FSlots[Slot] != nullptr) Slot = (Slot + 1) & Mask;
  FSlots[Slot] = &Set;
}

const TJoinRowMemo::TRecords* TJoinRowMemo::Keep(std::span<const uint8_t> Key, TRecords Records) {
  // A second set under one key would leave the first found and this one lost.
  KOLVEX_DEBUG_CHECK(Find(Key) == nullptr);
  std::size_t Bytes = Key.size();
  for (const std::vector<uint8_t>& Record : Records) Bytes += Record.size();
  if (Bytes > Room()) {
    Close();
    return nullptr;
  }
  FBytes += Bytes;
  const std::size_t Hash = HashOf(Key);
  FSets.push_back({Hash, std::vector<uint8_t>(Key.begin(), Key.end()), std::move(Records)});
  if (FSets.size() * 2 > FSlots.size()) {
    FSlots.assign(std::max(kFirstSlots, FSlots.size() * 2), nullptr);
    for (const TSet& Set : FSets) Place(Set);
  } else {
    Place(FSets.back());
  }
  return &FSets.back().Records;
}

void TJoinRowMemo::Clear() {
  FSets.clear();
  FSlots.clear();
  FBytes = 0;
  FClosed = false;
}

}  // namespace kolvex
