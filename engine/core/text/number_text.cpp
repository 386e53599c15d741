// Integer, float and currency texts with a fixed decimal separator.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "engine/core/text/char_classes.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {
namespace {

// RaiseConvertError puts the rejected text in place of the %s in these patterns.
constexpr std::string_view kIntegerPattern = "'%s' is not a valid integer";
constexpr std::string_view kFloatPattern = "'%s' is not a valid float";
constexpr std::string_view kCurrencyPattern = "'%s' is not a valid currency";

// The regional decimal separator (locale 0).
constexpr char kRegionalDecimalSeparator = '.';

// Significant digits of the general float text.
constexpr int kFloatDigits = 15;
// Decimal exponents below this or at kFloatDigits and above are written
// with an exponent.
constexpr int kLowestFixedExponent = -4;
// long double (x87 extended) holds 18 significant decimal digits exactly.
constexpr int kMaxGeneralDigits = 18;

// Exponents beyond this magnitude are held at it: no value survives them.
constexpr int64_t kExponentLimit = 1'000'000'000;

// The parts of a number text [blanks][sign]digits[.digits][E[sign]digits][blanks].
struct TDecimalText {
  bool Negative = false;
  std::string Digits;    // every mantissa digit, the decimal point left out
  // The value is 0.Digits × 10^(PointPos + Exponent). For "-12.50E3" Digits is "1250", PointPos 2
  // and Exponent 3, which makes -0.1250 × 10^5 = -12500.
  int64_t PointPos = 0;  // mantissa digits before the decimal point
  int64_t Exponent = 0;
};

// Reads the text once from left to right, with FPos as the shared cursor of all the Take methods.
// Scan starts from wherever FPos stands, so an object serves for one scan, and the viewed text
// must outlive it.
class TDecimalScanner {
 public:
  explicit TDecimalScanner(std::string_view S) : FText(S) {}

  std::optional<TDecimalText> Scan() {
    TDecimalText Result;
    SkipBlanks();
    Result.Negative = TakeSign();
    const std::size_t IntegerDigits = TakeDigits(Result.Digits);
    Result.PointPos = static_cast<int64_t>(IntegerDigits);
    // Fraction digits are appended to the integer digits. "5." and ".5" both pass, while a lone
    // "." leaves Digits empty and fails on the next line.
    if (Take('.')) TakeDigits(Result.Digits);
    if (Result.Digits.empty()) return std::nullopt;
    if (Take('e') || Take('E')) {
      const bool NegativeExponent = TakeSign();
      std::string ExponentDigits;
      // An E must be followed by at least one digit, so "1E" and "1E+" are rejected.
      if (TakeDigits(ExponentDigits) == 0) return std::nullopt;
      for (const char C : ExponentDigits) {
        // Capping after each digit keeps the product within int64 however many exponent digits
        // follow.
        Result.Exponent = std::min(Result.Exponent * 10 + (C - '0'), kExponentLimit);
      }
      if (NegativeExponent) Result.Exponent = -Result.Exponent;
    }
    SkipBlanks();
    // Whatever is left after the trailing blanks, as in "1 2" or "1.2.3", makes the whole text
    // invalid.
    if (FPos != FText.size()) return std::nullopt;
    return Result;
  }

 private:
  // Only the space counts as a blank here; a tab ends the scan as an unread character.
  void SkipBlanks() {
    while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
  }
  bool Take(char C) {
    if (FPos >= FText.size() || FText[FPos] != C) return false;
    ++FPos;
    return true;
  }
  // True only for a minus; a plus is consumed without effect, and a missing sign counts as
  // positive.
  bool TakeSign() {
    if (Take('-')) return true;
    Take('+');
    return false;
  }
  // Appends to Digits instead of replacing it, and returns the number of digits taken by this call
  // alone.
  std::size_t TakeDigits(std::string& Digits) {
    const std::size_t Start = FPos;
    while (FPos < FText.size() && IsDigitChar(FText[FPos])) Digits += FText[FPos++];
    return FPos - Start;
  }

