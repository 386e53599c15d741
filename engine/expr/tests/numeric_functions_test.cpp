// Rounding and truncation of floats and Currency, the BCD forms of ROUND,
// TRUNCATE and ABS, the math functions with their NULL results, and the
// domain errors, as tables.
#include "engine/expr/eval/numeric_functions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "engine/core/base/engine_error.h"

namespace kolvex {
namespace {

TEST(NumericFunctions, FloatRoundingAndTruncation) {
  struct TCase {
    long double X;
    int32_t Decimals;
    // Halves round away from zero and truncation drops digits toward zero, so -2.5 at 0 decimals
    // gives -3 and -2.
    long double Rounded, Truncated;
  };
  const TCase Cases[] = {
      {2.5, 0, 3, 2},
      {-2.5, 0, -3, -2},
      {123.456, 1, 123.5, 123.4},
      {1.256, 2, 1.26, 1.25},
      {-1.256, 2, -1.26, -1.25},
      {7.9, 0, 8, 7},
      {0, 5, 0, 0},
      {0.125, -1, 0.125, 0.125},  // -1 reads as 255 decimals, capped at 20
      {1e30, 2, 1e30, 1e30},      // no digits at that scale: unchanged, no overflow
      {-1e300, 0, -1e300, -1e300},
  };
  for (const TCase& Case : Cases) {
    const uint8_t N = DecimalsCount(Case.Decimals);
    // Both sides are narrowed to double before the exact comparison. The table's literals are
    // doubles, so where long double is wider, a result such as 1.26 computed in long double could
    // differ from the widened literal in its last bits.
    EXPECT_EQ(static_cast<double>(RoundFloatDecimals(N, Case.X)), static_cast<double>(Case.Rounded))
        << static_cast<double>(Case.X) << " to " << Case.Decimals;
    EXPECT_EQ(static_cast<double>(TruncateFloatDecimals(N, Case.X)),
              static_cast<double>(Case.Truncated))
        << static_cast<double>(Case.X) << " to " << Case.Decimals;
  }
  // Infinity and NaN must come through as they are. NaN compares unequal even to itself, so it
  // needs isnan and could not be a row of the table.
  EXPECT_TRUE(std::isinf(RoundFloatDecimals(2, HUGE_VALL)));
  EXPECT_TRUE(std::isnan(TruncateFloatDecimals(2, std::nanl(""))));
}

TEST(NumericFunctions, CurrencyRoundingAndTruncation) {
  struct TCase {
    // Amounts are raw integers in units of 1/10000, so rounding to 2 decimals leaves a multiple of
    // 100: 123456 becomes 123500. In the row {5, 3}, 0.0005 rounds up to 0.001, which is 10, and
    // truncates to 0.
    TCurrency C;
    int32_t Decimals;
    TCurrency Rounded, Truncated;
  };
  const TCase Cases[] = {
      {123456, 2, 123500, 123400},  // 12.3456
      {-123456, 2, -123500, -123400},
      {123456, 6, 123456, 123456},  // acts as 4
      {123456, 0, 120000, 120000},
      {125000, 0, 130000, 120000},  // 12.5: halves away from zero
      {-125000, 0, -130000, -120000},
      {5, 3, 10, 0},
      {0, 1, 0, 0},
  };
  for (const TCase& Case : Cases) {
    const uint8_t N = DecimalsCount(Case.Decimals);
    EXPECT_EQ(RoundCurrencyDecimals(N, Case.C), Case.Rounded) << Case.C << " to " << Case.Decimals;
    EXPECT_EQ(TruncateCurrencyDecimals(N, Case.C), Case.Truncated)
        << Case.C << " to " << Case.Decimals;
  }
  const TCurrency Max = std::numeric_limits<TCurrency>::max();
  // With all four decimals kept there is nothing to round, so even the largest amount must not
  // raise.
  EXPECT_EQ(RoundCurrencyDecimals(4, Max), Max);
  // Truncation moves toward zero and cannot overflow; the integer division clears the last four
  // digits, giving 9223372036854770000.
  EXPECT_EQ(TruncateCurrencyDecimals(0, Max), Max / 10000 * 10000);
}

// Builds a BCD operand from a raw Currency amount, so that the tests can state BCD inputs in the
// same 1/10000 units as their results.
TBcd Bcd(TCurrency C, int32_t Scale) {
  TBcd Value{};
  CurrToBcdValue(Scale, Value, C);
  return Value;
}

TEST(NumericFunctions, BcdRoundTruncateAndAbs) {
  // Reading the result back as Currency compares its value, not the digits the BCD happens to
  // store.
  EXPECT_EQ(BcdToCurrValue(RoundBcdValue(Bcd(123456, 4), 2, 2)), 123500);
  EXPECT_EQ(BcdToCurrValue(TruncateBcdValue(Bcd(123456, 4), 2, 4)), 123400);
  EXPECT_EQ(BcdToCurrValue(RoundBcdValue(Bcd(123456, 4), 6, 4)), 123456);
  EXPECT_EQ(BcdToCurrValue(AbsBcdValue(Bcd(-123456, 4), 4)), 123456);
  EXPECT_EQ(AbsInteger<int16_t>(-5), 5);
  // The minimum has no positive counterpart in its own type (32768 does not fit int16_t), so it is
  // expected back unchanged. The BCD form of the same case raises an error instead.
  EXPECT_EQ(AbsInteger<int16_t>(std::numeric_limits<int16_t>::min()),
            std::numeric_limits<int16_t>::min());
  EXPECT_EQ(AbsInteger<int64_t>(std::numeric_limits<int64_t>::min()),
            std::numeric_limits<int64_t>::min());
  EXPECT_EQ(AbsInteger<int32_t>(7), 7);
}

TEST(NumericFunctions, SignCeilingFloorAndMath) {
  EXPECT_EQ(SignOfValue(-0.5), -1);
  EXPECT_EQ(SignOfValue(0), 0);
  EXPECT_EQ(SignOfValue(3), 1);
  EXPECT_EQ(CeilingToInteger(2.1), 3);
  EXPECT_EQ(FloorToInteger(-2.1), -3);
  // The argument lies outside the Integer range but its ceiling, -2147483648, is inside it, so the
  // range has to be judged on the rounded result. The next line does the same at the upper end.
  EXPECT_EQ(CeilingToInteger(-2147483648.5), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(FloorToInteger(2147483647.5), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(TruncateToLargeInt(-1e18), -1000000000000000000);

  struct TCase {
    TExpOperator Function;
    long double X;
    // An empty value stands for a NULL result, which is distinct from the faults that raise an
    // error, such as the square root of -1.
    std::optional<double> Expected;
  };
  const TCase Cases[] = {
      {eoLOG, 0, std::nullopt},
      {eoLOG, -1, std::nullopt},
      {eoLOG10, 0, std::nullopt},
      {eoACOS, 2, std::nullopt},
      {eoASIN, -1.5, std::nullopt},
      {eoCOT, 0, std::nullopt},
      {eoEXP, 1e6, std::nullopt},
      {eoEXP, 800, std::nullopt},  // beyond the Float range
      {eoLOG10, 1000, 3.0},
      {eoSQRT, 16, 4.0},
      {eoACOS, 1, 0.0},
      {eoDEGREES, kPiValue, 180.0},
      {eoRADIANS, 180, kPiValue},
      {eoEXP, 0, 1.0},
      {eoSIN, 0, 0.0},
      {eoCOS, 0, 1.0},
      {eoATAN, 0, 0.0},
  };
  for (const TCase& Case : Cases) {
    const std::optional<double> Result = MathFunctionValue(Case.Function, Case.X);
    // This has to be an ASSERT: once it passes, a present Result guarantees a present Expected, so
    // both can be dereferenced below.
    ASSERT_EQ(Result.has_value(), Case.Expected.has_value()) << Case.Function;
    if (Result) {
      EXPECT_NEAR(*Result, *Case.Expected, 1e-12) << Case.Function;
    }
  }
  EXPECT_EQ(PowerValue(2, 10), 1024);
  // A negative base is accepted with a whole exponent; a fractional one raises.
  EXPECT_EQ(PowerValue(-2, 3), -8);
  // The order of the arguments matters: (1, -1) lies in the second quadrant, at 135 degrees, while
  // swapping them would give -45.
  EXPECT_NEAR(ArcTangent2Value(1, -1), 3 * kPiValue / 4, 1e-15);
}

// Each arithmetic fault is one engine error, never undefined arithmetic.
TEST(NumericFunctions, DomainErrorsRaiseOneEngineError) {
  // The lambdas below use Max and Min without capturing them, which works only while both are
  // constants with constant initializers. Rounding Max to 0 decimals would need
  // 9223372036854780000, and Min to 1 decimal -9223372036854776000, both beyond 64 bits.
  const TCurrency Max = std::numeric_limits<TCurrency>::max();
  const TCurrency Min = std::numeric_limits<TCurrency>::min();
  const struct {
    const char* Name;
    std::function<void()> Call;
    std::string Message;
  } Cases[] = {
      {"SQRT(-1)", [] { MathFunctionValue(eoSQRT, -1); }, "Square root of a negative number"},
      {"POWER(10, 400)", [] { PowerValue(10, 400); }, "Power out of range"},
      {"POWER(0, -1)", [] { PowerValue(0, -1); }, "Power out of range"},
      {"POWER(-8, 0.5)", [] { PowerValue(-8, 0.5); },
       "Power of a negative number to a fractional exponent"},
      {"DEGREES(1e308)", [] { MathFunctionValue(eoDEGREES, 1e308); }, "Float value out of range"},
      {"CEILING(3e9)", [] { CeilingToInteger(3e9); }, "CEILING out of the Integer range"},
      {"FLOOR(-3e9)", [] { FloorToInteger(-3e9); }, "FLOOR out of the Integer range"},
      {"CEILING(NaN)", [] { CeilingToInteger(std::nanl("")); }, "CEILING out of the Integer range"},
      {"ROUND(max Currency)", [] { RoundCurrencyDecimals(0, Max); },
       "Currency value out of range"},
      {"ROUND(min Currency, 1)", [] { RoundCurrencyDecimals(1, Min); },
       "Currency value out of range"},
      {"ABS(min Currency)", [] { AbsBcdValue(Bcd(Min, 4), 4); }, "Currency value out of range"},
      {"LargeInt of 1e19", [] { TruncateToLargeInt(1e19); }, "Value out of the LargeInt range"},
  };
  for (const auto& Case : Cases) {
    try {
      Case.Call();
      // Reached only when the call returns normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << Case.Name << " raised nothing";
    } catch (const EKolvexEngineError& E) {
      EXPECT_EQ(E.ErrorCode, KOLVEX_SQLEXEC) << Case.Name;
      EXPECT_EQ(E.ErrorMessage, Case.Message) << Case.Name;
      // The full text is the engine's prefix followed by the row's message, so a change to either
      // the prefix or the message shows up here.
      EXPECT_EQ(std::string(E.what()),
                "Kolvex Engine Error # 11950 SQL execution error - " + Case.Message)
          << Case.Name;
    }
  }
}

}  // namespace
}  // namespace kolvex
