#include "platform/dataset/field_defs.h"

#include <memory>

#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields_by_type.h"

namespace kolvex {

// ---- TFieldDef -------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* Owner) : TCollectionItem(Owner) {}

void TFieldDef::SetName(const std::string& Value) {
  FName = Value;
  Changed(false);
}

void TFieldDef::SetDataType(TFieldType Value) {
  FDataType = Value;
  FSize = DefaultFieldSize(Value);
  Changed(false);
}

void TFieldDef::SetSize(int Value) {
  FSize = Value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
  FAttributes = Value;
  Changed(false);
}

void TFieldDef::SetRequired(bool Value) {
  SetAttributes(Value ? FAttributes | faRequired
                      : static_cast<TFieldAttributes>(FAttributes & ~faRequired));
}

TField* TFieldDef::CreateField(TComponent* Owner, const std::string& FieldName) {
  const auto* Defs = static_cast<const TFieldDefs*>(Collection());
  TDataSet* DataSet = Defs != nullptr ? Defs->DataSet() : nullptr;
  const TFieldClass FieldClass =
      DataSet != nullptr ? DataSet->GetFieldClass(FDataType) : FieldClassOf(FDataType);
  if (FieldClass == nullptr) DatabaseErrorFmt("Field '%s' is of an unknown type", FName);
  std::unique_ptr<TField> Field(FieldClass(Owner));
  Field->SetFieldName(FieldName.empty() ? FName : FieldName);
  if (FSize != 0 || DefaultFieldSize(FDataType) != 0) Field->SetSize(FSize);
  Field->SetRequired((FAttributes & faRequired) != 0);
  Field->SetReadOnly((FAttributes & faReadonly) != 0);
  if (auto* Text = dynamic_cast<TStringField*>(Field.get());
      Text != nullptr && (FAttributes & faFixed) != 0)
    Text->FixedChar = true;
  if (DataSet != nullptr) Field->SetDataSet(DataSet);
  return Field.release();
}

void TFieldDef::Assign(const TPersistent& Source) {
  const auto* Other = dynamic_cast<const TFieldDef*>(&Source);
  if (Other == nullptr) return TPersistent::Assign(Source);
  FName = Other->FName;
  FDataType = Other->FDataType;
  FSize = Other->FSize;
  FPrecision = Other->FPrecision;
  FAttributes = Other->FAttributes;
  FFieldNo = Other->FFieldNo;
  FInternalCalcField = Other->FInternalCalcField;
  Changed(false);
}

// ---- TFieldDefs ------------------------------------------------------------

TFieldDef* TFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size, bool Required) {
  if (Name.empty()) DatabaseError("Field name missing", FDataSet);
  BeginUpdate();
  TFieldDef* Def = nullptr;
  try {
    Def = AddFieldDef();
    Def->SetName(Name);
    Def->SetDataType(DataType);
    if (Size != 0) Def->SetSize(Size);
    Def->SetRequired(Required);
    Def->SetFieldNo(Count());
  } catch (...) {
    delete Def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return Def;
}

int TFieldDefs::IndexOf(const std::string& Name) const {
  for (int I = 0; I < Count(); ++I)
    if (SameFieldName(Items(I)->Name(), Name)) return I;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& Name) const {
  const int Index = IndexOf(Name);
  return Index < 0 ? nullptr : Items(Index);
}

void TFieldDefs::Update() {
  if (!FUpdated && FDataSet != nullptr) FDataSet->InitFieldDefs();
}

void TFieldDefs::Update(TCollectionItem*) {
  if (FDataSet != nullptr && !FDataSet->IsLoading()) FDataSet->DataEvent(deFieldListChange, 0);
}

TComponent* TFieldDefs::GetOwner() const {
  return FDataSet;
}

// ---- TIndexDef -------------------------------------------------------------

TIndexDef::TIndexDef(TIndexDefs* Owner) : TCollectionItem(Owner) {}

void TIndexDef::Assign(const TPersistent& Source) {
  const auto* Other = dynamic_cast<const TIndexDef*>(&Source);
  if (Other == nullptr) return TPersistent::Assign(Source);
  Name = Other->Name;
  Fields = Other->Fields;
  DescFields = Other->DescFields;
  CaseInsFields = Other->CaseInsFields;
  Expression = Other->Expression;
  Options = Other->Options;
  Changed(false);
}

// ---- TIndexDefs ------------------------------------------------------------

TIndexDef* TIndexDefs::Add(const std::string& Name, const std::string& Fields,
                           TIndexOptions Options) {
  TIndexDef* Def = AddIndexDef();
  Def->Name = Name;
  Def->Fields = Fields;
  Def->Options = Options;
  return Def;
}

int TIndexDefs::IndexOf(const std::string& Name) const {
  for (int I = 0; I < Count(); ++I)
    if (SameFieldName(Items(I)->Name, Name)) return I;
  return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& Name) const {
  const int Index = IndexOf(Name);
  if (Index < 0) DatabaseErrorFmt("Index '%s' not found", Name, FDataSet);
  return Items(Index);
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const {
  const std::vector<std::string> Wanted = SplitFieldNames(Fields);
  if (Wanted.empty()) return nullptr;
  for (int I = 0; I < Count(); ++I) {
    TIndexDef* Def = Items(I);
    if ((Def->Options & ixExpression) != 0) continue;
    if (CaseInsensitive != ((Def->Options & ixCaseInsensitive) != 0)) continue;
    const std::vector<std::string> Keys = SplitFieldNames(Def->Fields);
    if (Keys.size() < Wanted.size()) continue;
    bool Leading = true;
    for (size_t K = 0; K < Wanted.size() && Leading; ++K)
      Leading = SameFieldName(Keys[K], Wanted[K]);
    if (Leading) return Def;
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& Fields) const {
  TIndexDef* Def = GetIndexForFields(Fields, false);
  if (Def == nullptr) Def = GetIndexForFields(Fields, true);
  if (Def == nullptr) DatabaseErrorFmt("No index for fields '%s'", Fields, FDataSet);
  return Def;
}

void TIndexDefs::Update() {
  if (!FUpdated && FDataSet != nullptr) FDataSet->UpdateIndexDefs();
}

TComponent* TIndexDefs::GetOwner() const {
  return FDataSet;
}

}  // namespace kolvex