  std::string_view FText;
  std::size_t FPos = 0;
};

// [blanks][sign]digits as an int64 within Min..Max.
std::optional<int64_t> ScanInteger(std::string_view S, int64_t Min, int64_t Max) {
  // Blanks are skipped only in front. Unlike in TDecimalScanner, a trailing blank makes the text
  // invalid.
  std::size_t Pos = 0;
  while (Pos < S.size() && S[Pos] == ' ') ++Pos;
  bool Negative = false;
  if (Pos < S.size() && (S[Pos] == '-' || S[Pos] == '+')) Negative = S[Pos++] == '-';
  if (Pos == S.size() || !IsDigitChar(S[Pos])) return std::nullopt;
  uint64_t Magnitude = 0;
  // Reading the magnitude as unsigned leaves room for 2^63, the magnitude of the lowest int64.
  // Larger digit strings set Error, and End short of the text's end reveals trailing characters
  // such as the "a" of "12a".
  const auto [End, Error] = std::from_chars(S.data() + Pos, S.data() + S.size(), Magnitude);
  if (Error != std::errc() || End != S.data() + S.size()) return std::nullopt;
  // Negating Min as unsigned avoids signed overflow for INT64_MIN. With the int32 bounds the limit
  // is 2147483648 for a negative text and 2147483647 for a positive one.
  const uint64_t Limit =
      Negative ? uint64_t{0} - static_cast<uint64_t>(Min) : static_cast<uint64_t>(Max);
  if (Magnitude > Limit) return std::nullopt;
  return Negative ? static_cast<int64_t>(uint64_t{0} - Magnitude) : static_cast<int64_t>(Magnitude);
}

std::optional<long double> ParseFloat(std::string_view S) {
  // The scanner settles the syntax first, so forms that from_chars would accept by itself, such as
  // "inf" or "nan", never reach it. "12.5E3" gives Digits "125", PointPos 2 and Exponent 3, and is
  // handed on as "0.125e5".
  const std::optional<TDecimalText> Decimal = TDecimalScanner(S).Scan();
  if (!Decimal) return std::nullopt;
  // As "0.<digits>e<exponent>", the one form the parser below needs.
  const std::string Canonical = std::string(Decimal->Negative ? "-0." : "0.") + Decimal->Digits +
                                "e" + std::to_string(Decimal->PointPos + Decimal->Exponent);
  long double Value = 0;
  const auto [End, Error] =
      std::from_chars(Canonical.data(), Canonical.data() + Canonical.size(), Value);
  // A number outside the range of long double comes back as an error and counts as not
  // convertible.
  if (Error != std::errc() || End != Canonical.data() + Canonical.size()) return std::nullopt;
  return Value;
}

// The value × 10,000 of a number text, rounded half to even.
std::optional<TCurrency> ParseCurrency(std::string_view S) {
  const std::optional<TDecimalText> Decimal = TDecimalScanner(S).Scan();
  if (!Decimal) return std::nullopt;
  std::string_view Digits = Decimal->Digits;
  // Shift counts from the last digit, so the leading zeros removed below do not change it. For
  // "1.23456" it is 1 - 6 + 0 + 4 = -1: one digit is dropped, 12345 is kept, and the dropped 6
  // rounds it to 12346, that is 1.2346.
  const int64_t Shift = Decimal->PointPos - static_cast<int64_t>(Digits.size()) +
                        Decimal->Exponent + 4;  // scale of the last digit, ×10^4
  const std::size_t FirstNonZero = Digits.find_first_not_of('0');
  // Zero is settled before the length test, so "0E99" gives 0 and is not refused for its size.
  if (FirstNonZero == std::string_view::npos) return 0;
  Digits.remove_prefix(FirstNonZero);
  constexpr int64_t kMaxCurrencyDigits = 19;
  // Number of digits in the scaled result before rounding; it is zero or negative for values below
  // one ten-thousandth.
  const int64_t Kept = static_cast<int64_t>(Digits.size()) + Shift;
  // 2^63 has 19 digits, so a longer result cannot fit. The test also bounds the loop below,
  // because the exponent may be as large as kExponentLimit.
  if (Kept > kMaxCurrencyDigits) return std::nullopt;
  TUInt128 Magnitude = 0;
  for (int64_t I = 0; I < Kept; ++I) {
    // Places beyond the given digits are zeros: "12" has Shift 4 and Kept 6, which gives 120000.
    const char Digit = I < static_cast<int64_t>(Digits.size()) ? Digits[I] : '0';
    Magnitude = Magnitude * 10 + static_cast<unsigned>(Digit - '0');
  }
  // With Kept 0 the first dropped digit can still round up to one unit, as in "0.00006". With Kept
  // below 0 the value is under a tenth of a unit and stays 0.
  if (Kept >= 0 && Kept < static_cast<int64_t>(Digits.size())) {
    const char FirstDropped = Digits[Kept];
    const bool MoreDropped = Digits.find_first_not_of('0', Kept + 1) != std::string_view::npos;
    // An exact half goes up only from an odd digit: "1.00005" stays 10000 while "1.00015" becomes
    // 10002.
    if (FirstDropped > '5' || (FirstDropped == '5' && (MoreDropped || Magnitude % 2 == 1))) {
      ++Magnitude;
    }
  }
  // Checked after rounding, which may have added the unit that exceeds the limit. A negative value
  // may reach 2^63, one more than a positive one.
  const TUInt128 Limit = Decimal->Negative ? TUInt128{1} << 63 : (TUInt128{1} << 63) - 1;
  if (Magnitude > Limit) return std::nullopt;
  const auto Value = static_cast<uint64_t>(Magnitude);
  return Decimal->Negative ? static_cast<int64_t>(uint64_t{0} - Value)
                           : static_cast<int64_t>(Value);
}

std::string WithSeparator(std::string Text, char From, char To) {
  std::replace(Text.begin(), Text.end(), From, To);
  return Text;
}

// The digits, decimal exponent and sign of Value rounded to Precision
// significant digits, trailing zeros removed.
struct TRoundedFloat {
  bool Negative;
  std::string Digits;
  int Exponent;  // of the first digit
};

// Scientific format writes one digit before the point, hence Precision - 1 after it. 1234.5 at
// Precision 3 is written "1.23e+03" and gives Digits "123" and Exponent 3.
TRoundedFloat RoundFloat(long double Value, int Precision) {
  char Buffer[64];
  const auto [End, Error] = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value,
                                          std::chars_format::scientific, Precision - 1);
  const std::string_view Text(Buffer, Error == std::errc() ? End - Buffer : 0);
  // Text is "[-]d.ddd...e[+-]xx".
  TRoundedFloat Result{Text.starts_with('-'), "", 0};
  const std::size_t E = Text.find('e');
  for (const char C : Text.substr(0, E)) {
    if (IsDigitChar(C)) Result.Digits += C;
  }
  std::string_view ExponentText = Text.substr(E + 1);
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (ExponentText.starts_with('+')) ExponentText.remove_prefix(1);
  std::from_chars(ExponentText.data(), ExponentText.data() + ExponentText.size(), Result.Exponent);
  // Value must not be zero, or every digit would be erased here; FloatToGeneralText answers zero
  // before it calls.
  Result.Digits.erase(Result.Digits.find_last_not_of('0') + 1);
  return Result;
}

}  // namespace

