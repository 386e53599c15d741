// The engine's packed-decimal (BCD) value and its conversions to and from
// Currency.
//
// A BCD value is a 34-byte record, stored as it is in records and buffers:
//   byte 0      Precision: number of decimal digits held, 0..64 (0 = value 0)
//   byte 1      SignSpecialPlaces: bit 7 set = negative; bits 0-5 = the number
//               of decimal places, 0..Precision; bit 6 is not used by the engine
//   bytes 2-33  Fraction: the Precision digits, two per byte, high nibble
//               first, starting at the high nibble of byte 2; the last
//               "places" digits are the decimals. Nibbles past Precision are 0.
// Currency is a signed 64-bit integer holding the value × 10,000.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/base/number_routines.h"

namespace kolvex {

// Unsigned arithmetic wide enough for a Currency value scaled up or built
// from 19 decimal digits before its range is checked.
using TUInt128 = unsigned __int128;

struct TBcd {
  uint8_t Precision;
  uint8_t SignSpecialPlaces;
  uint8_t Fraction[32];
};
static_assert(sizeof(TBcd) == 34);

// Size of a BCD value in a record or buffer, in bytes.
inline constexpr std::size_t kBcdSize = 34;
// Precision the engine writes, in digits.
inline constexpr int32_t kBcdPrecision = 32;

// Currency (TCurrency, number_routines.h): the value × kCurrencyScale.
inline constexpr int64_t kCurrencyScale = 10000;

// The 34 bytes of a BCD value and back; the record is plain bytes, so these
// are copies, named for the places where a buffer turns into a value.
std::array<uint8_t, kBcdSize> BcdBytes(const TBcd& Bcd);
TBcd BcdFromBytes(const uint8_t* Bytes);

// Zero-fills Bcd, then writes Value with precision 32 and Decimals decimal
// places, rounded half away from zero when Decimals < 4. Raises EConvertError
// when Decimals is outside 0..32 or the integer digits do not fit beside them.
void CurrToBcdValue(int32_t Decimals, TBcd& Bcd, TCurrency Value);

// The value of Bcd as Currency, rounded half away from zero to 4 decimal
// places; 0 when the precision is 0. Raises EConvertError for a malformed
// record (precision above 64, places above precision, a nibble above 9) and
// for a value outside the Currency range.
TCurrency BcdToCurrValue(const TBcd& Bcd);

// Table upgrades store a scaled int64 whose last decimal digit is the number
// of decimal places of the other digits: 123452 is 123.45, 54 is 0.0005.
// Places beyond 4 round as Currency text does.
TCurrency ScaledInt64ToCurr(int64_t Value);

}  // namespace kolvex
