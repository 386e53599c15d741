/*
 * Moves one column's value between callers and the dataset's record buffers, and keeps the ordered
 * list in which columns are found by name. A read goes from an As... method to the subclass's
 * ReadValue and, except for BLOB contents, on to GetData; a write goes from SetAsVariant to
 * WriteValue and SetData. GetData and SetData convert between the engine's native image and the
 * caller's buffer through the dataset's DataConvert. A field needs a dataset before its value can
 * be read or written.
 */
#include "platform/dataset/field.h"

#include <algorithm>
#include <vector>

#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"

namespace kolvex {

TField::TField(TComponent* aOwner, TFieldType aDataType)
    : TComponent(aOwner), FDataType(aDataType) {}

TField::~TField() {
  Destroying();
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* aDataSet) {
  // Setting the dataset the field already has returns before CheckInactive, so it is accepted even
  // while that dataset is open.
  if (aDataSet == FDataSet) return;
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (aDataSet != nullptr) {
    aDataSet->CheckInactive();
    // The check uses the name held at this moment, so SetFieldName has to come first, as it does
    // in TFieldDef::CreateField.
    if (aDataSet->FindField(FFieldName) != nullptr)
      DatabaseErrorFmt("Duplicate field name '%s'", FFieldName, aDataSet);
    aDataSet->AddField(this);
  }
  FDataSet = aDataSet;
}

TDataSet& TField::CheckedDataSet() const {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  return *FDataSet;
}

bool TField::GetData(void* buffer) const {
  TDataSet& dataSet = CheckedDataSet();
  // Without a buffer the caller wants just the NULL test, so no image is allocated or converted.
  if (buffer == nullptr) return dataSet.GetFieldData(const_cast<TField*>(this), nullptr);
  std::vector<uint8_t> native(static_cast<size_t>(DataSize()));
  if (!dataSet.GetFieldData(const_cast<TField*>(this), native.data())) return false;
  dataSet.DataConvert(const_cast<TField*>(this), native.data(), buffer, false);
  return true;
}

void TField::SetData(const void* buffer) {
  TDataSet& dataSet = CheckedDataSet();
  if (buffer == nullptr) return dataSet.SetFieldData(this, nullptr);
  std::vector<uint8_t> native(static_cast<size_t>(DataSize()));
  // The last argument, true, asks for the native form; GetData passes false for the way back.
  dataSet.DataConvert(this, buffer, native.data(), true);
  dataSet.SetFieldData(this, native.data());
}

void TField::Validate(const void*) {
  if (OnValidate) OnValidate(this);
}

void TField::Change() {
  if (OnChange) OnChange(this);
}

bool TField::IsNull() const {
  return !GetData(nullptr);
}

Variant TField::AsVariant() const {
  return ReadValue();
}

void TField::SetAsVariant(const Variant& value) {
  // Null and empty variants end here as a NULL write, which keeps the rule that WriteValue gets a
  // value that is not null.
  if (value.IsNullOrEmpty()) return Clear();
  try {
    WriteValue(value);
  } catch (const EVariantTypeCastError&) {
    // The kind is tested first so that AsString is not called on an array while the message is
    // being built.
    throw EConversionError(
        "'" + (value.Kind() == TVarKind::Array ? std::string("array") : value.AsString()) +
        "' is not a valid value for field '" + DisplayName() + "'");
  }
}

void TField::Clear() {
  SetData(nullptr);
}

std::string TField::AsString() const {
  return ReadOrZero<std::string>(ReadValue(), [](const Variant& v) { return v.AsString(); });
}
int32_t TField::AsInteger() const {
  return ReadOrZero<int32_t>(ReadValue(), [](const Variant& v) { return v.AsInteger(); });
}
int64_t TField::AsLargeInt() const {
  return ReadOrZero<int64_t>(ReadValue(), [](const Variant& v) { return v.AsLargeInt(); });
}
double TField::AsFloat() const {
  return ReadOrZero<double>(ReadValue(), [](const Variant& v) { return v.AsDouble(); });
}
int64_t TField::AsCurrency() const {
  return ReadOrZero<int64_t>(ReadValue(), [](const Variant& v) { return v.AsCurrency(); });
}
bool TField::AsBoolean() const {
  return ReadOrZero<bool>(ReadValue(), [](const Variant& v) { return v.AsBoolean(); });
}
TDateTime TField::AsDateTime() const {
  return ReadOrZero<TDateTime>(ReadValue(), [](const Variant& v) { return v.AsDateTime(); });
}
TBytes TField::AsBytes() const {
  return ReadOrZero<TBytes>(ReadValue(), [](const Variant& v) { return v.AsBytes(); });
}

Variant TField::OldValue() const {
  return CheckedDataSet().GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  return CheckedDataSet().GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

// ---- TFields ---------------------------------------------------------------

bool SameFieldName(const std::string& a, const std::string& b) {
  // The four-iterator form also compares lengths, so Name does not match NameX. Letters A to Z are
  // folded whatever the locale; other bytes must be equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::vector<std::string> SplitFieldNames(const std::string& names) {
  std::vector<std::string> result;
  size_t start = 0;
  // The text "A; B;" gives the pieces "A", " B" and an empty one, and the result is A and B. After
  // the last piece start is size + 1, which ends the loop.
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    const size_t first = name.find_first_not_of(' ');
    const size_t last = name.find_last_not_of(' ');
    // A piece without a non-blank character is dropped, so doubled or trailing semicolons add no
    // empty names. Tabs are not trimmed.
    if (first != std::string::npos) result.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return result;
}

TField* TFields::FindField(const std::string& fieldName) const {
  for (TField* field : FList)
    if (SameFieldName(field->FieldName(), fieldName)) return field;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& fieldName, const TComponent* context) const {
  TField* field = FindField(fieldName);
  if (field == nullptr) DatabaseErrorFmt("Field '%s' not found", fieldName, context);
  return field;
}

int TFields::IndexOf(const TField* field) const {
  const auto at = std::find(FList.begin(), FList.end(), field);
  return at == FList.end() ? -1 : static_cast<int>(at - FList.begin());
}

void TFields::Remove(TField* field) {
  // An absent field leaves the list as it was, and the field itself is not deleted.
  FList.erase(std::remove(FList.begin(), FList.end(), field), FList.end());
}

}  // namespace kolvex