std::string IntToAnsiStr(int32_t Value) {
  return Int64ToAnsiStr(Value);
}

std::string Int64ToAnsiStr(int64_t Value) {
  // The longest text is INT64_MIN with a sign and 19 digits, 20 characters in all.
  char Buffer[24];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value);
  return std::string(Buffer, Result.ptr);
}

int32_t AnsiStrToInt(std::string_view S) {
  // The bounds given to ScanInteger make the narrowing cast below exact.
  const std::optional<int64_t> Value = ScanInteger(S, INT32_MIN, INT32_MAX);
  if (!Value) RaiseConvertError(kIntegerPattern, S);
  return static_cast<int32_t>(*Value);
}

int64_t AnsiStrToInt64(std::string_view S) {
  const std::optional<int64_t> Value = ScanInteger(S, INT64_MIN, INT64_MAX);
  if (!Value) RaiseConvertError(kIntegerPattern, S);
  return *Value;
}

std::string FloatToAnsiStr(long double Value) {
  // With these limits 0.0001 stays "0.0001", 0.00001 becomes "1E-5" and 1e15 becomes "1E15".
  return FloatToGeneralText(Value, kFloatDigits, kLowestFixedExponent);
}

std::string FloatToGeneralText(long double Value, int Precision, int LowestFixedExponent) {
  Precision = std::clamp(Precision, 1, kMaxGeneralDigits);
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  // This also catches negative zero, which is therefore written without a sign.
  if (Value == 0) return "0";
  const TRoundedFloat Rounded = RoundFloat(Value, Precision);
  std::string Text = Rounded.Negative ? "-" : "";
  const std::string& Digits = Rounded.Digits;
  // The layout is chosen from the exponent after rounding: 999.9 at Precision 3 rounds to
  // 1.00e+03, whose exponent 3 is no longer below 3, so the text is "1E3".
  if (Rounded.Exponent < LowestFixedExponent || Rounded.Exponent >= Precision) {
    Text += Digits.substr(0, 1);
    if (Digits.size() > 1) Text += "." + Digits.substr(1);
    return Text + "E" + std::to_string(Rounded.Exponent);
  }
  if (Rounded.Exponent < 0) {
    // An exponent of -3 needs two zeros after the point: Digits "123" becomes "0.00123".
    return Text + "0." + std::string(-Rounded.Exponent - 1, '0') + Digits;
  }
  const auto IntegerDigits = static_cast<std::size_t>(Rounded.Exponent) + 1;
  // Puts back the zeros that RoundFloat removed: 1200 arrives as "12" with Exponent 3 and needs 4
  // integer digits, so two zeros follow.
  if (Digits.size() <= IntegerDigits) {
    return Text + Digits + std::string(IntegerDigits - Digits.size(), '0');
  }
  return Text + Digits.substr(0, IntegerDigits) + "." + Digits.substr(IntegerDigits);
}

