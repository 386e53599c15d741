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
  explicit TParam(TParams* AParams, TParamType AParamType = ptUnknown);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  TFieldType DataType() const { return FDataType; }
  // Changing the type clears the value.
  void SetDataType(TFieldType Value);
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType Value) { FParamType = Value; }
  bool Bound() const { return FBound; }
  void SetBound(bool Value) { FBound = Value; }
  bool IsNull() const { return FValue.IsNullOrEmpty(); }

  const Variant& Value() const { return FValue; }
  void SetValue(const Variant& Value);
  // NULL, keeping the type.
  void Clear() { FValue = Variant::Null(); }

  bool AsBoolean() const;
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  int64_t AsCurrency() const;
  TDateTime AsDateTime() const;
  std::string AsString() const;

  void SetAsBoolean(bool Value) { SetTyped(ftBoolean, Variant(Value)); }
  void SetAsSmallInt(int16_t Value) { SetTyped(ftSmallint, Variant(Value)); }
  void SetAsInteger(int32_t Value) { SetTyped(ftInteger, Variant(Value)); }
  void SetAsWord(int32_t Value) { SetTyped(ftWord, Variant(Value)); }
  void SetAsLargeInt(int64_t Value) { SetTyped(ftLargeint, Variant(Value)); }
  void SetAsFloat(double Value) { SetTyped(ftFloat, Variant(Value)); }
  void SetAsCurrency(int64_t Scaled) { SetTyped(ftCurrency, Variant::FromCurrency(Scaled)); }
  void SetAsBCD(int64_t Scaled) { SetTyped(ftBCD, Variant::FromCurrency(Scaled)); }
  void SetAsDate(TDateTime Value) { SetTyped(ftDate, Variant::FromDateTime(Value)); }
  void SetAsTime(TDateTime Value) { SetTyped(ftTime, Variant::FromDateTime(Value)); }
  void SetAsDateTime(TDateTime Value) { SetTyped(ftDateTime, Variant::FromDateTime(Value)); }
  void SetAsString(const std::string& Value) { SetTyped(ftString, Variant(Value)); }
  void SetAsMemo(const std::string& Value) { SetTyped(ftMemo, Variant(Value)); }
  void SetAsBlob(const std::string& Value) { SetTyped(ftBlob, Variant(Value)); }

  // The field's type (ftFixedChar for fixed text) and value, and its name.
  void AssignField(const TField& Field);
  void AssignFieldValue(const TField& Field, const Variant& Value);
  // Writes the value into Field.
  void AssignToField(TField& Field) const;

  std::string DisplayName() const override { return FName; }
  void Assign(const TPersistent& Source) override;
  // Same name (exactly), type, value, null state and Bound.
  bool IsEqual(const TParam& Other) const;

 private:
  void SetTyped(TFieldType Type, const Variant& Value);

  std::string FName;
  TFieldType FDataType = ftUnknown;
  TParamType FParamType;
  Variant FValue = Variant::Null();
  bool FBound = false;
};

class TParams : public TCollection {
 public:
  explicit TParams(TComponent* AOwner = nullptr) : FOwner(AOwner) {}

  TParam* Items(int Index) const { return static_cast<TParam*>(Item(Index)); }
  TParam* AddParam() { return new TParam(this); }
  TParam* CreateParam(TFieldType FldType, const std::string& ParamName,
                      TParamType ParamType = ptUnknown);
  // The first parameter of that name, ignoring ASCII case; nullptr when absent.
  TParam* FindParam(const std::string& Value) const;
  // The same, raising EDatabaseError "Parameter '%s' not found".
  TParam* ParamByName(const std::string& Value) const;
  // Each parameter of Source whose name is found here is assigned to it.
  void AssignValues(const TParams& Source);
  bool IsEqual(const TParams& Other) const;
  // Values of ";"-separated names: one value, or an array for several.
  Variant ParamValues(const std::string& ParamNames) const;
  void SetParamValues(const std::string& ParamNames, const Variant& Values);

  TComponent* GetOwner() const override { return FOwner; }
  void Assign(const TPersistent& Source) override;

 private:
  TComponent* FOwner;
};

}  // namespace kolvex
