#include "app/search/search_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/core/text/text_formats.h"

namespace kestrova {

namespace {

// Significant digits of a criterion value in a statement: all that long
// double holds, so that 10 - 1e-6 is written 9.999999 and not as the nearest
// double.
constexpr int kSearchValueDigits = 18;
// Significant digits of a computed bound (a supply span, a rail offset).
constexpr int kComputedValueDigits = 15;
// 0.00001 is still written in fixed notation, 0.000001 as 1E-6.
constexpr int kSearchLowestFixedExponent = -5;
// The largest magnitude that keeps its 15-digit text within a double.
constexpr long double kLargestComputedBound = 1.79769313486231E308L;

long double ApplyOperator(long double Value, std::string_view Oper) {
  if (Oper == "<=") return Value + kSearchEpsilon;
  if (Oper == ">=") return Value - kSearchEpsilon;
  return Value;
}

}  // namespace

TSearchValue FormatSearchValue(std::string_view Text, std::string_view Oper,
                               char DecimalSeparator) {
  TSearchValue Result;
  long double Value = 0;
  if (!Text.empty() && Text != " ") {
    try {
      Value = ApplyOperator(kolvex::FloatFromTextWithSeparator(Text, DecimalSeparator), Oper);
    } catch (const kolvex::EConvertError&) {
      Result.bConvertError = true;
    }
  }
  Result.Text = kolvex::FloatToGeneralText(Value, kSearchValueDigits, kSearchLowestFixedExponent);
  if (!IsStatementNumber(Result.Text)) {
    Result.Text = "0";
    Result.bConvertError = true;
  }
  return Result;
}

bool IsStatementNumber(std::string_view Text) {
  double Value = 0;
  const char* const End = Text.data() + Text.size();
  const auto [Ptr, Error] = std::from_chars(Text.data(), End, Value);
  // The parser reads "INF" and "NAN" as names, never as numbers.
  return Error == std::errc() && Ptr == End && std::isfinite(Value);
}

long double StrToFloatDot(std::string_view Text) {
  return kolvex::AnsiStrToFloat(Text);
}

std::string FloatToStrDot(long double Value) {
  return kolvex::FloatToGeneralText(
      std::clamp(Value, -kLargestComputedBound, kLargestComputedBound), kComputedValueDigits,
      kSearchLowestFixedExponent);
}

}  // namespace kestrova
