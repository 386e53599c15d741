/*
 * Keeps statement parameters as typed values with a bound flag and copies them between parameters,
 * fields and whole collections. A value comes in through SetValue, which can choose a missing type
 * from it, or from a field or another parameter, which bring their own type. The collection finds
 * parameters by name and leaves the rules for type, NULL and Bound to the single parameter.
 */
#include "platform/dataset/params.h"

#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields_by_type.h"

namespace kolvex {
namespace {

// Kinds outside the list, such as bytes, give ftUnknown, so a later value can still choose the
// type.
TFieldType FieldTypeOfKind(TVarKind kind) {
  switch (kind) {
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

}  // namespace

TParam::TParam(TParams* aParams, TParamType aParamType)
    : TCollectionItem(aParams), FParamType(aParamType) {}

// FBound is left alone: a bound parameter stays bound, now to NULL.
void TParam::SetDataType(TFieldType value) {
  FDataType = value;
  FValue = Variant::Null();
}

// An Empty value unbinds the parameter and is stored as NULL. The type is inferred only while it
// is ftUnknown: an Integer value makes it ftInteger, and a string set later leaves it ftInteger.
void TParam::SetValue(const Variant& value) {
  FBound = !value.IsEmpty();
  if (FDataType == ftUnknown) FDataType = FieldTypeOfKind(value.Kind());
  FValue = value.IsEmpty() ? Variant::Null() : value;
}

void TParam::SetTyped(TFieldType type, const Variant& value) {
  // Set before SetValue so that nothing is inferred; otherwise SetAsCurrency on an untyped
  // parameter would end as ftBCD.
  FDataType = type;
  SetValue(value);
}

bool TParam::AsBoolean() const {
  return ReadOrZero<bool>(FValue, [](const Variant& v) { return v.AsBoolean(); });
}
int32_t TParam::AsInteger() const {
  return ReadOrZero<int32_t>(FValue, [](const Variant& v) { return v.AsInteger(); });
}
int64_t TParam::AsLargeInt() const {
  return ReadOrZero<int64_t>(FValue, [](const Variant& v) { return v.AsLargeInt(); });
}
double TParam::AsFloat() const {
  return ReadOrZero<double>(FValue, [](const Variant& v) { return v.AsDouble(); });
}
int64_t TParam::AsCurrency() const {
  return ReadOrZero<int64_t>(FValue, [](const Variant& v) { return v.AsCurrency(); });
}
TDateTime TParam::AsDateTime() const {
  return ReadOrZero<TDateTime>(FValue, [](const Variant& v) { return v.AsDateTime(); });
}
std::string TParam::AsString() const {
  return ReadOrZero<std::string>(FValue, [](const Variant& v) { return v.AsString(); });
}

void TParam::AssignField(const TField& field) {
  AssignFieldValue(field, field.AsVariant());
  FName = field.FieldName();
}

// Unlike SetValue, this replaces an existing type and binds even a NULL. Bytes are stored as a
// string.
void TParam::AssignFieldValue(const TField& field, const Variant& value) {
  const auto* text = dynamic_cast<const TStringField*>(&field);
  FDataType = text != nullptr && text->FixedChar ? ftFixedChar : field.DataType();
  if (value.IsNullOrEmpty())
    Clear();
  else if (value.Kind() == TVarKind::Bytes)
    FValue = Variant(value.AsString());
  else
    FValue = value;
  FBound = true;
}

void TParam::AssignToField(TField& field) const {
  field.SetAsVariant(FValue);
}

// Copies the members directly instead of through SetValue, so an untyped or unbound source stays
// so here. A field as source leaves FParamType unchanged.
void TParam::Assign(const TPersistent& source) {
  if (const auto* other = dynamic_cast<const TParam*>(&source)) {
    FDataType = other->FDataType;
    FValue =
        other->FValue.Kind() == TVarKind::Bytes ? Variant(other->FValue.AsString()) : other->FValue;
    FBound = other->FBound;
    FName = other->FName;
    FParamType = other->FParamType;
    return;
  }
  if (const auto* field = dynamic_cast<const TField*>(&source)) return AssignField(*field);
  TPersistent::Assign(source);
}

// Kinds must match first, so an Integer 5 and a Double 5 differ, while two NULLs match without
// comparing contents. FParamType takes no part.
bool TParam::IsEqual(const TParam& other) const {
  return FValue.Kind() == other.FValue.Kind() &&
         (FValue.IsNullOrEmpty() || FValue == other.FValue) && FName == other.FName &&
         FDataType == other.FDataType && IsNull() == other.IsNull() && FBound == other.FBound;
}

// ---- TParams ---------------------------------------------------------------

TParam* TParams::CreateParam(TFieldType fldType, const std::string& paramName,
                             TParamType paramType) {
  TParam* param = AddParam();
  param->SetName(paramName);
  param->SetDataType(fldType);
  param->SetParamType(paramType);
  return param;
}

TParam* TParams::FindParam(const std::string& value) const {
  for (int i = 0; i < Count(); ++i)
    if (SameFieldName(Items(i)->Name(), value)) return Items(i);
  return nullptr;
}

TParam* TParams::ParamByName(const std::string& value) const {
  TParam* param = FindParam(value);
  // This call raises, so callers use the result without a null check.
  if (param == nullptr) DatabaseErrorFmt("Parameter '%s' not found", value, FOwner);
  return param;
}

// The match ignores case, but Assign copies the name too: a source "ID" renames a target "id" to
// "ID". Source parameters without a match are skipped.
void TParams::AssignValues(const TParams& source) {
  for (int i = 0; i < source.Count(); ++i)
    if (TParam* target = FindParam(source.Items(i)->Name())) target->Assign(*source.Items(i));
}

// Compares by position, so the same parameters in another order are unequal.
bool TParams::IsEqual(const TParams& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->IsEqual(*other.Items(i))) return false;
  return true;
}

Variant TParams::ParamValues(const std::string& paramNames) const {
  const std::vector<std::string> names = SplitFieldNames(paramNames);
  if (names.size() == 1) return ParamByName(names.front())->Value();
  std::vector<Variant> values;
  for (const std::string& name : names) values.push_back(ParamByName(name)->Value());
  return Variant(std::move(values));
}

void TParams::SetParamValues(const std::string& paramNames, const Variant& values) {
  const std::vector<std::string> names = SplitFieldNames(paramNames);
  if (names.size() == 1) return ParamByName(names.front())->SetValue(values);
  const std::vector<Variant>& items = values.AsArray();
  // For "A;B;C" with two items, C gets NULL; items beyond the names are ignored.
  for (size_t i = 0; i < names.size(); ++i)
    ParamByName(names[i])->SetValue(i < items.size() ? items[i] : Variant::Null());
}

void TParams::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TParams*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  // Without this, Clear would empty the source as well.
  if (other == this) return;
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; i < other->Count(); ++i) AddParam()->Assign(*other->Items(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

}  // namespace kolvex
