/*
 * Turns a typed value into other types and compares two values of unlike types. The stored
 * alternative gives the Kind, and the As... routines switch on it. Numeric requests go through
 * NumberFor, which reduces a value to a long double; IntegerFor adds rounding and a range check,
 * and AsCurrency does the same on the scaled value. What does not convert ends in RaiseCast, which
 * throws an error naming the source and target kinds. ConvertTo and operator== are built on the
 * same routines, so a change to one conversion changes both of them too.
 */
#include "platform/dataset/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

// Folds the letters A to Z only, so the outcome does not depend on the locale.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Strips spaces only; a tab or line end stays and makes a number text fail. The result views the
// caller's characters and must not outlive them.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A number text ("12", "-1.5", "2E3"); false when text is not one.
bool ParseNumber(std::string_view text, long double& value) {
  text = Trimmed(text);
  // std::from_chars takes a leading minus but no plus, and skips no blanks, hence the trimming and
  // this step: " +12 " is parsed as "12".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  double parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text has to be used up, so "12abc" fails. The isfinite test is there because
  // std::from_chars also accepts "inf" and "nan". On failure the caller's value stays untouched.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(parsed))
    return false;
  value = parsed;
  return true;
}

std::string FloatText(double value) {
  char text[40];
  // Fifteen significant digits hide binary noise: 0.1 gives "0.1", and 1e20 gives "1E+20". The
  // longest result, with sign, point and a three-digit exponent, is well under 40 characters.
  std::snprintf(text, sizeof text, "%.15G", value);
  return text;
}

std::string CurrencyText(int64_t scaled) {
  const bool negative = scaled < 0;
  // Negating in unsigned arithmetic gives the lowest int64_t its magnitude of 2^63, which a signed
  // negation could not hold.
  const uint64_t magnitude = negative ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
  // The sign is written apart from the whole part, because that part can be zero: -5000 has to
  // give "-0.5", and a signed 0 would lose the minus.
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / TCurrencyValue::Scale);
  uint64_t fraction = magnitude % TCurrencyValue::Scale;
  // The fraction is padded to four digits before its trailing zeros go: 10500 leaves 500, then
  // ".0500", then ".05", so the text is "1.05". As the fraction is not zero, the trimming stops at
  // a digit before it reaches the point.
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, ".%04llu", static_cast<unsigned long long>(fraction));
    std::string decimals = digits;
    while (decimals.back() == '0') decimals.pop_back();
    text += decimals;
  }
  return text;
}

}  // namespace

std::string_view VarKindName(TVarKind kind) {
  switch (kind) {
    case TVarKind::Unassigned:
      return "Empty";
    case TVarKind::Null:
      return "Null";
    case TVarKind::Boolean:
      return "Boolean";
    case TVarKind::SmallInt:
      return "SmallInt";
    case TVarKind::Integer:
      return "Integer";
    case TVarKind::LargeInt:
      return "LargeInt";
    case TVarKind::Double:
      return "Double";
    case TVarKind::Currency:
      return "Currency";
    case TVarKind::Date:
      return "Date";
    case TVarKind::String:
      return "String";
    case TVarKind::Bytes:
      return "Bytes";
    case TVarKind::Array:
      return "Array";
  }
  // Reached only by a value outside the enumeration.
  return "Unknown";
}

Variant Variant::Null() {
  Variant result;
  result.FValue = TNull{};
  return result;
}

// The TDate wrapper gives a date its own alternative in the storage, so that it reports Kind Date
// and not the kind of a bare number.
Variant Variant::FromDateTime(TDateTime value) {
  Variant result;
  result.FValue = TDate{value};
  return result;
}

TVarKind Variant::Kind() const {
  // The index of the active alternative is the kind, so TVarKind and TStorage must list their
  // entries in the same order. A kind added to one needs its counterpart at the same position in
  // the other.
  return static_cast<TVarKind>(FValue.index());
}

// Does not return. Callers rely on that: several end with this call in place of a return, and
// switch cases use it without falling through to the next case.
void Variant::RaiseCast(std::string_view target) const {
  throw EVariantTypeCastError("Could not convert variant of type (" +
                              std::string(VarKindName(Kind())) + ") into type (" +
                              std::string(target) + ")");
}

long double Variant::NumberFor(std::string_view target) const {
  switch (Kind()) {
    case TVarKind::Unassigned:
      return 0;
    case TVarKind::Boolean:
      return std::get<bool>(FValue) ? 1 : 0;
    case TVarKind::SmallInt:
      return std::get<int16_t>(FValue);
    case TVarKind::Integer:
      return std::get<int32_t>(FValue);
    case TVarKind::LargeInt:
      return static_cast<long double>(std::get<int64_t>(FValue));
    case TVarKind::Double:
      return std::get<double>(FValue);
    case TVarKind::Currency:
      // Dividing as long double keeps the decimals: 15000 gives 1.5, where an integer division
      // would give 1.
      return static_cast<long double>(std::get<TCurrencyValue>(FValue).Scaled) /
             TCurrencyValue::Scale;
    case TVarKind::Date:
      return std::get<TDate>(FValue).Value;
    case TVarKind::String: {
      long double value = 0;
      if (ParseNumber(std::get<std::string>(FValue), value)) return value;
      break;
    }
    // Null, Bytes and Array have no numeric reading; they raise, as does a text that ParseNumber
    // refuses.
    default:
      break;
  }
  RaiseCast(target);
}

