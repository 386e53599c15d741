#include "engine/core/base/data_bitmap.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace kolvex {

namespace {

using TWord = uint64_t;
constexpr TWord kAllOnes = ~TWord{0};

// Set bits in Count words. The build targets the x86-64 baseline, where
// std::popcount is a library call per word; counting a 100,000-row bitmap is
// every count's last step, so the loop is also compiled for the processor's
// population-count instruction and the loader picks the version the machine
// runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("popcnt", "default")))
#endif
int64_t CountSetBits(const TWord* Words, std::size_t Count) {
  int64_t total = 0;
  for (std::size_t i = 0; i < Count; ++i) total += std::popcount(Words[i]);
  return total;
}

// Bit index (0-based) of the Rank-th set bit of Bits, counting up from bit 0; Rank is 1-based and
// at most popcount(Bits).
int LowestBitOfRank(TWord Bits, int Rank) {
  for (; Rank > 1; --Rank) Bits &= Bits - 1;
  return std::countr_zero(Bits);
}

// Bit index (0-based) of the Rank-th set bit of Bits, counting down from bit 63.
int HighestBitOfRank(TWord Bits, int Rank) {
  for (; Rank > 1; --Rank) Bits &= ~(TWord{1} << (63 - std::countl_zero(Bits)));
  return 63 - std::countl_zero(Bits);
}

// The bit index of the Remaining-th match in Matches, counted by BitOfRank
// from the end a scan comes from; none when the word holds fewer, Remaining
// then less the word's matches. A walk's step asks for the first match,
// which needs no count (a library call per word on the baseline build).
template <typename TBitOfRank>
std::optional<int> RankedMatch(TWord Matches, int64_t& Remaining, TBitOfRank BitOfRank) {
  const int Count = Remaining == 1 ? 1 : std::popcount(Matches);
  if (Count >= Remaining) return BitOfRank(Matches, static_cast<int>(Remaining));
  Remaining -= Count;
  return std::nullopt;
}

// Words[i] = Combine(Words[i], Source[i]) for every word of Words; Source words beyond its end
// count as 0.
template <typename TCombine>
void CombineWords(std::vector<TWord>& Words, const std::vector<TWord>& Source, TCombine Combine) {
  const std::size_t Common = std::min(Words.size(), Source.size());
  for (std::size_t i = 0; i < Common; ++i) Words[i] = Combine(Words[i], Source[i]);
  for (std::size_t i = Common; i < Words.size(); ++i) Words[i] = Combine(Words[i], TWord{0});
}

}  // namespace

std::size_t TDataBitmap::WordsFor(int64_t Bits) {
  return static_cast<std::size_t>((Bits + kWordBits - 1) / kWordBits);
}

TDataBitmap::TWord TDataBitmap::LastWordMask() const {
  const int EdgeBits = FBitCount % kWordBits;
  return EdgeBits == 0 ? kAllOnes : (TWord{1} << EdgeBits) - 1;
}

void TDataBitmap::ClearEdgeBits() {
  if (!FBitmap.empty()) FBitmap.back() &= LastWordMask();
}

void TDataBitmap::SetBitCount(int32_t Value) {
  const int32_t NewCount = std::max(Value, 0);
  if (NewCount == FBitCount) return;
  FBitCount = NewCount;
  if (NewCount == 0) {
    std::vector<TWord>().swap(FBitmap);
    return;
  }
  // Dropped words leave the capacity in place; words added later come back zero-filled.
  FBitmap.resize(WordsFor(NewCount));
  ClearEdgeBits();
}

bool TDataBitmap::BitSet(int32_t Value) const {
  if (Value < 1 || Value > FBitCount) return false;
  const uint32_t Index = static_cast<uint32_t>(Value - 1);
  return (FBitmap[Index / kWordBits] >> (Index % kWordBits)) & 1;
}

void TDataBitmap::SetBit(int32_t Value) {
  if (Value < 1 || Value > FBitCount) return;
  const uint32_t Index = static_cast<uint32_t>(Value - 1);
  FBitmap[Index / kWordBits] |= TWord{1} << (Index % kWordBits);
}

void TDataBitmap::ClearBit(int32_t Value) {
  if (Value < 1 || Value > FBitCount) return;
  const uint32_t Index = static_cast<uint32_t>(Value - 1);
  FBitmap[Index / kWordBits] &= ~(TWord{1} << (Index % kWordBits));
}

int32_t TDataBitmap::TotalBitsSet() const {
  return static_cast<int32_t>(CountSetBits(FBitmap.data(), FBitmap.size()));
}

bool TDataBitmap::NextMatchingBits(int32_t& Value, int32_t NumBits, bool Invert) const {
  if (NumBits < 1) return false;
  const int64_t First = std::max<int64_t>(int64_t{Value} + 1, 1);
  if (First > FBitCount) return false;
  const std::size_t FirstIndex = static_cast<std::size_t>(First - 1);
  const std::size_t LastWord = FBitmap.size() - 1;
  const TWord Flip = Invert ? kAllOnes : 0;
  int64_t Remaining = NumBits;
  // The first word's bits below First are masked off before the loop, the
  // last word's bits above BitCount in it.
  std::size_t i = FirstIndex / kWordBits;
  TWord Matches = (FBitmap[i] ^ Flip) & (kAllOnes << (FirstIndex % kWordBits));
  for (;;) {
    if (i == LastWord) Matches &= LastWordMask();
    if (Matches != 0) {
      if (const std::optional<int> Bit = RankedMatch(Matches, Remaining, LowestBitOfRank)) {
        Value = static_cast<int32_t>(i * kWordBits + *Bit + 1);
        return true;
      }
    }
    if (i == LastWord) return false;
    Matches = FBitmap[++i] ^ Flip;
  }
}

