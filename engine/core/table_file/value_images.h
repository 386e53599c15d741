// Reading and writing the value images that expression tokens and
// conversion buffers hold (little-endian, as records store them), and the
// Currency arithmetic of BCD values.
//
// Images: Date, Time, Integer int32; SmallInt int16; Boolean, Word uint16;
// LargeInt int64; Float, Timestamp double (Timestamp: day number x
// 86,400,000 + milliseconds of the day); BCD the 34-byte record (bcd.h),
// computed with as a Currency C = value x 10,000.
//
// Errors: a BCD value that cannot be read or written, and a Currency result
// outside the signed 64-bit range, raise KOLVEX_SQLEXEC with a message that
// names the fault (kArithmeticOverflowMessage, kInvalidDecimalMessage).
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/text/bcd.h"

namespace kolvex {

// Message of the engine error raised for a Currency result out of range.
inline constexpr const char* kArithmeticOverflowMessage = "Numeric overflow in decimal arithmetic";
// Message of the engine error raised for a BCD image that does not read.
inline constexpr const char* kInvalidDecimalMessage = "Invalid decimal value";

// Type groups of the operator tables: small integer (SmallInt, Integer,
// Word), integer (also LargeInt), numeric (also Float and BCD).
bool IsSmallIntegerType(uint8_t DataType);
bool IsIntegerType(uint8_t DataType);
bool IsNumericType(uint8_t DataType);
bool IsStringOrBlobType(uint8_t DataType);
bool IsBytesType(uint8_t DataType);

template <class T>
T ReadImage(const uint8_t* Image) {
  return GetLittleEndian<T>(std::span<const uint8_t>(Image, sizeof(T)), 0);
}
template <class T>
void WriteImage(uint8_t* Image, T Value) {
  PutLittleEndian<T>(std::span<uint8_t>(Image, sizeof(T)), 0, Value);
}

// An integer-group image (SmallInt, Integer, Word, LargeInt) as int64; also
// Boolean (its 16-bit word); 0 for other types.
int64_t ReadIntegerImage(uint8_t DataType, const uint8_t* Image);
// A numeric image as an extended float (BCD: C / 10,000); 0 for others.
long double ReadFloatImage(uint8_t DataType, const uint8_t* Image);

// The Currency of a BCD image (a zero-precision BCD reads as 0). Raises the
// engine error with kInvalidDecimalMessage for a malformed record.
TCurrency ReadCurrencyImage(const uint8_t* Image);
// Writes C as a BCD image of precision 32 with Decimals places (kBcdSize
// bytes). Raises EConvertError when the value does not fit beside that many
// places (bad data to a conversion, which reports it by its result).
void StoreBcdImage(uint8_t* Image, int32_t Decimals, TCurrency C);
// The same for an arithmetic result: raises the engine error with
// kArithmeticOverflowMessage instead.
void WriteCurrencyImage(uint8_t* Image, int32_t Decimals, TCurrency C);

// Raises KOLVEX_SQLEXEC with kArithmeticOverflowMessage.
[[noreturn]] void RaiseArithmeticOverflow();
// C as TCurrency; raises the overflow error outside the signed 64-bit range.
TCurrency CheckedCurrency(__int128 C);
// Numerator / Denominator rounded to the nearest integer, halves to the even
// neighbour; Denominator is not 0.
__int128 RoundedQuotient(__int128 Numerator, __int128 Denominator);

}  // namespace kolvex
