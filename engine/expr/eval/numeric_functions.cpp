/*
 * Does the arithmetic of the numeric functions: rounding, truncation, sign, whole-number
 * conversion, powers, logarithms and trigonometry. Floating-point work runs in long double and is
 * narrowed to double for the result; one that does not fit either raises a domain error or comes
 * back as no value, depending on the function. BCD values take another path: they become
 * TCurrency, a scaled integer with four decimals, are adjusted there and are converted back at the
 * caller's scale.
 */
#include "engine/expr/eval/numeric_functions.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "engine/expr/eval/domain_error.h"

namespace kolvex {

namespace {

constexpr uint8_t kMaxFloatDecimals = 20;
constexpr uint8_t kMaxCurrencyDecimals = 4;
// From here on a long double (64-bit mantissa) holds whole numbers only.
constexpr long double kNoFractionLimit = 0x1.0p63L;

long double PowerOfTen(uint8_t N) {
  long double Result = 1;
  for (uint8_t I = 0; I < N; ++I) Result *= 10;  // exact up to 10^27
  return Result;
}

// Steps of Currency's scaled form at N decimals: 10^(4 - N).
int64_t CurrencyUnit(uint8_t N) {
  // 1.2345 is held as 12345, so at N = 2 a step is 100. From N = 4 on it is 1, which changes
  // nothing.
  int64_t Unit = 1;
  for (uint8_t I = std::min(N, kMaxCurrencyDecimals); I < kMaxCurrencyDecimals; ++I) Unit *= 10;
  return Unit;
}

[[noreturn]] void RaiseCurrencyOutOfRange() {
  RaiseDomainError("Currency value out of range");
}

bool FitsFloat(long double X) {
  return std::isfinite(X) && std::fabs(X) <= DBL_MAX;
}

double NarrowToFloat(long double X) {
  // NaN passes through, so a NaN argument is not reported as a range error.
  if (!FitsFloat(X) && !std::isnan(X)) RaiseDomainError("Float value out of range");
  return static_cast<double>(X);
}

std::optional<double> FloatOrNull(long double X) {
  // NaN fails this test too, so ACOS of 2 gives no value.
  if (!FitsFloat(X)) return std::nullopt;
  return static_cast<double>(X);
}

int32_t IntegerOrRaise(long double X, const char* Function) {
  // Written as a negation so that NaN, which fails both comparisons, raises instead of reaching
  // the cast.
  if (!(X >= std::numeric_limits<int32_t>::min() && X <= std::numeric_limits<int32_t>::max()))
    RaiseDomainError(std::string(Function) + " out of the Integer range");
  return static_cast<int32_t>(X);
}

}  // namespace

uint8_t DecimalsCount(int32_t Value) {
  // Keeps the low byte: 258 becomes 2, and -1 becomes 255, which the functions below cap.
  return static_cast<uint8_t>(Value & 0xFF);
}

long double RoundFloatDecimals(uint8_t N, long double X) {
  if (X == 0) return 0;
  const long double Scale = PowerOfTen(std::min(N, kMaxFloatDecimals));
  const long double Scaled = X * Scale;
  // NaN and values too large to have a fraction after scaling return unchanged.
  if (!(std::fabs(Scaled) < kNoFractionLimit)) return X;
  // Halves go away from zero: at N = 0, 2.5 gives 3 and -2.5 gives -3.
  return std::trunc(X > 0 ? Scaled + 0.5L : Scaled - 0.5L) / Scale;
}

long double TruncateFloatDecimals(uint8_t N, long double X) {
  if (X == 0) return 0;
  const long double Scale = PowerOfTen(std::min(N, kMaxFloatDecimals));
  const long double Scaled = X * Scale;
  if (!(std::fabs(Scaled) < kNoFractionLimit)) return X;
  // The limit above keeps this cast in range. At N = 1, -1.29 scales to -12.9, is cut to -12 and
  // gives -1.2.
  return static_cast<long double>(static_cast<int64_t>(Scaled)) / Scale;
}

TCurrency RoundCurrencyDecimals(uint8_t N, TCurrency C) {
  const int64_t Unit = CurrencyUnit(N);
  // In 128 bits, adding Half near the TCurrency limits cannot overflow. At N = 2, 12350 becomes
  // 12400 / 100 = 124 steps, or 12400.
  const __int128 Half = Unit / 2;
  const __int128 Steps = (C > 0 ? C + Half : C - Half) / Unit;
  const __int128 Result = Steps * Unit;
  if (Result > std::numeric_limits<TCurrency>::max() ||
      Result < std::numeric_limits<TCurrency>::min())
    RaiseCurrencyOutOfRange();
  return static_cast<TCurrency>(Result);
}

TCurrency TruncateCurrencyDecimals(uint8_t N, TCurrency C) {
  const int64_t Unit = CurrencyUnit(N);
  // Division cuts toward zero, so the result cannot leave the range.
  return C / Unit * Unit;
}

TBcd RoundBcdValue(const TBcd& Value, uint8_t N, int32_t Scale) {
  TBcd Result{};
  CurrToBcdValue(Scale, Result, RoundCurrencyDecimals(N, BcdToCurrValue(Value)));
  return Result;
}

TBcd TruncateBcdValue(const TBcd& Value, uint8_t N, int32_t Scale) {
  TBcd Result{};
  CurrToBcdValue(Scale, Result, TruncateCurrencyDecimals(N, BcdToCurrValue(Value)));
  return Result;
}

TBcd AbsBcdValue(const TBcd& Value, int32_t Scale) {
  const TCurrency C = BcdToCurrValue(Value);
  // The lowest value has no positive counterpart, so negating it would overflow.
  if (C == std::numeric_limits<TCurrency>::min()) RaiseCurrencyOutOfRange();
  TBcd Result{};
  CurrToBcdValue(Scale, Result, C < 0 ? -C : C);
  return Result;
}

int32_t SignOfValue(long double X) {
  return X > 0 ? 1 : (X < 0 ? -1 : 0);
}

int32_t CeilingToInteger(long double X) {
  return IntegerOrRaise(std::ceil(X), "CEILING");
}

int32_t FloorToInteger(long double X) {
  return IntegerOrRaise(std::floor(X), "FLOOR");
}

int64_t TruncateToLargeInt(long double X) {
  if (!(std::fabs(X) < kNoFractionLimit)) RaiseDomainError("Value out of the LargeInt range");
  return static_cast<int64_t>(X);
}

std::optional<double> MathFunctionValue(TExpOperator Function, long double X) {
  switch (Function) {
    case eoACOS:
      return FloatOrNull(std::acos(X));
    case eoASIN:
      return FloatOrNull(std::asin(X));
    case eoATAN:
      return NarrowToFloat(std::atan(X));
    case eoCOS:
      return NarrowToFloat(std::cos(X));
    case eoSIN:
      return NarrowToFloat(std::sin(X));
    case eoTAN:
      return NarrowToFloat(std::tan(X));
    case eoCOT:
      // At 0 the quotient is infinite, which gives no value.
      return FloatOrNull(1 / std::tan(X));
    case eoEXP:
      return FloatOrNull(std::exp(X));
    case eoLOG:
      return X > 0 ? FloatOrNull(std::log(X)) : std::nullopt;
    case eoLOG10:
      return X > 0 ? FloatOrNull(std::log10(X)) : std::nullopt;
    case eoSQRT:
      if (X < 0) RaiseDomainError("Square root of a negative number");
      return NarrowToFloat(std::sqrt(X));
    case eoRADIANS:
      return NarrowToFloat(X * static_cast<long double>(kPiValue) / 180);
    case eoDEGREES:
      return NarrowToFloat(X * 180 / static_cast<long double>(kPiValue));
    default:
      return std::nullopt;
  }
}

double PowerValue(long double X, long double Y) {
  const long double Result = std::pow(X, Y);
  // NaN from arguments that are not NaN means a case like -8 to the power 0.5.
  if (std::isnan(Result) && !std::isnan(X) && !std::isnan(Y))
    RaiseDomainError("Power of a negative number to a fractional exponent");
  // Also catches 0 to a negative power, which is infinite.
  if (!FitsFloat(Result) && !std::isnan(Result)) RaiseDomainError("Power out of range");
  return static_cast<double>(Result);
}

double ArcTangent2Value(long double Y, long double X) {
  return NarrowToFloat(std::atan2(Y, X));
}

}  // namespace kolvex