long double AnsiStrToFloat(std::string_view S) {
  return FloatFromTextWithSeparator(S, '.');
}

std::string CurrToAnsiStr(TCurrency Value) {
  // Negated as unsigned, because the lowest TCurrency has no positive counterpart.
  const uint64_t Magnitude =
      Value < 0 ? uint64_t{0} - static_cast<uint64_t>(Value) : static_cast<uint64_t>(Value);
  // The sign is written apart from the integer part, which is 0 for a value such as -0.5 and could
  // not carry it.
  std::string Text = (Value < 0 ? "-" : "") + std::to_string(Magnitude / kCurrencyScale);
  const uint64_t Fraction = Magnitude % kCurrencyScale;
  if (Fraction != 0) {
    // Adding the scale and cutting off the leading 1 keeps the zeros in front: at a scale of
    // 10,000 a Fraction of 50 becomes "10050", then "0050", and "005" once the trailing zero is
    // gone.
    std::string Decimals = std::to_string(Fraction + kCurrencyScale).substr(1);
    Decimals.erase(Decimals.find_last_not_of('0') + 1);
    Text += "." + Decimals;
  }
  return Text;
}

TCurrency AnsiStrToCurr(std::string_view S) {
  return CurrFromTextWithSeparator(S, '.');
}

std::string FloatToLocaleAnsiStr(double Value) {
  return FloatTextWithSeparator(Value, kRegionalDecimalSeparator);
}

std::string FloatTextWithSeparator(long double Value, char DecSeparator) {
  return WithSeparator(FloatToAnsiStr(Value), '.', DecSeparator);
}

std::string CurrTextWithSeparator(TCurrency Value, char DecSeparator) {
  return WithSeparator(CurrToAnsiStr(Value), '.', DecSeparator);
}

long double FloatFromTextWithSeparator(std::string_view S, char DecSeparator) {
  // The separator is turned into a point and points already present stay, so with ',' both "1,5"
  // and "1.5" convert, while "1.234,5" ends up with two points and fails. The error quotes S as it
  // was given.
  const std::optional<long double> Value =
      ParseFloat(WithSeparator(std::string(S), DecSeparator, '.'));
  if (!Value) RaiseConvertError(kFloatPattern, S);
  return *Value;
}

TCurrency CurrFromTextWithSeparator(std::string_view S, char DecSeparator) {
  const std::optional<TCurrency> Value =
      ParseCurrency(WithSeparator(std::string(S), DecSeparator, '.'));
  if (!Value) RaiseConvertError(kCurrencyPattern, S);
  return *Value;
}

}  // namespace kolvex
