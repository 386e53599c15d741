#include "platform/dataset/field.h"

#include <algorithm>
#include <vector>

#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"

namespace kolvex {

TField::TField(TComponent* AOwner, TFieldType ADataType)
    : TComponent(AOwner), FDataType(ADataType) {}

TField::~TField() {
  Destroying();
  if (FDataSet != nullptr) FDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* ADataSet) {
  if (ADataSet == FDataSet) return;
  if (FDataSet != nullptr) {
    FDataSet->CheckInactive();
    FDataSet->RemoveField(this);
  }
  if (ADataSet != nullptr) {
    ADataSet->CheckInactive();
    if (ADataSet->FindField(FFieldName) != nullptr)
      DatabaseErrorFmt("Duplicate field name '%s'", FFieldName, ADataSet);
    ADataSet->AddField(this);
  }
  FDataSet = ADataSet;
}

TDataSet& TField::CheckedDataSet() const {
  if (FDataSet == nullptr) DatabaseErrorFmt("Field '%s' has no dataset", DisplayName());
  return *FDataSet;
}

bool TField::GetData(void* Buffer) const {
  TDataSet& DataSet = CheckedDataSet();
  if (Buffer == nullptr) return DataSet.GetFieldData(const_cast<TField*>(this), nullptr);
  std::vector<uint8_t> Native(static_cast<size_t>(DataSize()));
  if (!DataSet.GetFieldData(const_cast<TField*>(this), Native.data())) return false;
  DataSet.DataConvert(const_cast<TField*>(this), Native.data(), Buffer, false);
  return true;
}

void TField::SetData(const void* Buffer) {
  TDataSet& DataSet = CheckedDataSet();
  if (Buffer == nullptr) return DataSet.SetFieldData(this, nullptr);
  std::vector<uint8_t> Native(static_cast<size_t>(DataSize()));
  DataSet.DataConvert(this, Buffer, Native.data(), true);
  DataSet.SetFieldData(this, Native.data());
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

void TField::SetAsVariant(const Variant& Value) {
  if (Value.IsNullOrEmpty()) return Clear();
  try {
    WriteValue(Value);
  } catch (const EVariantTypeCastError&) {
    throw EConversionError(
        "'" + (Value.Kind() == TVarKind::Array ? std::string("array") : Value.AsString()) +
        "' is not a valid value for field '" + DisplayName() + "'");
  }
}

void TField::Clear() {
  SetData(nullptr);
}

namespace {

// NULL reads as the target's zero.
template <class T, class TRead>
T ReadOrZero(const Variant& Value, TRead Read) {
  return Value.IsNullOrEmpty() ? T{} : Read(Value);
}

}  // namespace

std::string TField::AsString() const {
  return ReadOrZero<std::string>(ReadValue(), [](const Variant& V) { return V.AsString(); });
}
int32_t TField::AsInteger() const {
  return ReadOrZero<int32_t>(ReadValue(), [](const Variant& V) { return V.AsInteger(); });
}
int64_t TField::AsLargeInt() const {
  return ReadOrZero<int64_t>(ReadValue(), [](const Variant& V) { return V.AsLargeInt(); });
}
double TField::AsFloat() const {
  return ReadOrZero<double>(ReadValue(), [](const Variant& V) { return V.AsDouble(); });
}
int64_t TField::AsCurrency() const {
  return ReadOrZero<int64_t>(ReadValue(), [](const Variant& V) { return V.AsCurrency(); });
}
bool TField::AsBoolean() const {
  return ReadOrZero<bool>(ReadValue(), [](const Variant& V) { return V.AsBoolean(); });
}
TDateTime TField::AsDateTime() const {
  return ReadOrZero<TDateTime>(ReadValue(), [](const Variant& V) { return V.AsDateTime(); });
}
TBytes TField::AsBytes() const {
  return ReadOrZero<TBytes>(ReadValue(), [](const Variant& V) { return V.AsBytes(); });
}

Variant TField::OldValue() const {
  return CheckedDataSet().GetStateFieldValue(dsOldValue, const_cast<TField*>(this));
}

Variant TField::NewValue() const {
  return CheckedDataSet().GetStateFieldValue(dsNewValue, const_cast<TField*>(this));
}

// ---- TFields ---------------------------------------------------------------

bool SameFieldName(const std::string& A, const std::string& B) {
  return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
    auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; };
    return Lower(X) == Lower(Y);
  });
}

std::vector<std::string> SplitFieldNames(const std::string& Names) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start <= Names.size()) {
    size_t End = Names.find(';', Start);
    if (End == std::string::npos) End = Names.size();
    std::string Name = Names.substr(Start, End - Start);
    const size_t First = Name.find_first_not_of(' ');
    const size_t Last = Name.find_last_not_of(' ');
    if (First != std::string::npos) Result.push_back(Name.substr(First, Last - First + 1));
    Start = End + 1;
  }
  return Result;
}

TField* TFields::FindField(const std::string& FieldName) const {
  for (TField* Field : FList)
    if (SameFieldName(Field->FieldName(), FieldName)) return Field;
  return nullptr;
}

TField* TFields::FieldByName(const std::string& FieldName, const TComponent* Context) const {
  TField* Field = FindField(FieldName);
  if (Field == nullptr) DatabaseErrorFmt("Field '%s' not found", FieldName, Context);
  return Field;
}

int TFields::IndexOf(const TField* Field) const {
  const auto At = std::find(FList.begin(), FList.end(), Field);
  return At == FList.end() ? -1 : static_cast<int>(At - FList.begin());
}

void TFields::Remove(TField* Field) {
  FList.erase(std::remove(FList.begin(), FList.end(), Field), FList.end());
}

}  // namespace kolvex
