/*
 * Turns single values into byte strings that sort as the values do, and counts shared leading
 * bytes and zero runs for key compression. The encoders adjust the sign bits first and then share
 * one big-endian writer. Nothing here keeps state or checks a buffer's size, so callers supply the
 * full width of each image.
 */
#include "engine/core/table_file/key_images.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kolvex {
namespace {

// Writes the low Size bytes of Bits most significant first.
void WriteBigEndian(uint64_t Bits, int32_t Size, uint8_t* Key) {
  for (int32_t I = Size - 1; I >= 0; --I) {
    Key[I] = static_cast<uint8_t>(Bits);
    Bits >>= 8;
  }
}

}  // namespace

void EncodeIntegerKey(int32_t Value, uint8_t* Key) {
  // -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00, so -1 sorts first.
  WriteBigEndian(static_cast<uint32_t>(Value) ^ 0x80000000u, kIntegerKeySize, Key);
}

void EncodeSmallIntKey(int16_t Value, uint8_t* Key) {
  WriteBigEndian(static_cast<uint16_t>(Value) ^ 0x8000u, kSmallIntKeySize, Key);
}

void EncodeLargeIntKey(int64_t Value, uint8_t* Key) {
  WriteBigEndian(static_cast<uint64_t>(Value) ^ 0x8000000000000000u, kLargeIntKeySize, Key);
}

void EncodeWordKey(uint16_t Value, uint8_t* Key) {
  WriteBigEndian(Value, kWordKeySize, Key);
}

void EncodeCurrencyKey(int64_t Value, uint8_t* Key) {
  EncodeLargeIntKey(Value, Key);
}

void EncodeFloatKey(double Value, uint8_t* Key) {
  constexpr uint64_t kSignBit = 0x8000000000000000u;
  uint64_t Bits = std::bit_cast<uint64_t>(Value);
  if (Bits == kSignBit) {
    Bits = 0;  // -0.0 equals 0.0 and must get the same image
  }
  // -2.0 starts with 3F FF, -1.0 with 40 0F and 1.0 with BF F0, which is their numeric order.
  Bits = (Bits & kSignBit) != 0 ? ~Bits : Bits | kSignBit;
  WriteBigEndian(Bits, kFloatKeySize, Key);
}

int32_t CountEqualPrefix(const uint8_t* A, const uint8_t* B, int32_t Count) {
  const int32_t Limit = std::min(Count, kMaxCompressionCount);
  int32_t Equal = 0;
  while (Equal < Limit && A[Equal] == B[Equal]) {
    ++Equal;
  }
  return Equal;
}

int32_t CountTrailingZeroBytes(const uint8_t* Last, int32_t Count) {
  const int32_t Limit = std::min(Count, kMaxCompressionCount);
  int32_t Zeros = 0;
  while (Zeros < Limit && *(Last - Zeros) == 0) {
    ++Zeros;
  }
  return Zeros;
}

void FillZeroBytes(uint8_t* P, int32_t Count) {
  // A negative Count would turn into a huge size_t.
  if (Count > 0) {
    std::memset(P, 0, static_cast<std::size_t>(Count));
  }
}

}  // namespace kolvex