bool TDataBitmap::NextBitsSet(int32_t& Value, int32_t NumBits) const {
  return NextMatchingBits(Value, NumBits, false);
}

bool TDataBitmap::NextBitsClear(int32_t& Value, int32_t NumBits) const {
  return NextMatchingBits(Value, NumBits, true);
}

bool TDataBitmap::PriorBitsSet(int32_t& Value, int32_t NumBits) const {
  if (NumBits < 1) return false;
  const int64_t Last = std::min<int64_t>(int64_t{Value} - 1, FBitCount);
  if (Last < 1) return false;
  const std::size_t LastIndex = static_cast<std::size_t>(Last - 1);
  const std::size_t StartWord = LastIndex / kWordBits;
  int64_t Remaining = NumBits;
  for (std::size_t i = StartWord + 1; i-- > 0;) {
    TWord Matches = FBitmap[i];
    if (i == StartWord) Matches &= kAllOnes >> (kWordBits - 1 - LastIndex % kWordBits);
    if (Matches == 0) continue;
    if (const std::optional<int> Bit = RankedMatch(Matches, Remaining, HighestBitOfRank)) {
      Value = static_cast<int32_t>(i * kWordBits + *Bit + 1);
      return true;
    }
  }
  return false;
}

bool TDataBitmap::NextBitSetWithin(int32_t& Value, int32_t Reach) const {
  const int64_t First = std::max<int64_t>(int64_t{Value} + 1, 1);
  const int64_t Last = std::min<int64_t>(int64_t{Value} + Reach, FBitCount);
  if (Reach < 1 || First > Last) return false;
  const std::size_t FirstIndex = static_cast<std::size_t>(First - 1);
  const std::size_t LastIndex = static_cast<std::size_t>(Last - 1);
  for (std::size_t i = FirstIndex / kWordBits; i <= LastIndex / kWordBits; ++i) {
    TWord Matches = FBitmap[i];
    if (i == FirstIndex / kWordBits) Matches &= kAllOnes << (FirstIndex % kWordBits);
    if (i == LastIndex / kWordBits) Matches &= kAllOnes >> (kWordBits - 1 - LastIndex % kWordBits);
    if (Matches == 0) continue;
    Value = static_cast<int32_t>(i * kWordBits + std::countr_zero(Matches) + 1);
    return true;
  }
  return false;
}

bool TDataBitmap::PriorBitSetWithin(int32_t& Value, int32_t Reach) const {
  const int64_t First = std::max<int64_t>(int64_t{Value} - Reach, 1);
  const int64_t Last = std::min<int64_t>(int64_t{Value} - 1, FBitCount);
  if (Reach < 1 || First > Last) return false;
  const std::size_t FirstIndex = static_cast<std::size_t>(First - 1);
  const std::size_t LastIndex = static_cast<std::size_t>(Last - 1);
  for (std::size_t i = LastIndex / kWordBits + 1; i-- > FirstIndex / kWordBits;) {
    TWord Matches = FBitmap[i];
    if (i == FirstIndex / kWordBits) Matches &= kAllOnes << (FirstIndex % kWordBits);
    if (i == LastIndex / kWordBits) Matches &= kAllOnes >> (kWordBits - 1 - LastIndex % kWordBits);
    if (Matches == 0) continue;
    Value = static_cast<int32_t>(i * kWordBits + kWordBits - 1 - std::countl_zero(Matches) + 1);
    return true;
  }
  return false;
}

void TDataBitmap::AndBits(const TDataBitmap& Source) {
  CombineWords(FBitmap, Source.FBitmap, [](TWord A, TWord B) { return A & B; });
  ClearEdgeBits();
}

void TDataBitmap::OrBits(const TDataBitmap& Source) {
  CombineWords(FBitmap, Source.FBitmap, [](TWord A, TWord B) { return A | B; });
  ClearEdgeBits();
}

void TDataBitmap::XorBits(const TDataBitmap& Source) {
  CombineWords(FBitmap, Source.FBitmap, [](TWord A, TWord B) { return A ^ B; });
  ClearEdgeBits();
}

void TDataBitmap::AndNotBits(const TDataBitmap& Source) {
  CombineWords(FBitmap, Source.FBitmap, [](TWord A, TWord B) { return A & ~B; });
}

void TDataBitmap::NotBits() {
  for (TWord& Word : FBitmap) Word = ~Word;
  ClearEdgeBits();
}

void TDataBitmap::ClearBits() {
  std::fill(FBitmap.begin(), FBitmap.end(), TWord{0});
}

void TDataBitmap::SetBits() {
  std::fill(FBitmap.begin(), FBitmap.end(), kAllOnes);
  ClearEdgeBits();
}

void TDataBitmap::Assign(const TDataBitmap& Source) {
  SetBitCount(Source.FBitCount);
  // Same sizes now, so the words are copied in place.
  FBitmap = Source.FBitmap;
}

}  // namespace kolvex
