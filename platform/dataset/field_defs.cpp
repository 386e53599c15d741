/*
 * Keeps the lists of field and index definitions of a dataset, builds field objects from the
 * former and picks an index for a set of key fields. The setters for name, type, size and
 * attributes report through Changed, and the field list passes its change notification on to the
 * dataset as deFieldListChange unless the dataset is loading. CreateField gets a field class,
 * fills in the new field and attaches it last. While a list's FUpdated flag is false, its Update
 * without arguments has the dataset re-read it.
 */
#include "platform/dataset/field_defs.h"

#include <memory>

#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/fields_by_type.h"

namespace kolvex {

// ---- TFieldDef -------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* owner) : TCollectionItem(owner) {}

void TFieldDef::SetName(const std::string& value) {
  FName = value;
  Changed(false);
}

void TFieldDef::SetDataType(TFieldType value) {
  FDataType = value;
  // The size depends on the type, so a size of one's own must be set after the type: ftString
  // first gives 20, and SetSize(30) may then follow.
  FSize = DefaultFieldSize(value);
  Changed(false);
}

void TFieldDef::SetSize(int value) {
  FSize = value;
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes value) {
  FAttributes = value;
  Changed(false);
}

void TFieldDef::SetRequired(bool value) {
  // From 34 (faFixed and faReadonly), true gives 38 and false gives 34 again. The cast narrows the
  // int that ~ produces.
  SetAttributes(value ? FAttributes | faRequired
                      : static_cast<TFieldAttributes>(FAttributes & ~faRequired));
}

TField* TFieldDef::CreateField(TComponent* owner, const std::string& fieldName) {
  const auto* defs = static_cast<const TFieldDefs*>(Collection());
  TDataSet* dataSet = defs != nullptr ? defs->DataSet() : nullptr;
  const TFieldClass fieldClass =
      dataSet != nullptr ? dataSet->GetFieldClass(FDataType) : FieldClassOf(FDataType);
  if (fieldClass == nullptr) DatabaseErrorFmt("Field '%s' is of an unknown type", FName);
  // The smart pointer holds the field until setup is complete: SetDataSet can raise on an open
  // dataset or a duplicate name, and the field is then destroyed.
  std::unique_ptr<TField> field(fieldClass(owner));
  field->SetFieldName(fieldName.empty() ? FName : fieldName);
  // A size of 0 is passed on when the type has a non-zero default, because the field's constructor
  // has already put that default in place. A BCD definition of size 0 must turn the field's 4 into
  // 0.
  if (FSize != 0 || DefaultFieldSize(FDataType) != 0) field->SetSize(FSize);
  field->SetRequired((FAttributes & faRequired) != 0);
  field->SetReadOnly((FAttributes & faReadonly) != 0);
  if (auto* text = dynamic_cast<TStringField*>(field.get());
      text != nullptr && (FAttributes & faFixed) != 0)
    text->FixedChar = true;
  if (dataSet != nullptr) field->SetDataSet(dataSet);
  return field.release();
}

void TFieldDef::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TFieldDef*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  // The members are copied directly, since SetDataType would reset the size. One Changed call then
  // reports the whole copy.
  FName = other->FName;
  FDataType = other->FDataType;
  FSize = other->FSize;
  FPrecision = other->FPrecision;
  FAttributes = other->FAttributes;
  FFieldNo = other->FFieldNo;
  FInternalCalcField = other->FInternalCalcField;
  Changed(false);
}

// ---- TFieldDefs ------------------------------------------------------------

