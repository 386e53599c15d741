// Small integer and bit routines, and the larger and smaller of two values
// of each engine number type.
#pragma once

#include <cstdint>
#include <limits>


namespace kolvex {

// Currency: a fixed-point number with four decimals in an int64.
using TCurrency = int64_t;

// N + 1, wrapping from the largest int32 to 1 (never 0 or negative): record
// IDs and BLOB signatures.
constexpr int32_t IncrementWithWrap(int32_t N) {
  return N == std::numeric_limits<int32_t>::max() ? 1 : N + 1;
}

// -N in two's complement; the smallest int32 is its own negation.
constexpr int32_t NegateInteger(int32_t N) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(N));
}

// The smallest multiple of B not below A (A itself when it is one); A when
// B is 0, which has no multiples to choose from.
constexpr int64_t RoundUpToMultiple(int64_t A, int64_t B) {
  if (B == 0) return A;
  // The remainder takes A's sign: below a positive A lies a multiple, above a
  // negative A the multiple sought.
  const int64_t Remainder = A % B;
  if (Remainder <= 0) return A - Remainder;
  return A - Remainder + (B > 0 ? B : -B);
}

// Bit (Bit mod 32) of a 32-bit word.
constexpr bool TestBit(uint32_t Word, int32_t Bit) {
  return (Word >> (Bit & 31)) & 1u;
}
constexpr void AssignBit(uint32_t& Word, int32_t Bit, bool Value) {
  const uint32_t Mask = 1u << (Bit & 31);
  Word = Value ? Word | Mask : Word & ~Mask;
}

// The larger (or smaller) of A and B; A on a tie.
template <class T>
constexpr T LargerOf(T A, T B) {
  return B > A ? B : A;
}
template <class T>
constexpr T SmallerOf(T A, T B) {
  return B < A ? B : A;
}

constexpr int32_t IntegerMax(int32_t A, int32_t B) {
  return LargerOf(A, B);
}
constexpr int32_t IntegerMin(int32_t A, int32_t B) {
  return SmallerOf(A, B);
}
constexpr int64_t LargeIntMax(int64_t A, int64_t B) {
  return LargerOf(A, B);
}
constexpr int64_t LargeIntMin(int64_t A, int64_t B) {
  return SmallerOf(A, B);
}
constexpr uint16_t WordMax(uint16_t A, uint16_t B) {
  return LargerOf(A, B);
}
constexpr uint16_t WordMin(uint16_t A, uint16_t B) {
  return SmallerOf(A, B);
}
constexpr int16_t SmallIntMax(int16_t A, int16_t B) {
  return LargerOf(A, B);
}
constexpr int16_t SmallIntMin(int16_t A, int16_t B) {
  return SmallerOf(A, B);
}
constexpr TCurrency CurrencyMax(TCurrency A, TCurrency B) {
  return LargerOf(A, B);
}
constexpr TCurrency CurrencyMin(TCurrency A, TCurrency B) {
  return SmallerOf(A, B);
}
constexpr long double FloatMax(long double A, long double B) {
  return LargerOf(A, B);
}
constexpr long double FloatMin(long double A, long double B) {
  return SmallerOf(A, B);
}
constexpr uint8_t ByteMax(uint8_t A, uint8_t B) {
  return LargerOf(A, B);
}
constexpr uint8_t ByteMin(uint8_t A, uint8_t B) {
  return SmallerOf(A, B);
}

// Value + Delta in two's complement, as the stored int32 wraps: header
// stamps and counters, cache statistics and lower-key counts, none of which
// may overflow into undefined behaviour, whatever a damaged file held. Record
// IDs and BLOB signatures, which must stay positive, use IncrementWithWrap.
constexpr int32_t AddWrapping(int32_t Value, int32_t Delta) {
  return static_cast<int32_t>(static_cast<uint32_t>(Value) + static_cast<uint32_t>(Delta));
}

}  // namespace kolvex
