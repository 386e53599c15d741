// Field and index definitions: what a dataset's cursor offers, before
// fields are created from it.
//
// TFieldDefs and TIndexDefs belong to a dataset; Updated says whether they
// reflect the open (or last read) cursor; Update re-reads them through the
// dataset when they do not.
#pragma once

#include <string>

#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"

namespace kolvex {

class TDataSet;
class TField;
class TFieldDefs;

class TFieldDef : public TCollectionItem {
 public:
  explicit TFieldDef(TFieldDefs* owner);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  TFieldType DataType() const { return FDataType; }
  // Also resets Size to the type's default.
  void SetDataType(TFieldType value);
  int Size() const { return FSize; }
  void SetSize(int value);
  int Precision() const { return FPrecision; }
  void SetPrecision(int value) { FPrecision = value; }
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool value);
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int value) { FFieldNo = value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool value) { FInternalCalcField = value; }

  // Creates the field of this definition's type for the collection's
  // dataset, owned by owner (the dataset for default fields). Raises
  // EDatabaseError "Field '%s' is of an unknown type" for a type without
  // a field class.
  TField* CreateField(TComponent* owner, const std::string& fieldName = {});

  std::string DisplayName() const override { return FName; }
  void Assign(const TPersistent& source) override;

 private:
  std::string FName;
  TFieldType FDataType = ftUnknown;
  int FSize = 0;
  int FPrecision = 0;
  TFieldAttributes FAttributes = 0;
  int FFieldNo = 0;
  bool FInternalCalcField = false;
};

class TFieldDefs : public TCollection {
 public:
  explicit TFieldDefs(TDataSet* aDataSet) : FDataSet(aDataSet) {}

  TDataSet* DataSet() const { return FDataSet; }
  TFieldDef* Items(int index) const { return static_cast<TFieldDef*>(Item(index)); }
  TFieldDef* AddFieldDef() { return new TFieldDef(this); }
  TFieldDef* Add(const std::string& name, TFieldType dataType, int size = 0, bool required = false);
  // -1 when absent; names compare without regard to ASCII case.
  int IndexOf(const std::string& name) const;
  TFieldDef* Find(const std::string& name) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Re-reads the definitions through the dataset unless Updated.
  void Update();
  TComponent* GetOwner() const override;

 protected:
  void Update(TCollectionItem* item) override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

class TIndexDefs;

class TIndexDef : public TCollectionItem {
 public:
  explicit TIndexDef(TIndexDefs* owner);

  std::string Name;
  // ";"-separated key fields; DescFields those sorted descending.
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  std::string Expression;
  TIndexOptions Options = 0;

  std::string DisplayName() const override { return Name; }
  void Assign(const TPersistent& source) override;
};

class TIndexDefs : public TCollection {
 public:
  explicit TIndexDefs(TDataSet* aDataSet) : FDataSet(aDataSet) {}

  TIndexDef* Items(int index) const { return static_cast<TIndexDef*>(Item(index)); }
  TIndexDef* AddIndexDef() { return new TIndexDef(this); }
  TIndexDef* Add(const std::string& name, const std::string& fields, TIndexOptions options);
  int IndexOf(const std::string& name) const;
  // Raises EDatabaseError "Index '%s' not found" when absent.
  TIndexDef* Find(const std::string& name) const;
  // The first index whose key fields begin with fields (all of them when
  // caseInsensitive is false and the index must match case); nullptr when
  // none.
  TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  // The same, raising "No index for fields '%s'" when there is none.
  TIndexDef* FindIndexForFields(const std::string& fields) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Asks the dataset to re-read its indexes unless Updated.
  void Update();
  // The collection's change notification stays callable beside it.
  using TCollection::Update;
  TComponent* GetOwner() const override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

}  // namespace kolvex
