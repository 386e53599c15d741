/*
 * Translates index definitions between the engine's field-number form and the name lists a table
 * component shows, and keeps the component's collection of them. DefinitionToIndexDef and
 * IndexDefToDefinition are the two directions, both resolving key fields through the table's field
 * definitions. An item's setters adjust option bits and field texts together, so their order
 * matters: fields, descending fields, then options. Lookups by fields first ask the dataset to
 * refresh the collection, while lookups by name search it as it stands.
 */
#include "engine/components/data_set/kolvex_index_defs.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/components/data_set/kolvex_defs_update.h"
#include "engine/components/data_set/kolvex_field_defs.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"

namespace kolvex {

namespace {

// The name of a key field number: the hidden fields by their names, a
// table field by its definition's; empty for a number FieldDefs lacks.
std::string KeyFieldName(uint16_t fieldNum, const TKolvexFieldDefs& FieldDefs) {
  // The hidden fields are tested first because their numbers, -1 and -2 held in 16 bits, would
  // fail the range test below.
  if (fieldNum == kRecordIDFieldNum) return kRecordIDFieldName;
  if (fieldNum == kRecordHashFieldNum) return kRecordHashFieldName;
  if (fieldNum == 0 || fieldNum > FieldDefs.Count()) return {};
  return FieldDefs.Items(fieldNum - 1)->Name();
}

// The key field number of a name; raises "Field '%s' not found" for a name
// that is neither a hidden field nor in FieldDefs.
uint16_t KeyFieldNumber(const std::string& name, const TKolvexFieldDefs& FieldDefs) {
  if (SameFieldName(name, kRecordIDFieldName)) return kRecordIDFieldNum;
  if (SameFieldName(name, kRecordHashFieldName)) return kRecordHashFieldNum;
  return static_cast<uint16_t>(FieldDefs.Find(name)->FieldNo());
}

void AppendKeyFieldName(std::string& names, const std::string& name) {
  if (!names.empty()) names += ';';
  names += name;
}

// indexFields begins with the whole names of wanted: the same text, then
// the end or the next name.
bool IndexFieldsBeginWith(const std::string& indexFields, const std::string& wanted) {
  // With wanted "City", "City;Name" matches because a ';' follows the four letters, and "CityCode"
  // does not because a 'C' does. The size test comes first so that the later character access
  // stays within the text.
  if (indexFields.size() < wanted.size()) return false;
  if (!SameFieldName(indexFields.substr(0, wanted.size()), wanted)) return false;
  return indexFields.size() == wanted.size() || indexFields[wanted.size()] == ';';
}

}  // namespace

void DefinitionToIndexDef(const TIndexDefinition& Definition, int Slot,
                          const TKolvexFieldDefs& FieldDefs, std::string& Name,
                          std::string& Fields, std::string& DescFields, TIndexOptions& Options,
                          TIndexCompression& Compression, bool& NoKeyStatistics) {
  Name = Definition.IndexName;
  Options = Slot == kPrimaryIndexPos ? ixPrimary : 0;
  if (Definition.KeyDescending) Options |= ixDescending;
  if (Definition.KeyCaseInsensitive) Options |= ixCaseInsensitive;
  if (Definition.KeyUnique) Options |= ixUnique;
  Fields.clear();
  DescFields.clear();
  // The count byte comes from the file and may pass the key field room.
  const int keyFieldCount = std::min<int>(Definition.KeyFieldCount, kMaxKeyFields);
  for (int i = 0; i < keyFieldCount; ++i) {
    const std::string name = KeyFieldName(Definition.KeyFields[i], FieldDefs);
    // An unresolved number is skipped for both lists, so DescFields never names a field that
    // Fields lacks. The flag is read at i, the key's place in the definition, which can differ
    // from its place in Fields after a skip.
    if (name.empty()) continue;
    AppendKeyFieldName(Fields, name);
    if (Definition.KeyDescendingFields[i]) AppendKeyFieldName(DescFields, name);
  }
  Compression = static_cast<TIndexCompression>(Definition.KeyCompressionType);
  NoKeyStatistics = Definition.NoKeyStatistics;
}

void IndexDefToDefinition(TIndexDefinition& Definition, const std::string& Name,
                          const std::string& Fields, TIndexOptions Options,
                          const std::string& DescFields, TIndexCompression Compression,
                          bool NoKeyStatistics, const TKolvexFieldDefs& FieldDefs) {
  Definition = TIndexDefinition();
  Definition.IndexName = CutName(Name, kMaxIndexNameLength);
  // Only these three option bits go into the definition. ixPrimary is left behind, and
  // DefinitionToIndexDef gets it back from the slot.
  Definition.KeyDescending = (Options & ixDescending) != 0;
  Definition.KeyCaseInsensitive = (Options & ixCaseInsensitive) != 0;
  Definition.KeyUnique = (Options & ixUnique) != 0;
  for (const std::string& name : SplitFieldNames(Fields)) {
    if (Definition.KeyFieldCount == kMaxKeyFields) break;
    Definition.KeyFields[Definition.KeyFieldCount++] = KeyFieldNumber(name, FieldDefs);
  }
  // With Fields "A;B" and DescFields "B", the flag at place 1 is set and the one at place 0 is
  // not. A name that is a known field but no key field changes nothing, whereas an unknown name
  // raises.
  for (const std::string& name : SplitFieldNames(DescFields)) {
    const uint16_t fieldNum = KeyFieldNumber(name, FieldDefs);
    for (int i = 0; i < Definition.KeyFieldCount; ++i)
      if (Definition.KeyFields[i] == fieldNum) Definition.KeyDescendingFields[i] = true;
  }
  Definition.KeyCompressionType = Compression;
  Definition.NoKeyStatistics = NoKeyStatistics;
}

// ---- TKolvexIndexDef --------------------------------------------------------

TKolvexIndexDef::TKolvexIndexDef(TKolvexIndexDefs* Owner) : TCollectionItem(Owner) {}

TKolvexIndexDef::TKolvexIndexDef(TKolvexIndexDefs* Owner, const std::string& Name,
                                 const std::string& Fields, TIndexOptions Options,
                                 const std::string& DescFields, TIndexCompression Compression,
                                 bool NoKeyStats)
    : TCollectionItem(Owner),
      FName(Name),
      FFieldExpression(Fields),
      FDescFields(DescFields),
      FOptions(Options),
      FCompression(Compression),
      FNoKeyStatistics(NoKeyStats) {}

void TKolvexIndexDef::SetName(const std::string& value) {
  FName = value;
  Changed(false);
}

// FFieldExpression holds either a field list or an expression, and ixExpression tells which;
// FieldExpression() returns the text in both cases.
std::string TKolvexIndexDef::Fields() const {
  return (FOptions & ixExpression) != 0 ? std::string() : FFieldExpression;
}

void TKolvexIndexDef::SetFields(const std::string& Value) {
  // Equal text is no reason to stop while ixExpression is set, since the call must still turn the
  // index into a field index.
  if (Value == FFieldExpression && (FOptions & ixExpression) == 0) return;
  FOptions &= static_cast<TIndexOptions>(~ixExpression);
  FFieldExpression = Value;
  Changed(false);
}

void TKolvexIndexDef::SetDescFields(const std::string& Value) {
  if (Value == FDescFields) return;
  // This works one way: an empty value clears the names and leaves ixDescending as it was.
  if (!Value.empty()) FOptions |= ixDescending;
  FDescFields = Value;
  Changed(false);
}

void TKolvexIndexDef::SetOptions(TIndexOptions Value) {
  if (Value == FOptions) return;
  FOptions = Value;
  // The field text is copied as it is now, so the fields have to be set before the options. With
  // fields "A;B" and no descending ones, adding ixDescending gives DescFields "A;B".
  if ((FOptions & ixDescending) != 0 && FDescFields.empty()) FDescFields = FFieldExpression;
  Changed(false);
}

std::string TKolvexIndexDef::DisplayName() const {
  if (FName.empty() && (FOptions & ixPrimary) != 0) return "<Primary>";
  return FName;
}

void TKolvexIndexDef::Assign(const TPersistent& Source) {
  const auto* platformDef = dynamic_cast<const TIndexDef*>(&Source);
  const auto* kolvexDef = dynamic_cast<const TKolvexIndexDef*>(&Source);
  if (platformDef == nullptr && kolvexDef == nullptr) return TPersistent::Assign(Source);
  // Options go last in both branches: SetFields clears ixExpression and SetDescFields may add
  // ixDescending, and SetOptions then puts the source's bits in place of these. Each setter can
  // report a change, so the copy runs as one collection update.
  RunInCollectionUpdate(Collection(), [&] {
    if (platformDef != nullptr) {
      SetName(platformDef->Name);
      SetFields(platformDef->Fields);
      SetDescFields(platformDef->DescFields);
      SetOptions(platformDef->Options);
      FCompression = icNone;
      FNoKeyStatistics = false;
      return;
    }
    SetName(kolvexDef->FName);
    SetFields(kolvexDef->FFieldExpression);
    SetDescFields(kolvexDef->FDescFields);
    SetOptions(kolvexDef->FOptions);
    FCompression = kolvexDef->FCompression;
    FNoKeyStatistics = kolvexDef->FNoKeyStatistics;
  });
}

void TKolvexIndexDef::AssignTo(TPersistent& Dest) const {
  auto* platformDef = dynamic_cast<TIndexDef*>(&Dest);
  if (platformDef == nullptr) return TCollectionItem::AssignTo(Dest);
  platformDef->Name = FName;
  platformDef->Fields = Fields();
  platformDef->DescFields = FDescFields;
  platformDef->Options = FOptions;
}

// ---- TKolvexIndexDefs -------------------------------------------------------

TKolvexIndexDef* TKolvexIndexDefs::Add(const std::string& Name, const std::string& Fields,
                                       TIndexOptions Options, const std::string& DescFields,
                                       TIndexCompression Compression, bool NoKeyStatistics) {
  // Checked before the item is made, so a refused name leaves the collection as it was. The
  // comparison ignores case, and an empty name counts too, so a second unnamed index is refused.
  if (IndexOf(Name) >= 0) DatabaseErrorFmt("Duplicate index name '%s'", Name, FDataSet);
  auto def = std::make_unique<TKolvexIndexDef>(this);
  def->SetName(Name);
  def->SetFields(Fields);
  def->SetDescFields(DescFields);
  // SetDescFields may just have added ixDescending, and the OR keeps it: ixUnique with DescFields
  // "B" ends as ixUnique and ixDescending. An ixExpression passed in has to come after SetFields,
  // which would clear it.
  def->SetOptions(Options | def->Options());
  def->SetCompression(Compression);
  def->SetNoKeyStatistics(NoKeyStatistics);
  return def.release();
}

int TKolvexIndexDefs::IndexOf(const std::string& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameFieldName(Items(i)->Name(), Name)) return i;
  return -1;
}