TFieldDef* TFieldDefs::Add(const std::string& name, TFieldType dataType, int size, bool required) {
  // Raised before BeginUpdate, so no update is left open.
  if (name.empty()) DatabaseError("Field name missing", FDataSet);
  BeginUpdate();
  TFieldDef* def = nullptr;
  try {
    def = AddFieldDef();
    def->SetName(name);
    def->SetDataType(dataType);
    // Zero means the default that SetDataType has just set; a real size of 0 needs a SetSize(0)
    // afterwards.
    if (size != 0) def->SetSize(size);
    def->SetRequired(required);
    def->SetFieldNo(Count());
  } catch (...) {
    // def is still null if AddFieldDef itself raised, which delete accepts. EndUpdate has to run
    // on this path too, to pair with BeginUpdate.
    delete def;
    EndUpdate();
    throw;
  }
  EndUpdate();
  return def;
}

int TFieldDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameFieldName(Items(i)->Name(), name)) return i;
  return -1;
}

TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  return index < 0 ? nullptr : Items(index);
}

void TFieldDefs::Update() {
  // The flag is not set here; as long as it stays false, a further call reads again.
  if (!FUpdated && FDataSet != nullptr) FDataSet->InitFieldDefs();
}

void TFieldDefs::Update(TCollectionItem*) {
  if (FDataSet != nullptr && !FDataSet->IsLoading()) FDataSet->DataEvent(deFieldListChange, 0);
}

TComponent* TFieldDefs::GetOwner() const {
  return FDataSet;
}

// ---- TIndexDef -------------------------------------------------------------

TIndexDef::TIndexDef(TIndexDefs* owner) : TCollectionItem(owner) {}

void TIndexDef::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TIndexDef*>(&source);
  if (other == nullptr) return TPersistent::Assign(source);
  Name = other->Name;
  Fields = other->Fields;
  DescFields = other->DescFields;
  CaseInsFields = other->CaseInsFields;
  Expression = other->Expression;
  Options = other->Options;
  Changed(false);
}

// ---- TIndexDefs ------------------------------------------------------------

TIndexDef* TIndexDefs::Add(const std::string& name, const std::string& fields,
                           TIndexOptions options) {
  TIndexDef* def = AddIndexDef();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  return def;
}

int TIndexDefs::IndexOf(const std::string& name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameFieldName(Items(i)->Name, name)) return i;
  return -1;
}

TIndexDef* TIndexDefs::Find(const std::string& name) const {
  const int index = IndexOf(name);
  // Unlike TFieldDefs::Find, which returns nullptr, an absent name raises here.
  if (index < 0) DatabaseErrorFmt("Index '%s' not found", name, FDataSet);
  return Items(index);
}

TIndexDef* TIndexDefs::GetIndexForFields(const std::string& fields, bool caseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldNames(fields);
  if (wanted.empty()) return nullptr;
  for (int i = 0; i < Count(); ++i) {
    TIndexDef* def = Items(i);
    if ((def->Options & ixExpression) != 0) continue;
    // The option must equal the request in both directions, so an index that ignores case is not
    // returned to a caller who asked for one that respects it.
    if (caseInsensitive != ((def->Options & ixCaseInsensitive) != 0)) continue;
    const std::vector<std::string> keys = SplitFieldNames(def->Fields);
    // An index with fewer keys cannot match, and without this test keys[k] below would run past
    // its end.
    if (keys.size() < wanted.size()) continue;
    bool leading = true;
    // For wanted fields A;B an index on A;B;C matches, while one on B;A does not, because the
    // order counts.
    for (size_t k = 0; k < wanted.size() && leading; ++k)
      leading = SameFieldName(keys[k], wanted[k]);
    if (leading) return def;
  }
  return nullptr;
}

TIndexDef* TIndexDefs::FindIndexForFields(const std::string& fields) const {
  // An index that respects case is preferred, and one that ignores it is the fallback. A blank
  // field list finds neither and so raises.
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) def = GetIndexForFields(fields, true);
  if (def == nullptr) DatabaseErrorFmt("No index for fields '%s'", fields, FDataSet);
  return def;
}

void TIndexDefs::Update() {
  if (!FUpdated && FDataSet != nullptr) FDataSet->UpdateIndexDefs();
}

TComponent* TIndexDefs::GetOwner() const {
  return FDataSet;
}

}  // namespace kolvex
