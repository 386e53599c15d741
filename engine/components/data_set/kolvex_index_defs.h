// A table component's index definitions and their conversions to and from
// the engine's index definitions.
//
// An index's Fields and DescFields are ";"-separated field names; the
// engine's definition holds field numbers, RecordID as -1 and the record
// hash as -2, with a descending flag per key field. The names resolve
// through the table's TKolvexFieldDefs (a key field's number N is the
// collection's N-th item).
//
// TKolvexIndexDefs belongs to a table dataset. Errors are EDatabaseError
// naming the dataset. Threading: main thread only, as the dataset.
#pragma once

#include <string>

#include "engine/core/table_file/index_definition.h"
#include "engine/sql/query/query_types.h"  // TIndexCompression
#include "platform/dataset/component.h"
#include "platform/dataset/field_types.h"

namespace kolvex {

class TDataSet;
class TKolvexFieldDefs;
class TKolvexIndexDefs;

// The key field names an index definition may give besides the table's
// fields.
inline constexpr const char* kRecordIDFieldName = "RecordID";
inline constexpr const char* kRecordHashFieldName = "RecordHash";

// The component values of the engine index definition in Slot (0 the
// primary index, which adds ixPrimary). A key field number that names no
// item of FieldDefs is left out of Fields and DescFields.
void DefinitionToIndexDef(const TIndexDefinition& Definition, int Slot,
                          const TKolvexFieldDefs& FieldDefs, std::string& Name,
                          std::string& Fields, std::string& DescFields, TIndexOptions& Options,
                          TIndexCompression& Compression, bool& NoKeyStatistics);

// Definition := a fresh engine definition of these values, the key fields
// found by name in FieldDefs ("Field '%s' not found" when one is not);
// names past the engine's 128 key fields are ignored.
void IndexDefToDefinition(TIndexDefinition& Definition, const std::string& Name,
                          const std::string& Fields, TIndexOptions Options,
                          const std::string& DescFields, TIndexCompression Compression,
                          bool NoKeyStatistics, const TKolvexFieldDefs& FieldDefs);

class TKolvexIndexDef : public TCollectionItem {
 public:
  explicit TKolvexIndexDef(TKolvexIndexDefs* Owner);
  // Stores every value as given.
  TKolvexIndexDef(TKolvexIndexDefs* Owner, const std::string& Name, const std::string& Fields,
                  TIndexOptions Options, const std::string& DescFields,
                  TIndexCompression Compression, bool NoKeyStats);

  const std::string& Name() const { return FName; }
  void SetName(const std::string& value);
  // Empty for an expression index.
  std::string Fields() const;
  // Also makes the index a field index.
  void SetFields(const std::string& Value);
  const std::string& FieldExpression() const { return FFieldExpression; }
  const std::string& DescFields() const { return FDescFields; }
  // A non-empty value adds ixDescending.
  void SetDescFields(const std::string& Value);
  TIndexOptions Options() const { return FOptions; }
  // Adding ixDescending to an index without DescFields makes every key
  // field descending.
  void SetOptions(TIndexOptions Value);
  TIndexCompression Compression() const { return FCompression; }
  void SetCompression(TIndexCompression value) { FCompression = value; }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  void SetNoKeyStatistics(bool value) { FNoKeyStatistics = value; }

  // The name; "<Primary>" for an unnamed primary index.
  std::string DisplayName() const override;
  // From a TIndexDef (name, fields, options; no compression, statistics
  // kept) or a TKolvexIndexDef (all of its values).
  void Assign(const TPersistent& Source) override;

 protected:
  // Only to a TIndexDef: name, fields, options.
  void AssignTo(TPersistent& Dest) const override;

 private:
  std::string FName;
  std::string FFieldExpression;
  std::string FDescFields;
  TIndexOptions FOptions = 0;
  TIndexCompression FCompression = icNone;
  bool FNoKeyStatistics = false;
};

class TKolvexIndexDefs : public TCollection {
 public:
  explicit TKolvexIndexDefs(TDataSet* AOwner) : FDataSet(AOwner) {}

  TDataSet* DataSet() const { return FDataSet; }
  TKolvexIndexDef* Items(int Index) const { return static_cast<TKolvexIndexDef*>(Item(Index)); }
  TKolvexIndexDef* operator[](int Index) const { return Items(Index); }
  TKolvexIndexDef* AddIndexDef() { return new TKolvexIndexDef(this); }

  // Raises "Duplicate index name '%s'" for a name already present.
  TKolvexIndexDef* Add(const std::string& Name, const std::string& Fields, TIndexOptions Options,
                       const std::string& DescFields = {}, TIndexCompression Compression = icNone,
                       bool NoKeyStatistics = false);
  // -1 when absent; names compare without regard to case.
  int IndexOf(const std::string& Name) const;
  // Raises "Index '%s' not found" when absent.
  TKolvexIndexDef* Find(const std::string& Name) const;
  // After Update: the first field index (with ixCaseInsensitive when
  // CaseInsensitive) whose Fields are exactly Fields, else the first whose
  // Fields begin with them as whole names; nullptr when none. Names compare
  // without regard to case.
  TKolvexIndexDef* GetIndexForFields(const std::string& Fields, bool CaseInsensitive);
  // The same without CaseInsensitive, raising "No index for fields '%s'"
  // when there is none.
  TKolvexIndexDef* FindIndexForFields(const std::string& Fields);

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
