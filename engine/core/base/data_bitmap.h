// A bit set over 1-based positions: the record numbers of a table (record locks, filter and range
// results) or the handle numbers of a handle table.
//
// Position k lives in bit (k-1) mod 64 of word (k-1) div 64, least significant bit first. Scans,
// counts and combinations work on whole 64-bit words, since a bitmap spans every record of a
// table and filters combine bitmaps of millions of bits.
//
// Invariants:
// - Every bit above BitCount in the words is clear; whole-word counting and combining rely on it.
// - Positions outside 1..BitCount are never stored: setting or clearing one changes nothing and
//   reading one gives clear.
// - The allocation only grows while BitCount stays positive, so shrinking and growing again
//   costs no reallocation; BitCount 0 frees it.
#pragma once

#include <cstdint>
#include <vector>

namespace kolvex {

class TDataBitmap {
 public:
  TDataBitmap() = default;
  TDataBitmap(const TDataBitmap&) = delete;
  TDataBitmap& operator=(const TDataBitmap&) = delete;

  int32_t BitCount() const { return FBitCount; }
  // Resizes to Value bits (a negative count reads as 0): bits that stay keep their state, new
  // bits are clear.
  void SetBitCount(int32_t Value);

  bool BitSet(int32_t Value) const;
  void SetBit(int32_t Value);
  void ClearBit(int32_t Value);

  int32_t TotalBitsSet() const;

  // The scans move Value to the NumBits-th matching bit after (Next) or before (Prior) it and
  // return true; with fewer matches, or NumBits below 1, they return false and leave Value as it
  // was. Value 0 starts a forward scan at bit 1, Value BitCount+1 a backward scan at the last bit.
  bool NextBitSet(int32_t& Value) const { return NextBitsSet(Value, 1); }
  bool NextBitsSet(int32_t& Value, int32_t NumBits) const;
  bool PriorBitSet(int32_t& Value) const { return PriorBitsSet(Value, 1); }
  bool PriorBitsSet(int32_t& Value, int32_t NumBits) const;
  bool NextBitClear(int32_t& Value) const { return NextBitsClear(Value, 1); }
  bool NextBitsClear(int32_t& Value, int32_t NumBits) const;
  // As NextBitSet and PriorBitSet, looking no further than Reach positions from Value (Reach
  // below 1: nowhere): a walk that ends at a long run of clear bits reads only that run.
  bool NextBitSetWithin(int32_t& Value, int32_t Reach) const;
  bool PriorBitSetWithin(int32_t& Value, int32_t Reach) const;

  // Combine bits 1..BitCount with the same bits of Source. Source normally has the same
  // BitCount; its bits beyond its own BitCount count as clear.
  void AndBits(const TDataBitmap& Source);
  void OrBits(const TDataBitmap& Source);
  void XorBits(const TDataBitmap& Source);
  // Clears every bit that is set in Source: this AND NOT Source.
  void AndNotBits(const TDataBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();

  // Takes Source's BitCount and bits.
  void Assign(const TDataBitmap& Source);

 private:
  using TWord = uint64_t;
  static constexpr int32_t kWordBits = 64;

  // Words needed for Bits bits.
  static std::size_t WordsFor(int64_t Bits);
  // The bits of the last word that lie within BitCount.
  TWord LastWordMask() const;
  // Clears the bits above BitCount in the last word.
  void ClearEdgeBits();
  // Forward scan over the words as they are (Invert false) or inverted (true).
  bool NextMatchingBits(int32_t& Value, int32_t NumBits, bool Invert) const;

  // The words in use: exactly WordsFor(FBitCount) of them; the vector's capacity is the allocation.
  std::vector<TWord> FBitmap;
  int32_t FBitCount = 0;
};

}  // namespace kolvex
