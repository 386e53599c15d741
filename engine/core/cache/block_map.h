// The cached blocks of one buffered file by block number: an open-addressing
// hash table that owns its buffers.
//
// Every fetch of a block looks its number up, and a miss that reuses a
// victim moves the victim to its new number, so these are the cache's
// hottest operations. A node-based map divides by a prime on each of them and
// follows a pointer to every node; here a slot holds the number and the
// buffer, the table's size is a power of two and a number's home slot is the
// top bits of a multiplicative hash.
//
// Beside the table, a bitmap of the numbers present below kTrackedNumbers
// (it grows to the highest one inserted): a lookup of a number that is not
// there, as every block of a scan's read-ahead is, reads one word of it
// instead of a probe run.
//
// Layout: FSlots.size() is a power of two (or 0 before the first insert);
// a slot is empty when its buffer is null. Collisions probe forward (linear
// probing, wrapping round); erasing shifts the later members of the probe
// run back, so no slot is ever marked deleted and a lookup stops at the
// first empty slot. At most half the slots are used.
// Invariant: a present number is found before any empty slot on the probe
// run from its home slot; each number is present at most once; a number in
// [0, kTrackedNumbers) has its bit in FPresent set exactly while present.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kolvex {

template <class TValue>
class TBlockMap {
 public:
  using TSlot = std::pair<int32_t, std::unique_ptr<TValue>>;

  // Walks the used slots in slot order (no order of numbers).
  template <class TSlotPointer>
  class TIterator {
   public:
    TIterator(TSlotPointer Slot, TSlotPointer End) : FSlot(Slot), FEnd(End) { SkipEmpty(); }
    auto& operator*() const { return *FSlot; }
    TIterator& operator++() {
      ++FSlot;
      SkipEmpty();
      return *this;
    }
    bool operator==(const TIterator& Other) const { return FSlot == Other.FSlot; }

   private:
    void SkipEmpty() {
      while (FSlot != FEnd && FSlot->second == nullptr) ++FSlot;
    }
    TSlotPointer FSlot;
    TSlotPointer FEnd;
  };

  std::size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  TIterator<TSlot*> begin() { return {FSlots.data(), FSlots.data() + FSlots.size()}; }
  TIterator<TSlot*> end() { return {FSlots.data() + FSlots.size(), FSlots.data() + FSlots.size()}; }
  TIterator<const TSlot*> begin() const { return {FSlots.data(), FSlots.data() + FSlots.size()}; }
  TIterator<const TSlot*> end() const {
    return {FSlots.data() + FSlots.size(), FSlots.data() + FSlots.size()};
  }

  // Room for Count values without a rehash.
  void reserve(std::size_t Count) {
    if (SlotsFor(Count) > FSlots.size()) Rehash(SlotsFor(Count));
  }

  // Whether Number may be present: false only when it is not.
  bool MayContain(int32_t Number) const { return !Tracked(Number) || PresentBit(Number); }

  // The value under Number, or null.
  TValue* Find(int32_t Number) const {
    if (FSlots.empty() || !MayContain(Number)) return nullptr;
    for (std::size_t i = Home(Number);; i = Next(i)) {
      const TSlot& slot = FSlots[i];
      if (slot.second == nullptr) return nullptr;
      if (slot.first == Number) return slot.second.get();
    }
  }
  bool Contains(int32_t Number) const { return Find(Number) != nullptr; }

  // Adds Value (not null) under Number, which must not be present; false,
  // Value left with the caller, when it is.
  bool Insert(int32_t Number, std::unique_ptr<TValue>& Value) {
    if (SlotsFor(FCount + 1) > FSlots.size()) Rehash(SlotsFor(FCount + 1));
    std::size_t i = Home(Number);
    for (; FSlots[i].second != nullptr; i = Next(i))
      if (FSlots[i].first == Number) return false;
    // The bitmap grows before the value moves in: a failed allocation
    // leaves the map as it was.
    if (Tracked(Number) && WordOf(Number) >= FPresent.size()) FPresent.resize(WordOf(Number) + 1);
    FSlots[i] = {Number, std::move(Value)};
    ++FCount;
    if (Tracked(Number)) FPresent[WordOf(Number)] |= BitOf(Number);
    return true;
  }

  // Takes the value under Number out of the map; null when none is there.
  std::unique_ptr<TValue> Extract(int32_t Number) {
    if (FSlots.empty()) return nullptr;
    std::size_t i = Home(Number);
    for (; FSlots[i].second != nullptr; i = Next(i))
      if (FSlots[i].first == Number) {
        std::unique_ptr<TValue> value = std::move(FSlots[i].second);
        CloseGap(i);
        --FCount;
        if (Tracked(Number)) FPresent[WordOf(Number)] &= ~BitOf(Number);
        return value;
      }
    return nullptr;
  }

  void clear() {
    for (TSlot& slot : FSlots) slot.second.reset();
    FCount = 0;
    FPresent.clear();
  }

 private:
  // Numbers the bitmap covers: 8 MB of it at most.
  static constexpr int32_t kTrackedNumbers = int32_t{1} << 26;
  static bool Tracked(int32_t Number) { return Number >= 0 && Number < kTrackedNumbers; }
  static std::size_t WordOf(int32_t Number) { return static_cast<std::size_t>(Number) >> 6; }
  static uint64_t BitOf(int32_t Number) { return uint64_t{1} << (Number & 63); }
  bool PresentBit(int32_t Number) const {
    return WordOf(Number) < FPresent.size() && (FPresent[WordOf(Number)] & BitOf(Number)) != 0;
  }

  static std::size_t SlotsFor(std::size_t Count) {
    return Count == 0 ? 0 : std::max<std::size_t>(std::bit_ceil(Count * 2), 8);
  }
  // Fibonacci hashing: the top bits of the number times 2^64 / golden ratio.
  std::size_t Home(int32_t Number) const {
    return static_cast<std::size_t>(
        (static_cast<uint64_t>(static_cast<uint32_t>(Number)) * 0x9E3779B97F4A7C15ULL) >> FShift);
  }
  std::size_t Next(std::size_t Slot) const { return (Slot + 1) & (FSlots.size() - 1); }

  void Rehash(std::size_t SlotCount) {
    std::vector<TSlot> old = std::move(FSlots);
    FSlots = std::vector<TSlot>(SlotCount);
    FShift = 64 - std::countr_zero(SlotCount);
    for (TSlot& slot : old) {
      if (slot.second == nullptr) continue;
      std::size_t i = Home(slot.first);
      while (FSlots[i].second != nullptr) i = Next(i);
      FSlots[i] = std::move(slot);
    }
  }

  // Slot Gap was emptied: moves back each later member of its probe run
  // whose home slot does not lie cyclically in (Gap, its slot].
  void CloseGap(std::size_t Gap) {
    for (std::size_t i = Next(Gap); FSlots[i].second != nullptr; i = Next(i)) {
      const std::size_t home = Home(FSlots[i].first);
      const bool homeAfterGap = Gap <= i ? (Gap < home && home <= i) : (Gap < home || home <= i);
      if (homeAfterGap) continue;
      FSlots[Gap] = std::move(FSlots[i]);
      Gap = i;
    }
  }

  std::vector<TSlot> FSlots;
  std::vector<uint64_t> FPresent;
  std::size_t FCount = 0;
  int FShift = 64;
};

}  // namespace kolvex
