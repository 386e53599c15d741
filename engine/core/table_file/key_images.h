// Sortable key images of single values, the byte comparison of keys and the
// counters of key compression.
//
// Every image is written most significant byte first, with the encoding
// chosen so that the plain unsigned byte order of two images of the same type
// is the order of their values. Index searches then compare keys with
// CompareBuffers alone and never decode a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kolvex {

// Byte widths of the images.
inline constexpr int32_t kIntegerKeySize = 4;
inline constexpr int32_t kSmallIntKeySize = 2;
inline constexpr int32_t kWordKeySize = 2;
inline constexpr int32_t kLargeIntKeySize = 8;
inline constexpr int32_t kCurrencyKeySize = 8;
inline constexpr int32_t kFloatKeySize = 8;

// Signed integers: big-endian with the sign bit inverted, so that negative
// values come first.
void EncodeIntegerKey(int32_t Value, uint8_t* Key);
void EncodeSmallIntKey(int16_t Value, uint8_t* Key);
void EncodeLargeIntKey(int64_t Value, uint8_t* Key);
// Unsigned 16-bit values: big-endian as they are.
void EncodeWordKey(uint16_t Value, uint8_t* Key);
// A Currency value as its scaled integer (value x 10,000); the image of
// EncodeLargeIntKey.
void EncodeCurrencyKey(int64_t Value, uint8_t* Key);
// IEEE doubles: a value >= 0 (-0.0 included, which gets the image of 0.0)
// keeps its bits with the sign bit set; a negative value has every bit
// inverted, so that a larger magnitude sorts first.
void EncodeFloatKey(double Value, uint8_t* Key);

// Compares Count bytes as unsigned values: 0 when all are equal, else 1 when
// Left's first differing byte is the greater and -1 when it is the smaller,
// both negated when Descending. An absent (null) Left compares as 1 and an
// absent Right, against a present Left, as -1, whatever Descending says.
// Inline: every step of an index search makes a few of these compares.
inline int CompareBuffers(const void* Left, const void* Right, int32_t Count, bool Descending) {
  if (Left == nullptr) return 1;
  if (Right == nullptr) return -1;
  if (Count <= 0) return 0;
  const int result = std::memcmp(Left, Right, static_cast<std::size_t>(Count));
  if (result == 0) return 0;
  return (result > 0) != Descending ? 1 : -1;
}

// Key compression stores a run length in one byte, so both counters stop at
// kMaxCompressionCount.
inline constexpr int32_t kMaxCompressionCount = 254;

// Number of leading bytes A and B share, at most Count and at most
// kMaxCompressionCount.
int32_t CountEqualPrefix(const uint8_t* A, const uint8_t* B, int32_t Count);
// Number of zero bytes ending at Last (inclusive), counted backwards, at most
// Count and at most kMaxCompressionCount.
int32_t CountTrailingZeroBytes(const uint8_t* Last, int32_t Count);
// Writes Count zero bytes at P; nothing when Count <= 0.
void FillZeroBytes(uint8_t* P, int32_t Count);

}  // namespace kolvex
