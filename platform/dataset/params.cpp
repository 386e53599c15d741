#include "platform/dataset/params.h"

#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields_by_type.h"

namespace kolvex {
namespace {

TFieldType FieldTypeOfKind(TVarKind Kind) {
  switch (Kind) {
    case TVarKind::SmallInt:
      return ftSmallint;
    case TVarKind::Integer:
      return ftInteger;
    case TVarKind::LargeInt:
      return ftLargeint;
    case TVarKind::Double:
      return ftFloat;
    case TVarKind::Currency:
      return ftBCD;
    case TVarKind::Date:
      return ftDateTime;
    case TVarKind::String:
      return ftString;
    case TVarKind::Boolean:
      return ftBoolean;
    default:
      return ftUnknown;
  }
}

template <class T, class TRead>
T ReadOrZero(const Variant& Value, TRead Read) {
  return Value.IsNullOrEmpty() ? T{} : Read(Value);
}

}  // namespace

TParam::TParam(TParams* AParams, TParamType AParamType)
    : TCollectionItem(AParams), FParamType(AParamType) {}

void TParam::SetDataType(TFieldType Value) {
  FDataType = Value;
  FValue = Variant::Null();
}

void TParam::SetValue(const Variant& Value) {
  FBound = !Value.IsEmpty();
  if (FDataType == ftUnknown) FDataType = FieldTypeOfKind(Value.Kind());
  FValue = Value.IsEmpty() ? Variant::Null() : Value;
}

void TParam::SetTyped(TFieldType Type, const Variant& Value) {
  FDataType = Type;
  SetValue(Value);
}

bool TParam::AsBoolean() const {
  return ReadOrZero<bool>(FValue, [](const Variant& V) { return V.AsBoolean(); });
}
int32_t TParam::AsInteger() const {
  return ReadOrZero<int32_t>(FValue, [](const Variant& V) { return V.AsInteger(); });
}
int64_t TParam::AsLargeInt() const {
  return ReadOrZero<int64_t>(FValue, [](const Variant& V) { return V.AsLargeInt(); });
}
double TParam::AsFloat() const {
  return ReadOrZero<double>(FValue, [](const Variant& V) { return V.AsDouble(); });
}
int64_t TParam::AsCurrency() const {
  return ReadOrZero<int64_t>(FValue, [](const Variant& V) { return V.AsCurrency(); });
}
TDateTime TParam::AsDateTime() const {
  return ReadOrZero<TDateTime>(FValue, [](const Variant& V) { return V.AsDateTime(); });
}
std::string TParam::AsString() const {
  return ReadOrZero<std::string>(FValue, [](const Variant& V) { return V.AsString(); });
}

void TParam::AssignField(const TField& Field) {
  AssignFieldValue(Field, Field.AsVariant());
  FName = Field.FieldName();
}

void TParam::AssignFieldValue(const TField& Field, const Variant& Value) {
  const auto* Text = dynamic_cast<const TStringField*>(&Field);
  FDataType = Text != nullptr && Text->FixedChar ? ftFixedChar : Field.DataType();
  if (Value.IsNullOrEmpty())
    Clear();
  else if (Value.Kind() == TVarKind::Bytes)
    FValue = Variant(Value.AsString());
  else
    FValue = Value;
  FBound = true;
}

void TParam::AssignToField(TField& Field) const {
  Field.SetAsVariant(FValue);
}

void TParam::Assign(const TPersistent& Source) {
  if (const auto* Other = dynamic_cast<const TParam*>(&Source)) {
    FDataType = Other->FDataType;
    FValue =
        Other->FValue.Kind() == TVarKind::Bytes ? Variant(Other->FValue.AsString()) : Other->FValue;
    FBound = Other->FBound;
    FName = Other->FName;
    FParamType = Other->FParamType;
    return;
  }
  if (const auto* Field = dynamic_cast<const TField*>(&Source)) return AssignField(*Field);
  TPersistent::Assign(Source);
}

bool TParam::IsEqual(const TParam& Other) const {
  return FValue.Kind() == Other.FValue.Kind() &&
         (FValue.IsNullOrEmpty() || FValue == Other.FValue) && FName == Other.FName &&
         FDataType == Other.FDataType && IsNull() == Other.IsNull() && FBound == Other.FBound;
}

// ---- TParams ---------------------------------------------------------------

TParam* TParams::CreateParam(TFieldType FldType, const std::string& ParamName,
                             TParamType ParamType) {
  TParam* Param = AddParam();
  Param->SetName(ParamName);
  Param->SetDataType(FldType);
  Param->SetParamType(ParamType);
  return Param;
}

TParam* TParams::FindParam(const std::string& Value) const {
  for (int I = 0; I < Count(); ++I)
    if (SameFieldName(Items(I)->Name(), Value)) return Items(I);
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& Value) const {
  TParam* Param = FindParam(Value);
  if (Param == nullptr) DatabaseErrorFmt("Parameter '%s' not found", Value, FOwner);
  return Param;
}

void TParams::AssignValues(const TParams& Source) {
  for (int I = 0; I < Source.Count(); ++I)
    if (TParam* Target = FindParam(Source.Items(I)->Name())) Target->Assign(*Source.Items(I));
}

bool TParams::IsEqual(const TParams& Other) const {
  if (Count() != Other.Count()) return false;
  for (int I = 0; I < Count(); ++I)
    if (!Items(I)->IsEqual(*Other.Items(I))) return false;
  return true;
}

Variant TParams::ParamValues(const std::string& ParamNames) const {
  const std::vector<std::string> Names = SplitFieldNames(ParamNames);
  if (Names.size() == 1) return ParamByName(Names.front())->Value();
  std::vector<Variant> Values;
  for (const std::string& Name : Names) Values.push_back(ParamByName(Name)->Value());
  return Variant(std::move(Values));
}

void TParams::SetParamValues(const std::string& ParamNames, const Variant& Values) {
  const std::vector<std::string> Names = SplitFieldNames(ParamNames);
  if (Names.size() == 1) return ParamByName(Names.front())->SetValue(Values);
  const std::vector<Variant>& Items = Values.AsArray();
  for (size_t I = 0; I < Names.size(); ++I)
    ParamByName(Names[I])->SetValue(I < Items.size() ? Items[I] : Variant::Null());
}

void TParams::Assign(const TPersistent& Source) {
  const auto* Other = dynamic_cast<const TParams*>(&Source);
  if (Other == nullptr) return TPersistent::Assign(Source);
  if (Other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int I = 0; I < Other->Count(); ++I) AddParam()->Assign(*Other->Items(I));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace kolvex