TKolvexIndexDef* TKolvexIndexDefs::Find(const std::string& Name) const {
  const int index = IndexOf(Name);
  if (index < 0) DatabaseErrorFmt("Index '%s' not found", Name, FDataSet);
  return Items(index);
}

TKolvexIndexDef* TKolvexIndexDefs::GetIndexForFields(const std::string& Fields,
                                                    bool CaseInsensitive) {
  Update();
  std::vector<TKolvexIndexDef*> candidates;
  for (int i = 0; i < Count(); ++i) {
    TKolvexIndexDef* def = Items(i);
    if ((def->Options() & ixExpression) != 0) continue;
    if (CaseInsensitive && (def->Options() & ixCaseInsensitive) == 0) continue;
    candidates.push_back(def);
  }
  // Two passes let an exact match win over an earlier longer one: with indexes "Country;City" and
  // "Country" in that order, a search for "Country" returns the second.
  for (TKolvexIndexDef* def : candidates)
    if (SameFieldName(def->Fields(), Fields)) return def;
  for (TKolvexIndexDef* def : candidates)
    if (IndexFieldsBeginWith(def->Fields(), Fields)) return def;
  return nullptr;
}

TKolvexIndexDef* TKolvexIndexDefs::FindIndexForFields(const std::string& Fields) {
  TKolvexIndexDef* def = GetIndexForFields(Fields, false);
  if (def == nullptr) DatabaseErrorFmt("No index for fields '%s'", Fields, FDataSet);
  return def;
}

void TKolvexIndexDefs::Update() {
  // FUpdated is not set here, so each call goes to the dataset until SetUpdated(true). A
  // collection without a dataset keeps the items it has.
  if (!FUpdated && FDataSet != nullptr) FDataSet->UpdateIndexDefs();
}

TComponent* TKolvexIndexDefs::GetOwner() const {
  return FDataSet;
}

}  // namespace kolvex