// Target is just the name for the error message; low and high are both inclusive.
int64_t Variant::IntegerFor(std::string_view target, int64_t low, int64_t high) const {
  switch (Kind()) {
    case TVarKind::SmallInt:
    case TVarKind::Integer:
    case TVarKind::LargeInt: {
      // Integer kinds are compared and returned as int64_t without a detour through floating
      // point, so large values keep their last digits.
      const int64_t value = Kind() == TVarKind::LargeInt  ? std::get<int64_t>(FValue)
                            : Kind() == TVarKind::Integer ? std::get<int32_t>(FValue)
                                                          : std::get<int16_t>(FValue);
      if (value < low || value > high) RaiseCast(target);
      return value;
    }
    default:
      break;
  }
  // Rounding follows the current mode, by default half to even: 2.5 gives 2 and 3.5 gives 4. The
  // range is tested after rounding, so for SmallInt 32767.4 passes as 32767 while 32767.5 becomes
  // 32768 and raises.
  const long double rounded = std::nearbyint(NumberFor(target));
  // Written as a negated "inside the range" test because comparisons with NaN are false: a NaN
  // raises here and does not reach the cast.
  if (!(rounded >= static_cast<long double>(low) && rounded <= static_cast<long double>(high)))
    RaiseCast(target);
  return static_cast<int64_t>(rounded);
}

bool Variant::AsBoolean() const {
  switch (Kind()) {
    case TVarKind::Boolean:
      return std::get<bool>(FValue);
    case TVarKind::String: {
      // The words are tried first, since NumberFor would raise on them. Other texts count as
      // numbers: "0.0" is false, "-1" is true and "yes" raises.
      const std::string_view text = Trimmed(std::get<std::string>(FValue));
      if (EqualsIgnoringCase(text, "True")) return true;
      if (EqualsIgnoringCase(text, "False")) return false;
      return NumberFor("Boolean") != 0;
    }
    default:
      return NumberFor("Boolean") != 0;
  }
}

int16_t Variant::AsSmallInt() const {
  return static_cast<int16_t>(IntegerFor("SmallInt", std::numeric_limits<int16_t>::min(),
                                         std::numeric_limits<int16_t>::max()));
}

