// Parameters of statements: a named, typed value with a bound flag.
//
// A parameter's type is ftUnknown until a typed setter or the first value
// sets it (the value's kind chooses: 16-bit integers ftSmallint, 32-bit
// ftInteger, 64-bit ftLargeint, doubles ftFloat, currency ftBCD, dates
// ftDateTime, strings ftString, booleans ftBoolean). Typed getters read
// NULL as 0, False, an empty text or date 0.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/variant.h"

namespace kolvex {

class TField;
class TParams;

class TParam : public TCollectionItem {
 public:
  explicit TParam(TParams* aParams, TParamType aParamType = ptUnknown);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  TFieldType DataType() const { return FDataType; }
  // Changing the type clears the value.
  void SetDataType(TFieldType value);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType value) { FParamType = value; }
  bool Bound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  bool IsNull() const { return FValue.IsNullOrEmpty(); }

  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& value);
  // NULL, keeping the type.
  void Clear() { FValue = Variant::Null(); }

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  int64_t AsCurrency() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  void SetAsBoolean(bool value) { SetTyped(ftBoolean, Variant(value)); }
  void SetAsSmallInt(int16_t value) { SetTyped(ftSmallint, Variant(value)); }
  void SetAsInteger(int32_t value) { SetTyped(ftInteger, Variant(value)); }
  void SetAsWord(int32_t value) { SetTyped(ftWord, Variant(value)); }
  void SetAsLargeInt(int64_t value) { SetTyped(ftLargeint, Variant(value)); }
  void SetAsFloat(double value) { SetTyped(ftFloat, Variant(value)); }
  void SetAsCurrency(int64_t scaled) { SetTyped(ftCurrency, Variant::FromCurrency(scaled)); }
  void SetAsBCD(int64_t scaled) { SetTyped(ftBCD, Variant::FromCurrency(scaled)); }
  void SetAsDate(TDateTime value) { SetTyped(ftDate, Variant::FromDateTime(value)); }
  void SetAsTime(TDateTime value) { SetTyped(ftTime, Variant::FromDateTime(value)); }
  void SetAsDateTime(TDateTime value) { SetTyped(ftDateTime, Variant::FromDateTime(value)); }
  void SetAsString(const std::string& value) { SetTyped(ftString, Variant(value)); }
  void SetAsMemo(const std::string& value) { SetTyped(ftMemo, Variant(value)); }
  void SetAsBlob(const std::string& value) { SetTyped(ftBlob, Variant(value)); }

  // The field's type (ftFixedChar for fixed text) and value, and its name.
  void AssignField(const TField& field);
  void AssignFieldValue(const TField& field, const Variant& value);
  // Writes the value into field.
  void AssignToField(TField& field) const;

  std::string DisplayName() const override { return FName; }
  void Assign(const TPersistent& source) override;
  // Same name (exactly), type, value, null state and Bound.
  bool IsEqual(const TParam& other) const;

 private:
  void SetTyped(TFieldType type, const Variant& value);

  std::string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType;
  Variant FValue = Variant::Null();
  bool FBound = false;
};

class TParams : public TCollection {
 public:
  explicit TParams(TComponent* aOwner = nullptr) : FOwner(aOwner) {}

  TParam* Items(int index) const { return static_cast<TParam*>(Item(index)); }
  // Virtual so that a collection of a derived item class makes its own items
  // (CreateParam and Assign add through it).
  virtual TParam* AddParam() { return new TParam(this); }
  TParam* CreateParam(TFieldType fldType, const std::string& paramName,
                      TParamType paramType = ptUnknown);
  // The first parameter of that name, ignoring ASCII case; nullptr when absent.
  TParam* FindParam(const std::string& value) const;
  // The same, raising EDatabaseError "Parameter '%s' not found".
  TParam* ParamByName(const std::string& value) const;
  // Each parameter of source whose name is found here is assigned to it.
  void AssignValues(const TParams& source);
  bool IsEqual(const TParams& other) const;
  // Values of ";"-separated names: one value, or an array for several.
  Variant ParamValues(const std::string& paramNames) const;
  void SetParamValues(const std::string& paramNames, const Variant& values);

  TComponent* GetOwner() const override { return FOwner; }
  void Assign(const TPersistent& source) override;

 private:
  TComponent* FOwner;
};

}  // namespace kolvex
