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
  explicit TFieldDef(TFieldDefs* Owner);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  TFieldType DataType() const { return FDataType; }
  // Also resets Size to the type's default.
  void SetDataType(TFieldType Value);
  int Size() const { return FSize; }
  void SetSize(int Value);
  int Precision() const { return FPrecision; }
  void SetPrecision(int Value) { FPrecision = Value; }
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes Value);
  bool Required() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool Value);
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int Value) { FFieldNo = Value; }
  bool InternalCalcField() const { return FInternalCalcField; }
  void SetInternalCalcField(bool Value) { FInternalCalcField = Value; }

  // Creates the field of this definition's type for the collection's
  // dataset, owned by Owner (the dataset for default fields). Raises
  // EDatabaseError "Field '%s' is of an unknown type" for a type without
  // a field class.
  TField* CreateField(TComponent* Owner, const std::string& FieldName = {});

  std::string DisplayName() const override { return FName; }
  void Assign(const TPersistent& Source) override;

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
  explicit TFieldDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}

  TDataSet* DataSet() const { return FDataSet; }
  TFieldDef* Items(int Index) const { return static_cast<TFieldDef*>(Item(Index)); }
  TFieldDef* AddFieldDef() { return new TFieldDef(this); }
  TFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0, bool Required = false);
  // -1 when absent; names compare without regard to ASCII case.
  int IndexOf(const std::string& Name) const;
  TFieldDef* Find(const std::string& Name) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // Re-reads the definitions through the dataset unless Updated.
  void Update();
  TComponent* GetOwner() const override;

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

class TIndexDefs;

class TIndexDef : public TCollectionItem {
 public:
  explicit TIndexDef(TIndexDefs* Owner);

  std::string Name;
  // ";"-separated key fields; DescFields those sorted descending.
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  std::string Expression;
  TIndexOptions Options = 0;

  std::string DisplayName() const override { return Name; }
  void Assign(const TPersistent& Source) override;
};

class TIndexDefs : public TCollection {
 public:
  explicit TIndexDefs(TDataSet* ADataSet) : FDataSet(ADataSet) {}

  TIndexDef* Items(int Index) const { return static_cast<TIndexDef*>(Item(Index)); }
  TIndexDef* AddIndexDef() { return new TIndexDef(this); }
  TIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options);
  int IndexOf(const std::string& Name) const;
  // Raises EDatabaseError "Index '%s' not found" when absent.
  TIndexDef* Find(const std::string& Name) const;
  // The first index whose key fields begin with Fields (all of them when
  // CaseInsensitive is false and the index must match case); nullptr when
  // none.
  TIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive) const;
  // The same, raising "No index for fields '%s'" when there is none.
  TIndexDef* FindIndexForFields(const std::string& Fields) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool Value) { FUpdated = Value; }
  // Asks the dataset to re-read its indexes unless Updated.
  void Update();
  TComponent* GetOwner() const override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

}  // namespace kolvex
