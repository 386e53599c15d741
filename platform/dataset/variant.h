// Variant: one value of any kind a field, a parameter or a look-up carries.
//
// Kinds: unassigned (no value given), null (SQL NULL), boolean, 16-, 32- and
// 64-bit integers, double, currency (the value x 10,000 in 64 bits), date
// (TDateTime), 8-bit string, bytes, and arrays of variants.
//
// Conversions (the As... routines) raise EVariantTypeCastError when the kind
// does not convert; number, date and boolean texts are locale-independent
// ("." decimals, yyyy-mm-dd, "True"/"False"). Null converts to nothing;
// unassigned converts to zero, false or an empty text. Integer results that
// do not fit raise as well; doubles convert to integers rounded half to even.
//
// Equality: two unassigned or two null values are equal; a null or
// unassigned value equals nothing else; arrays compare element by element;
// strings and bytes compare exactly; other pairs compare as numbers when
// both are numeric (date included) or as their common converted kind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/dataset/date_time.h"

namespace kolvex {

enum class TVarKind : uint8_t {
  Unassigned,
  Null,
  Boolean,
  SmallInt,
  Integer,
  LargeInt,
  Double,
  Currency,
  Date,
  String,
  Bytes,
  Array,
};

// Currency: the value x 10,000.
struct TCurrencyValue {
  int64_t Scaled = 0;
  static constexpr int64_t Scale = 10000;
  friend bool operator==(const TCurrencyValue&, const TCurrencyValue&) = default;
};

using TBytes = std::vector<uint8_t>;

class Variant {
 public:
  Variant() = default;
  Variant(bool value) : FValue(value) {}
  Variant(int16_t value) : FValue(value) {}
  Variant(int32_t value) : FValue(value) {}
  Variant(int64_t value) : FValue(value) {}
  Variant(double value) : FValue(value) {}
  Variant(TCurrencyValue value) : FValue(value) {}
  Variant(std::string value) : FValue(std::move(value)) {}
  Variant(const char* value) : FValue(std::string(value)) {}
  Variant(TBytes value) : FValue(std::move(value)) {}
  Variant(std::vector<Variant> value) : FValue(std::move(value)) {}

  static Variant Null();
  static Variant FromDateTime(TDateTime value);
  static Variant FromCurrency(int64_t scaled) { return Variant(TCurrencyValue{scaled}); }

  TVarKind Kind() const;
  bool IsNull() const { return Kind() == TVarKind::Null; }
  bool IsEmpty() const { return Kind() == TVarKind::Unassigned; }
  // Null or unassigned.
  bool IsNullOrEmpty() const { return IsNull() || IsEmpty(); }
  bool IsArray() const { return Kind() == TVarKind::Array; }

  bool AsBoolean() const;
  int16_t AsSmallInt() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsDouble() const;
  // The value x 10,000.
  int64_t AsCurrency() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;
  TBytes AsBytes() const;
  const std::vector<Variant>& AsArray() const;

  // The value converted to Kind (unassigned and null convert to themselves).
  Variant ConvertTo(TVarKind target) const;

  friend bool operator==(const Variant& a, const Variant& b);

 private:
  struct TNull {
    friend bool operator==(TNull, TNull) { return true; }
  };
  struct TDate {
    TDateTime Value;
    friend bool operator==(TDate, TDate) = default;
  };
  using TStorage = std::variant<std::monostate, TNull, bool, int16_t, int32_t, int64_t, double,
                                TCurrencyValue, TDate, std::string, TBytes, std::vector<Variant>>;

  [[noreturn]] void RaiseCast(std::string_view target) const;
  // The numeric value as a long double; raises unless the kind is numeric,
  // boolean, date, unassigned or a number text.
  long double NumberFor(std::string_view target) const;
  int64_t IntegerFor(std::string_view target, int64_t low, int64_t high) const;

  TStorage FValue;
};

// The name of a kind as error messages show it ("Integer", "Null", ...).
std::string_view VarKindName(TVarKind kind);

// read(value), or T's zero when value is null or unassigned: how fields and
// parameters read a typed value.
template <class T, class TRead>
T ReadOrZero(const Variant& value, TRead read) {
  return value.IsNullOrEmpty() ? T{} : read(value);
}

}  // namespace kolvex
