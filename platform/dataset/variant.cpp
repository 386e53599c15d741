#include "platform/dataset/variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

bool EqualsIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
    if (Lower(A[I]) != Lower(B[I])) return false;
  }
  return true;
}

std::string_view Trimmed(std::string_view Text) {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  while (!Text.empty() && Text.back() == ' ') Text.remove_suffix(1);
  return Text;
}

// A number text ("12", "-1.5", "2E3"); false when Text is not one.
bool ParseNumber(std::string_view Text, long double& Value) {
  Text = Trimmed(Text);
  if (!Text.empty() && Text.front() == '+') Text.remove_prefix(1);
  if (Text.empty()) return false;
  double Parsed = 0;
  auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed);
  if (Error != std::errc() || End != Text.data() + Text.size() || !std::isfinite(Parsed))
    return false;
  Value = Parsed;
  return true;
}

std::string FloatText(double Value) {
  char Text[40];
  std::snprintf(Text, sizeof Text, "%.15G", Value);
  return Text;
}

std::string CurrencyText(int64_t Scaled) {
  const bool Negative = Scaled < 0;
  const uint64_t Magnitude = Negative ? uint64_t(0) - uint64_t(Scaled) : uint64_t(Scaled);
  std::string Text = (Negative ? "-" : "") + std::to_string(Magnitude / TCurrencyValue::Scale);
  uint64_t Fraction = Magnitude % TCurrencyValue::Scale;
  if (Fraction != 0) {
    char Digits[8];
    std::snprintf(Digits, sizeof Digits, ".%04llu", static_cast<unsigned long long>(Fraction));
    std::string Decimals = Digits;
    while (Decimals.back() == '0') Decimals.pop_back();
    Text += Decimals;
  }
  return Text;
}

}  // namespace

std::string_view VarKindName(TVarKind Kind) {
  switch (Kind) {
    case TVarKind::Unassigned: return "Empty";
    case TVarKind::Null: return "Null";
    case TVarKind::Boolean: return "Boolean";
    case TVarKind::SmallInt: return "SmallInt";
    case TVarKind::Integer: return "Integer";
    case TVarKind::LargeInt: return "LargeInt";
    case TVarKind::Double: return "Double";
    case TVarKind::Currency: return "Currency";
    case TVarKind::Date: return "Date";
    case TVarKind::String: return "String";
    case TVarKind::Bytes: return "Bytes";
    case TVarKind::Array: return "Array";
  }
  return "Unknown";
}

Variant Variant::Null() {
  Variant Result;
  Result.FValue = TNull{};
  return Result;
}

Variant Variant::FromDateTime(TDateTime Value) {
  Variant Result;
  Result.FValue = TDate{Value};
  return Result;
}

TVarKind Variant::Kind() const {
  return static_cast<TVarKind>(FValue.index());
}

void Variant::RaiseCast(std::string_view Target) const {
  throw EVariantTypeCastError("Could not convert variant of type (" +
                              std::string(VarKindName(Kind())) + ") into type (" +
                              std::string(Target) + ")");
}

long double Variant::NumberFor(std::string_view Target) const {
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
      return static_cast<long double>(std::get<TCurrencyValue>(FValue).Scaled) /
             TCurrencyValue::Scale;
    case TVarKind::Date:
      return std::get<TDate>(FValue).Value;
    case TVarKind::String: {
      long double Value = 0;
      if (ParseNumber(std::get<std::string>(FValue), Value)) return Value;
      break;
    }
    default:
      break;
  }
  RaiseCast(Target);
}

int64_t Variant::IntegerFor(std::string_view Target, int64_t Low, int64_t High) const {
  switch (Kind()) {
    case TVarKind::SmallInt:
    case TVarKind::Integer:
    case TVarKind::LargeInt: {
      const int64_t Value = Kind() == TVarKind::LargeInt  ? std::get<int64_t>(FValue)
                            : Kind() == TVarKind::Integer ? std::get<int32_t>(FValue)
                                                          : std::get<int16_t>(FValue);
      if (Value < Low || Value > High) RaiseCast(Target);
      return Value;
    }
    default:
      break;
  }
  const long double Rounded = std::nearbyint(NumberFor(Target));
  if (!(Rounded >= static_cast<long double>(Low) && Rounded <= static_cast<long double>(High)))
    RaiseCast(Target);
  return static_cast<int64_t>(Rounded);
}

bool Variant::AsBoolean() const {
  switch (Kind()) {
    case TVarKind::Boolean:
      return std::get<bool>(FValue);
    case TVarKind::String: {
      const std::string_view Text = Trimmed(std::get<std::string>(FValue));
      if (EqualsIgnoringCase(Text, "True")) return true;
      if (EqualsIgnoringCase(Text, "False")) return false;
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
  if (Kind() == TVarKind::Currency) return std::get<TCurrencyValue>(FValue).Scaled;
  const long double Scaled = std::nearbyint(NumberFor("Currency") * TCurrencyValue::Scale);
  if (!(Scaled >= -9223372036854775808.0L && Scaled < 9223372036854775808.0L))
    RaiseCast("Currency");
  return static_cast<int64_t>(Scaled);
}

TDateTime Variant::AsDateTime() const {
  switch (Kind()) {
    case TVarKind::Date:
      return std::get<TDate>(FValue).Value;
    case TVarKind::String: {
      try {
        return TextToDateTime(Trimmed(std::get<std::string>(FValue)));
      } catch (const EConversionError&) {
        RaiseCast("Date");
      }
    }
    case TVarKind::Boolean:
      RaiseCast("Date");
    default:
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
      const TBytes& Bytes = std::get<TBytes>(FValue);
      return std::string(Bytes.begin(), Bytes.end());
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
      const std::string& Text = std::get<std::string>(FValue);
      return TBytes(Text.begin(), Text.end());
    }
    default:
      RaiseCast("Bytes");
  }
}

const std::vector<Variant>& Variant::AsArray() const {
  if (Kind() != TVarKind::Array) RaiseCast("Array");
  return std::get<std::vector<Variant>>(FValue);
}

Variant Variant::ConvertTo(TVarKind Target) const {
  if (Kind() == Target || IsNullOrEmpty()) return *this;
  switch (Target) {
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
  RaiseCast(VarKindName(Target));
}

bool operator==(const Variant& A, const Variant& B) {
  const TVarKind KindA = A.Kind(), KindB = B.Kind();
  if (A.IsNullOrEmpty() || B.IsNullOrEmpty()) return KindA == KindB;
  if (KindA == TVarKind::Array || KindB == TVarKind::Array) return A.FValue == B.FValue;
  if (KindA == KindB) return A.FValue == B.FValue;
  auto IsText = [](TVarKind Kind) { return Kind == TVarKind::String || Kind == TVarKind::Bytes; };
  if (IsText(KindA) && IsText(KindB)) return A.AsBytes() == B.AsBytes();
  if (KindA == TVarKind::Bytes || KindB == TVarKind::Bytes) return false;
  if (KindA == TVarKind::Currency && KindB != TVarKind::String && KindB != TVarKind::Double &&
      KindB != TVarKind::Date)
    return A.AsCurrency() == B.AsCurrency();
  try {
    if (KindA == TVarKind::Boolean || KindB == TVarKind::Boolean)
      return A.AsBoolean() == B.AsBoolean();
    if (KindA == TVarKind::Date || KindB == TVarKind::Date) return A.AsDateTime() == B.AsDateTime();
    return A.NumberFor("Double") == B.NumberFor("Double");
  } catch (const EConversionError&) {
    return false;  // a text that does not convert equals no number
  }
}

}  // namespace kolvex
