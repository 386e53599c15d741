// A table component's field definitions and their conversions to and from
// the engine's field definitions.
//
// The engine describes a field by a TFieldDefinition (data type, subtype,
// length, decimals, texts); the dataset layer by a TFieldType and a Size.
// ConvertFieldDefinition reads an engine definition into the dataset's
// values, which every dataset over an engine cursor does;
// FieldDefToDefinition writes a table's definition back for creating or
// altering it.
//
// TKolvexFieldDefs belongs to a table dataset and also feeds the dataset's
// own FieldDefs (Update). Errors are EDatabaseError naming the dataset.
// Threading: main thread only, as the dataset.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/table_file/field_definition.h"
#include "engine/sql/query/query_types.h"  // TFieldCharCase
#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"
#include "platform/dataset/fields_by_type.h"

namespace kolvex {

class TDataSet;
class TField;
class TKolvexFieldDefs;

// The dataset's values of an engine field definition. Size is the declared
// length of the string, byte and GUID types, the declared decimals of
// ftBCD, and 0 for every other type; DataType is ftUnknown for an engine
// type the dataset layer has no field for (the dataset then leaves the
// field out).
void ConvertFieldDefinition(const TFieldDefinition& FieldDefinition, int& FieldNo,
                            std::string& Name, uint8_t& Compression, TFieldCharCase& CharCase,
                            std::string& Description, std::string& Minimum, std::string& Maximum,
                            std::string& Default, bool& Required, int& Size,
                            TFieldType& DataType);

// Definition := a fresh engine definition of these values: the name cut to
// the engine's 60 characters and the texts to 100, the type's engine data
// type and subtype, Size as the length of the string and byte types or as
// the decimals of ftBCD; a GUID is always 38 characters. A type the engine
// cannot store gets data type 0.
void FieldDefToDefinition(TFieldDefinition& Definition, const std::string& Name, int FieldNo,
                          uint8_t Compression, TFieldCharCase CharCase,
                          const std::string& Description, const std::string& MaxValue,
                          const std::string& MinValue, const std::string& DefaultValue,
                          bool Required, int Size, TFieldType DataType);

// Raises "Invalid field size" unless Size suits DataType: 1-512 for the
// string, byte and GUID types, 0-32 decimals for ftBCD, 0 for every other
// type. Context names the dataset in the message.
void CheckFieldSize(TFieldType DataType, int Size, const TComponent* context = nullptr);

class TKolvexFieldDef : public TCollectionItem {
 public:
  explicit TKolvexFieldDef(TKolvexFieldDefs* Owner);
  // Checks Size against DataType before storing anything.
  TKolvexFieldDef(TKolvexFieldDefs* Owner, const std::string& Name, TFieldType DataType, int Size,
                  bool Required, const std::string& DefaultValue, const std::string& MinValue,
                  const std::string& MaxValue, const std::string& Description,
                  TFieldCharCase CharCase, uint8_t Compression, int FieldNo);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  int FieldNo() const { return FFieldNo; }
  void SetFieldNo(int value) { FFieldNo = value; }
  int Size() const { return FSize; }
  // Stores the size, signals the change, then checks it when type and size
  // are both non-zero (a refused size stays stored).
  void SetSize(int value);
  TFieldType DataType() const { return FDataType; }
  // Stores the type with its default size.
  void SetDataType(TFieldType value);
  TFieldAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFieldAttributes value);
  bool Required() const { return (FAttributes & faRequired) != 0; }
  void SetRequired(bool value);
  const std::string& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& value) { FDefaultValue = value; }
  const std::string& MinValue() const { return FMinValue; }
  void SetMinValue(const std::string& value) { FMinValue = value; }
  const std::string& MaxValue() const { return FMaxValue; }
  void SetMaxValue(const std::string& value) { FMaxValue = value; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& value) { FDescription = value; }
  TFieldCharCase CharCase() const { return FCharCase; }
  void SetCharCase(TFieldCharCase value) { FCharCase = value; }
  uint8_t Compression() const { return FCompression; }
  void SetCompression(uint8_t value) { FCompression = value; }

  // The owning dataset's field class for DataType; nullptr without a
  // dataset or for a type without one.
  TFieldClass FieldClass() const;
  // A new field of FieldClass for the collection's dataset, owned by
  // Owner, named FieldName (else the definition's name). Raises "Field '%s'
  // is of an unknown type" when there is no field class.
  TField* CreateField(TComponent* Owner, const std::string& FieldName = {});

  std::string DisplayName() const override { return FName; }
  // From a TFieldDef (FieldNo, name, type, size, attributes) or a
  // TKolvexFieldDef (all of its values).
  void Assign(const TPersistent& Source) override;

 protected:
  // Only to a TFieldDef.
  void AssignTo(TPersistent& Dest) const override;

 private:
  TKolvexFieldDefs* Defs() const;
  const TComponent* ErrorContext() const;

  std::string FName;
  int FFieldNo = 0;
  int FSize = 0;
  TFieldType FDataType = ftUnknown;
  TFieldAttributes FAttributes = 0;
  std::string FDefaultValue;
  std::string FMinValue;
  std::string FMaxValue;
  std::string FDescription;
  TFieldCharCase FCharCase = fcNoChange;
  uint8_t FCompression = 0;
};

class TKolvexFieldDefs : public TCollection {
 public:
  explicit TKolvexFieldDefs(TDataSet* AOwner) : FDataSet(AOwner) {}

  TDataSet* DataSet() const { return FDataSet; }
  TKolvexFieldDef* Items(int Index) const { return static_cast<TKolvexFieldDef*>(Item(Index)); }
  TKolvexFieldDef* operator[](int Index) const { return Items(Index); }
  TKolvexFieldDef* AddFieldDef() { return new TKolvexFieldDef(this); }

  // Raises "Field name missing" for an empty name; a refused size leaves
  // the collection without the new item. FieldNo is 0 in the first form.
  TKolvexFieldDef* Add(const std::string& Name, TFieldType DataType, int Size = 0,
                       bool Required = false, const std::string& DefaultValue = {},
                       const std::string& MinValue = {}, const std::string& MaxValue = {},
                       const std::string& Description = {}, TFieldCharCase CharCase = fcNoChange,
                       uint8_t Compression = 0);
  TKolvexFieldDef* Add(int FieldNo, const std::string& Name, TFieldType DataType, int Size = 0,
                       bool Required = false, const std::string& DefaultValue = {},
                       const std::string& MinValue = {}, const std::string& MaxValue = {},
                       const std::string& Description = {}, TFieldCharCase CharCase = fcNoChange,
                       uint8_t Compression = 0);
  // -1 when absent; names compare without regard to case.
  int IndexOf(const std::string& Name) const;
  // Raises "Field '%s' not found" when absent.
  TKolvexFieldDef* Find(const std::string& Name) const;

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Refreshes the dataset's own FieldDefs: they take this collection's
  // Updated flag, update, and this collection takes theirs back.
  void Update();
  // The collection's change notification stays callable beside it.
  using TCollection::Update;
  TComponent* GetOwner() const override;

 private:
  TDataSet* FDataSet;
  bool FUpdated = false;
};

}  // namespace kolvex