int32_t Variant::AsInteger() const {
  return static_cast<int32_t>(IntegerFor("Integer", std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}

int64_t Variant::AsLargeInt() const {
  // 2^63 is the first long double beyond the range; below it every value fits.
  return IntegerFor("LargeInt", std::numeric_limits<int64_t>::min(),
                    std::numeric_limits<int64_t>::max());
}

double Variant::AsDouble() const {
  return static_cast<double>(NumberFor("Double"));
}

int64_t Variant::AsCurrency() const {
  // Returns the stored value as it is, which spares it the division and multiplication by 10,000
  // in floating point.
  if (Kind() == TVarKind::Currency) return std::get<TCurrencyValue>(FValue).Scaled;
  // Rounds to the fourth decimal: 1.23456 scales to 12345.6 and becomes 12346, that is 1.2346.
  const long double scaled = std::nearbyint(NumberFor("Currency") * TCurrencyValue::Scale);
  // The upper bound is exclusive because 2^63 is one more than int64_t holds, while -2^63 still
  // fits. The negated form also catches NaN.
  if (!(scaled >= -9223372036854775808.0L && scaled < 9223372036854775808.0L))
    RaiseCast("Currency");
  return static_cast<int64_t>(scaled);
}

TDateTime Variant::AsDateTime() const {
  switch (Kind()) {
    case TVarKind::Date:
      return std::get<TDate>(FValue).Value;
    case TVarKind::String: {
      try {
        return TextToDateTime(Trimmed(std::get<std::string>(FValue)));
      } catch (const EConversionError&) {
        // Replaces the parser's error with the cast error, so callers see the same kind of message
        // as for other failed conversions.
        RaiseCast("Date");
      }
    }
    // Refused here explicitly, because the default branch would turn true into day number 1.
    case TVarKind::Boolean:
      RaiseCast("Date");
    default:
      // Numbers are taken directly as the date's numeric value; unassigned gives 0, and Null
      // raises in NumberFor.
      return static_cast<double>(NumberFor("Date"));
  }
}

std::string Variant::AsString() const {
  switch (Kind()) {
    case TVarKind::Unassigned:
      return {};
    case TVarKind::Boolean:
      return std::get<bool>(FValue) ? "True" : "False";
    case TVarKind::SmallInt:
      return std::to_string(std::get<int16_t>(FValue));
    case TVarKind::Integer:
      return std::to_string(std::get<int32_t>(FValue));
    case TVarKind::LargeInt:
      return std::to_string(std::get<int64_t>(FValue));
    case TVarKind::Double:
      return FloatText(std::get<double>(FValue));
    case TVarKind::Currency:
      return CurrencyText(std::get<TCurrencyValue>(FValue).Scaled);
    case TVarKind::Date: {
      try {
        return DateTimeToText(std::get<TDate>(FValue).Value);
      } catch (const EConversionError&) {
        RaiseCast("String");
      }
    }
    case TVarKind::String:
      return std::get<std::string>(FValue);
    case TVarKind::Bytes: {
      const TBytes& bytes = std::get<TBytes>(FValue);
      // The bytes are copied one for one, with no decoding, and zero bytes are kept. AsBytes does
      // the reverse, so a round trip keeps the content.
      return std::string(bytes.begin(), bytes.end());
    }
    default:
      RaiseCast("String");
  }
}

TBytes Variant::AsBytes() const {
  switch (Kind()) {
    case TVarKind::Unassigned:
      return {};
    case TVarKind::Bytes:
      return std::get<TBytes>(FValue);
    case TVarKind::String: {
      const std::string& text = std::get<std::string>(FValue);
      return TBytes(text.begin(), text.end());
    }
    default:
      RaiseCast("Bytes");
  }
}

// The reference points into this Variant's own storage; it ends when the Variant is destroyed or
// given another value.
const std::vector<Variant>& Variant::AsArray() const {
  if (Kind() != TVarKind::Array) RaiseCast("Array");
  return std::get<std::vector<Variant>>(FValue);
}

Variant Variant::ConvertTo(TVarKind target) const {
  // This test comes before the switch, so a null stays null even with target Unassigned, and the
  // As... routines below do not meet a null, on which most of them raise.
  if (Kind() == target || IsNullOrEmpty()) return *this;
  switch (target) {
    case TVarKind::Boolean:
      return Variant(AsBoolean());
    case TVarKind::SmallInt:
      return Variant(AsSmallInt());
    case TVarKind::Integer:
      return Variant(AsInteger());
    case TVarKind::LargeInt:
      return Variant(AsLargeInt());
    case TVarKind::Double:
      return Variant(AsDouble());
    case TVarKind::Currency:
      // AsCurrency returns the scaled integer; passed to the plain constructor, it would become a
      // LargeInt 10,000 times too large.
      return FromCurrency(AsCurrency());
    case TVarKind::Date:
      return FromDateTime(AsDateTime());
    case TVarKind::String:
      return Variant(AsString());
    case TVarKind::Bytes:
      return Variant(AsBytes());
    case TVarKind::Array:
      return Variant(std::vector<Variant>(AsArray()));
    case TVarKind::Null:
      return Null();
    case TVarKind::Unassigned:
      return Variant();
  }
  RaiseCast(VarKindName(target));
}

bool operator==(const Variant& a, const Variant& b) {
  const TVarKind kindA = a.Kind(), kindB = b.Kind();
  if (a.IsNullOrEmpty() || b.IsNullOrEmpty()) return kindA == kindB;
  // With an array on just one side the alternatives differ, and std::variant then compares unequal
  // without looking at the contents.
  if (kindA == TVarKind::Array || kindB == TVarKind::Array) return a.FValue == b.FValue;
  if (kindA == kindB) return a.FValue == b.FValue;
  auto isText = [](TVarKind kind) { return kind == TVarKind::String || kind == TVarKind::Bytes; };
  if (isText(kindA) && isText(kindB)) return a.AsBytes() == b.AsBytes();
  // Text pairs have been dealt with above, so Bytes here faces a number, date or boolean and
  // equals none of them.
  if (kindA == TVarKind::Bytes || kindB == TVarKind::Bytes) return false;
  if (kindA == TVarKind::Currency && kindB != TVarKind::String && kindB != TVarKind::Double &&
      kindB != TVarKind::Date)
    return a.AsCurrency() == b.AsCurrency();
  // Boolean and date pairs come before the numeric comparison, because texts such as "True" or
  // "2024-01-31" are no number texts and NumberFor would raise on them. In the last step Integer 2
  // equals String "2.0", as both give 2.
  try {
    if (kindA == TVarKind::Boolean || kindB == TVarKind::Boolean)
      return a.AsBoolean() == b.AsBoolean();
    if (kindA == TVarKind::Date || kindB == TVarKind::Date) return a.AsDateTime() == b.AsDateTime();
    return a.NumberFor("Double") == b.NumberFor("Double");
  } catch (const EConversionError&) {
    return false;  // a text that does not convert equals no number
  }
}

}  // namespace kolvex
