// The numeric SQL functions on plain values: the rounding and truncation of
// floats and of the scaled Currency form of BCD values (ROUND, TRUNCATE),
// ABS, SIGN, CEILING, FLOOR, POWER, ATAN2 and the one-argument math
// functions.
//
// Numeric arguments arrive as extended floats (long double, ValueAsFloat in
// the evaluator); Float results are doubles. A result the arithmetic cannot
// give (square root of a negative number, a power without a real value or
// beyond the Float range, a CEILING or FLOOR beyond 32 bits, a Currency
// result beyond its range) raises the domain error (domain_error.h), where
// the functions the engine answers with NULL (ACOS, ASIN, COT, EXP, LOG,
// LOG10 outside their domain) give no value.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "engine/core/base/number_routines.h"
#include "engine/core/text/bcd.h"
#include "engine/expr/token/exp_token_types.h"

namespace kolvex {

// PI(): the double nearest to pi.
inline constexpr double kPiValue = 3.141592653589793;

// The decimals count of ROUND and TRUNCATE as the engine reads it: the low
// byte of the integer, so -1 counts as 255 (and is then capped).
uint8_t DecimalsCount(int32_t Value);

// X to N decimals (N capped at 20), halves away from zero, respectively
// truncated toward zero. A value with no digits at that scale (X x 10^N
// beyond 2^63, or not a finite number) comes back unchanged.
long double RoundFloatDecimals(uint8_t N, long double X);
long double TruncateFloatDecimals(uint8_t N, long double X);

// A Currency in its scaled form C (value x 10,000) to N decimals (N capped
// at 4), halves away from zero, respectively truncated toward zero; the
// result is again scaled. Rounding up past the Currency range raises the
// domain error.
TCurrency RoundCurrencyDecimals(uint8_t N, TCurrency C);
TCurrency TruncateCurrencyDecimals(uint8_t N, TCurrency C);

// ROUND, TRUNCATE and ABS of a BCD value through its Currency, written back
// with Scale decimal places (ROUND: the result's scale; TRUNCATE and ABS: the
// argument's). ABS of the most negative Currency raises the domain error.
TBcd RoundBcdValue(const TBcd& Value, uint8_t N, int32_t Scale);
TBcd TruncateBcdValue(const TBcd& Value, uint8_t N, int32_t Scale);
TBcd AbsBcdValue(const TBcd& Value, int32_t Scale);

// ABS of SmallInt, Integer and LargeInt in their own width; the most
// negative value stays as it is, as the engine has always answered.
template <class TInteger>
TInteger AbsInteger(TInteger Value) {
  using TUnsigned = std::make_unsigned_t<TInteger>;
  const TUnsigned Magnitude =
      Value < 0 ? TUnsigned(0) - static_cast<TUnsigned>(Value) : static_cast<TUnsigned>(Value);
  return static_cast<TInteger>(Magnitude);
}

// SIGN: -1, 0 or 1 (0 for a value that is not a number).
int32_t SignOfValue(long double X);

// CEILING and FLOOR as 32-bit integers; beyond them the domain error.
int32_t CeilingToInteger(long double X);
int32_t FloorToInteger(long double X);

// X truncated toward zero to 64 bits (the millisecond count of
// YEARSFROMMSECS and the others); beyond them the domain error.
int64_t TruncateToLargeInt(long double X);

// The one-argument math function Function (eoACOS, eoASIN, eoATAN, eoCOS,
// eoCOT, eoDEGREES, eoEXP, eoLOG, eoLOG10, eoRADIANS, eoSIN, eoSQRT, eoTAN)
// of X. No value (a NULL result) for ACOS and ASIN outside -1 .. 1 and for
// COT, EXP, LOG and LOG10 without a finite Float result (COT(0), EXP
// overflow, a logarithm of zero or less); the domain error for SQRT of a
// negative number and for any other result beyond the Float range. Another
// operator gives no value.
std::optional<double> MathFunctionValue(TExpOperator Function, long double X);
// POWER(X, Y); the domain error when the result is not a real number (a
// negative base to a fractional exponent) or beyond the Float range (zero to
// a negative exponent included).
double PowerValue(long double X, long double Y);
// ATAN2(Y, X): the arc tangent of Y / X in the quadrant of (X, Y).
double ArcTangent2Value(long double Y, long double X);

}  // namespace kolvex
