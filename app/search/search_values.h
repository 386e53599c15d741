// Numbers as the find forms write them into SQL text and read them back.
//
// A criterion's value is typed in the user's locale but always reaches the
// statement with "." as decimal separator, so that the SQL parser reads it
// the same under every locale. Nothing here reads or switches the process
// locale: the user's decimal separator is passed in, and every text written
// or read with "." is the same under any LC_ALL.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// Half the width of the band that "<=" and ">=" criteria add around a typed
// value, so that a stored value equal to the typed one still matches after
// both went through decimal text (extended precision, like the arithmetic).
inline constexpr long double kSearchEpsilon = 1e-6L;

// A criterion value ready for a statement. bConvertError is set when the
// typed text was not a number; Text is then "0".
struct TSearchValue {
  std::string Text;
  bool bConvertError = false;
};

// The number of Text (read with DecimalSeparator, no thousands separators,
// blanks around it allowed), moved by kSearchEpsilon away from the bound:
// Oper "<=" adds it, ">=" subtracts it, any other Oper (empty for criteria
// without an operator) leaves the value. An empty text or a single blank is 0
// without epsilon and without conversion; a text that is not a number, or
// whose number a statement cannot hold (IsStatementNumber), is 0 without
// epsilon and sets bConvertError. Written with "." and up to 18 significant digits, fixed
// from 0.00001 up to 18 integer digits, else with an exponent ("1E-6").
TSearchValue FormatSearchValue(std::string_view Text, std::string_view Oper,
                               char DecimalSeparator);

// Whether Text reads whole as a number the SQL parser takes in a statement:
// a double, neither past its range ("1E999") nor too small to be told from 0
// ("1E-999").
bool IsStatementNumber(std::string_view Text);

// Reads a text written by FormatSearchValue (or FloatToStrDot) back as a
// number; raises kolvex::EConvertError when Text is not a number.
long double StrToFloatDot(std::string_view Text);

// Value with "." and up to 15 significant digits, in the notation of
// FormatSearchValue. A computed bound past the largest number a statement
// holds is written as that number: no stored value lies beyond it, so the
// condition keeps its meaning (V+ 1E308 and V- -1E308 span more than a
// double holds).
std::string FloatToStrDot(long double Value);

}  // namespace kestrova
