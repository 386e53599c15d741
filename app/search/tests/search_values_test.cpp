#include "app/search/search_values.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "engine/core/text/text_formats.h"

namespace kestrova {
namespace {

struct TSearchValueCase {
  const char* Text;
  const char* Oper;
  char DecimalSeparator;
  const char* Written;
  bool bConvertError;
};

// What a typed criterion becomes in the statement, under each operator.
TEST(SearchValueText, TypedValuesAreWrittenWithDotAndEpsilon) {
  const TSearchValueCase Cases[] = {
      // The band around a bound, computed in extended precision.
      {"10", ">=", '.', "9.999999", false},
      {"10", "<=", '.', "10.000001", false},
      {"2.5", "", '.', "2.5", false},
      {"0", "<=", '.', "1E-6", false},
      {"0", ">=", '.', "-1E-6", false},
      {"-3", "<=", '.', "-2.999999", false},
      {"-3", ">=", '.', "-3.000001", false},
      {"0.1", "", '.', "0.1", false},
      {"1000000", ">=", '.', "999999.999999", false},
      // Any caption other than the two operators leaves the value alone.
      {"10", "=", '.', "10", false},
      // Nothing typed, or one blank: 0 without epsilon and without error.
      {"", ">=", '.', "0", false},
      {" ", "<=", '.', "0", false},
      // Not a number: 0 without epsilon, and the flag.
      {"abc", ">=", '.', "0", true},
      {"2.5x", "<=", '.', "0", true},
      {"1,000", "", '.', "0", true},
      {"  ", "", '.', "0", true},
      {"1e99999", "<=", '.', "0", true},
      // A number a statement cannot hold: past a double, or too small to be
      // told from 0 without an operator's band.
      {"1e999", ">=", '.', "0", true},
      {"-1e309", "", '.', "0", true},
      {"1e-999", "", '.', "0", true},
      {"1e-999", "<=", '.', "1E-6", false},
      {"1.7976931348623157e308", "", '.', "1.7976931348623157E308", false},
      // Blanks around a number, a sign, exponents.
      {" 2.5 ", "", '.', "2.5", false},
      {"+4", "", '.', "4", false},
      {"1e-7", "", '.', "1E-7", false},
      {"2.5E3", "<=", '.', "2500.000001", false},
      // Notation: fixed from 0.00001 up to 18 integer digits.
      {"0.00001", "", '.', "0.00001", false},
      {"0.000001", "", '.', "1E-6", false},
      {"123456789012345678", "", '.', "123456789012345678", false},
      {"1234567890123456789", "", '.', "1.23456789012345679E18", false},
      {"1e300", "", '.', "1E300", false},
      {"-1.5e-300", "", '.', "-1.5E-300", false},
      // Rounding to 18 significant digits.
      {"0.1234567890123456789", "", '.', "0.123456789012345679", false},
      {"9.9999999999999999999", "", '.', "10", false},
      // A locale with a decimal comma: typed with ",", written with ".".
      {"2,5", "", ',', "2.5", false},
      {"10,5", ">=", ',', "10.499999", false},
      {"1e-7", "", ',', "1E-7", false},
      {"abc", "<=", ',', "0", true},
  };
  for (const TSearchValueCase& Case : Cases) {
    SCOPED_TRACE(std::string("text \"") + Case.Text + "\" oper \"" + Case.Oper + "\" separator " +
                 Case.DecimalSeparator);
    const TSearchValue Value = FormatSearchValue(Case.Text, Case.Oper, Case.DecimalSeparator);
    EXPECT_EQ(Value.Text, Case.Written);
    EXPECT_EQ(Value.bConvertError, Case.bConvertError);
  }
}

// The range display and the derived ranges read a stored value back through
// both routines: the value must survive, and the epsilon must not be lost to
// double rounding.
TEST(SearchValueText, WrittenValuesReadBackExactly) {
  const char* const Stored[] = {"2.5", "-0.000125", "1E-12", "15", "3.3E-9", "123456.789"};
  for (const char* Text : Stored) {
    SCOPED_TRACE(Text);
    const long double Value = StrToFloatDot(FormatSearchValue(Text, "", '.').Text);
    EXPECT_EQ(Value, kolvex::AnsiStrToFloat(Text));
  }
  EXPECT_EQ(StrToFloatDot(FormatSearchValue("10", ">=", '.').Text), 10.0L - kSearchEpsilon);
  EXPECT_EQ(StrToFloatDot(FormatSearchValue("10", "<=", '.').Text), 10.0L + kSearchEpsilon);
  EXPECT_EQ(StrToFloatDot(FormatSearchValue("-1e300", "", '.').Text), -1e300L);
}

TEST(SearchValueText, DotParsingNeedsANumber) {
  struct TDotCase {
    const char* Text;
    long double Value;
  } const Cases[] = {
      {"9.999999", 9.999999L}, {"1E-6", 1e-6L}, {"-3", -3.0L}, {"42", 42.0L}, {".5", 0.5L},
  };
  for (const TDotCase& Case : Cases) {
    EXPECT_EQ(StrToFloatDot(Case.Text), Case.Value) << Case.Text;
  }
  for (const char* Bad : {"", "2,5", "abc", "1E", "NAN", "INF", "0x10"}) {
    EXPECT_THROW(StrToFloatDot(Bad), kolvex::EConvertError) << Bad;
  }
}

// Computed bounds (a supply span, a rail offset) keep 15 digits, so the
// double arithmetic behind them does not show.
TEST(SearchValueText, ComputedBoundsAreWrittenWith15Digits) {
  struct TComputedCase {
    long double Value;
    const char* Written;
  } const Cases[] = {
      {0.1 + 0.2, "0.3"},
      {5.0L, "5"},
      {-2.5L + 1e-6L, "-2.499999"},
      {4.7 - 1e-6, "4.699999"},
      {0.00001L, "0.00001"},
      {1e-6L, "1E-6"},
      {1e15L, "1E15"},
      {-0.0L, "0"},
      // Past what a statement holds: the largest bound that it does.
      {DBL_MAX, "1.79769313486231E308"},
      {-1e400L, "-1.79769313486231E308"},
  };
  for (const TComputedCase& Case : Cases) {
    EXPECT_EQ(FloatToStrDot(Case.Value), Case.Written);
    EXPECT_TRUE(IsStatementNumber(FloatToStrDot(Case.Value)));
  }
}

}  // namespace
}  // namespace kestrova
