/*
 * Translates field definitions between the engine's form (type code, subtype, length, decimals)
 * and the dataset's form (field type and size), and implements the editable collection that holds
 * the dataset's form. ConvertFieldDefinition reads an engine definition through a lookup table and
 * then refines the type by subtype; FieldDefToDefinition goes the other way through a switch.
 * Items of the collection check sizes with CheckFieldSize, copy themselves from and to platform
 * definitions, and create fields through the owning dataset. Changes of several values run inside
 * RunInCollectionUpdate. In the items, setting the type resets the size, so the size has to be set
 * after it.
 */
#include "engine/components/data_set/kolvex_field_defs.h"

#include <array>
#include <memory>

#include "engine/components/data_set/kolvex_defs_update.h"
#include "engine/core/base/data_types.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/field.h"
#include "platform/dataset/field_defs.h"

namespace kolvex {

namespace {

// The dataset type of each engine data type code before its subtype refines
// it; codes past the table have no dataset type.
constexpr std::array<TFieldType, 24> kFieldTypeOfEngineType = {
    ftUnknown,    // 0
    ftString,     // 1 string
    ftDate,       // 2 date
    ftBlob,       // 3 BLOB
    ftBoolean,    // 4 boolean
    ftSmallint,   // 5 16-bit integer
    ftInteger,    // 6 32-bit integer
    ftFloat,      // 7 float
    ftBCD,        // 8 BCD
    ftBytes,      // 9 bytes
    ftTime,       // 10 time
    ftDateTime,   // 11 timestamp
    ftWord,       // 12 16-bit unsigned
    ftInteger,    // 13 32-bit unsigned
    ftUnknown,    // 14 IEEE float
    ftVarBytes,   // 15 variable bytes
    ftUnknown,    // 16 lock info
    ftUnknown,    // 17 cursor
    ftLargeint,   // 18 64-bit integer
    ftLargeint,   // 19 64-bit unsigned
    ftADT,        // 20 ADT
    ftArray,      // 21 array
    ftReference,  // 22 reference
    ftDataSet,    // 23 table
};

// A fixed-length or GUID subtype turns a string or byte field into that.
TFieldType FieldTypeOfCharacterSubType(uint8_t subType, TFieldType plainType) {
  switch (subType) {
    case kSubTypeFixedChar:
      return ftFixedChar;
    case kSubTypeGuid:
      return ftGuid;
    default:
      return plainType;
  }
}

// The BLOB subtypes 22-36 (text, graphic and binary kinds): the text ones
// read as memos, the graphic one as a graphic, every other as a plain BLOB.
TFieldType FieldTypeOfBlobSubType(uint8_t subType) {
  constexpr uint8_t kSubTypeMemoAlternative = 24;
  constexpr uint8_t kSubTypeFormattedMemo = 33;
  // The default also takes subtypes outside 22-36, so an unexpected code still gives a usable BLOB
  // type.
  switch (subType) {
    case kSubTypeMemo:
    case kSubTypeMemoAlternative:
    case kSubTypeFormattedMemo:
      return ftMemo;
    case kSubTypeGraphic:
      return ftGraphic;
    default:
      return ftBlob;
  }
}

// Filled by position in the switch below. Both members are bytes, so a pair written in the wrong
// order would still compile.
struct TEngineTypeOfField {
  uint8_t DataType;
  uint8_t SubType;
};

// The engine data type and subtype a field of a dataset type is stored as;
// data type 0 where the engine has none.
TEngineTypeOfField EngineTypeOfField(TFieldType DataType) {
  // Several dataset types share one engine pair, so a round trip can change the type: ftWideString
  // comes back as ftString and ftFmtMemo as ftMemo. ftAutoInc and ftCurrency survive because their
  // subtypes are read back by ConvertFieldDefinition.
  switch (DataType) {
    case ftString:
    case ftWideString:
      return {kDataTypeString, kSubTypeNone};
    case ftFixedChar:
      return {kDataTypeString, kSubTypeFixedChar};
    case ftGuid:
      return {kDataTypeString, kSubTypeGuid};
    case ftSmallint:
      return {kDataTypeSmallInt, kSubTypeNone};
    case ftInteger:
      return {kDataTypeInteger, kSubTypeNone};
    case ftAutoInc:
      return {kDataTypeInteger, kSubTypeAutoInc};
    case ftWord:
      return {kDataTypeWord, kSubTypeNone};
    case ftBoolean:
      return {kDataTypeBoolean, kSubTypeNone};
    case ftFloat:
      return {kDataTypeFloat, kSubTypeNone};
    case ftCurrency:
      return {kDataTypeFloat, kSubTypeMoney};
    case ftBCD:
      return {kDataTypeBcd, kSubTypeNone};
    case ftDate:
      return {kDataTypeDate, kSubTypeNone};
    case ftTime:
      return {kDataTypeTime, kSubTypeNone};
    case ftDateTime:
      return {kDataTypeTimestamp, kSubTypeNone};
    case ftBytes:
      return {kDataTypeBytes, kSubTypeNone};
    case ftVarBytes:
      return {kDataTypeVarBytes, kSubTypeNone};
    case ftBlob:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
    case ftOraClob:
      return {kDataTypeBlob, kSubTypeNone};
    case ftMemo:
    case ftFmtMemo:
      return {kDataTypeBlob, kSubTypeMemo};
    case ftGraphic:
      return {kDataTypeBlob, kSubTypeGraphic};
    case ftCursor:
      // This code and 20 to 23 below are positions in kFieldTypeOfEngineType and must stay in step
      // with it. Code 17 maps to ftUnknown there, so a cursor field is not recognised when read
      // back, while 20 to 23 return their own types.
      return {17, kSubTypeNone};
    case ftLargeint:
      return {kDataTypeLargeInt, kSubTypeNone};
    case ftADT:
      return {20, kSubTypeNone};
    case ftArray:
      return {21, kSubTypeNone};
    case ftReference:
      return {22, kSubTypeNone};
    case ftDataSet:
      return {23, kSubTypeNone};
    default:
      return {kDataTypeUnknown, kSubTypeNone};
  }
}

// The Size a field definition takes when its type is set: the platform's,
// and 10 elements for an array.
int DefaultSizeOfFieldType(TFieldType DataType) {
  constexpr int kDefaultArraySize = 10;
  return DataType == ftArray ? kDefaultArraySize : DefaultFieldSize(DataType);
}

// The size limits CheckFieldSize applies. Both fit the narrower engine members that
// FieldDefToDefinition casts to: 512 into the 16-bit length, 32 into the 8-bit decimals.
constexpr int kMaxCharacterFieldSize = 512;
constexpr int kMaxBcdDecimals = 32;
constexpr uint16_t kGuidLength = 38;

}  // namespace

void ConvertFieldDefinition(const TFieldDefinition& FieldDefinition, int& FieldNo,
                            std::string& Name, uint8_t& Compression, TFieldCharCase& CharCase,
                            std::string& Description, std::string& Minimum, std::string& Maximum,
                            std::string& Default, bool& Required, int& Size,
                            TFieldType& DataType) {
  // Every output is assigned on each call, so a caller may reuse the same variables for one field
  // after another without values carrying over.
  FieldNo = FieldDefinition.FieldNum;
  Name = FieldDefinition.FieldName;
  Compression = FieldDefinition.Compression;
  CharCase = static_cast<TFieldCharCase>(FieldDefinition.CharCase);
  Description = FieldDefinition.Description;
  Minimum = FieldDefinition.Minimum;
  Maximum = FieldDefinition.Maximum;
  Default = FieldDefinition.Default;
  Required = FieldDefinition.Required;
  Size = 0;
  // The table has 24 entries, so code 23 is the last one looked up; 24 and above give ftUnknown
  // instead of reading past the end.
  DataType = FieldDefinition.DataType < kFieldTypeOfEngineType.size()
                 ? kFieldTypeOfEngineType[FieldDefinition.DataType]
                 : ftUnknown;
  // Runs after the lookup because the character case needs the plain type to fall back on. A
  // string of length 20 with the fixed-character subtype becomes ftFixedChar with Size 20, a BCD
  // with 4 decimals becomes ftBCD with Size 4, and a money float becomes ftCurrency with Size 0.
  switch (FieldDefinition.DataType) {
    case kDataTypeString:
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      DataType = FieldTypeOfCharacterSubType(FieldDefinition.SubType, DataType);
      Size = FieldDefinition.Length;
      break;
    case kDataTypeBlob:
      // Replaces the table's ftBlob outright, and Size stays 0 whatever length the definition
      // carries.
      DataType = FieldTypeOfBlobSubType(FieldDefinition.SubType);
      break;
    case kDataTypeInteger:
      if (FieldDefinition.SubType == kSubTypeAutoInc) DataType = ftAutoInc;
      break;
    case kDataTypeFloat:
      if (FieldDefinition.SubType == kSubTypeMoney) DataType = ftCurrency;
      break;
    case kDataTypeBcd:
      Size = FieldDefinition.Decimals;
      break;
    default:
      break;
  }
}

// MaxValue comes before MinValue here, unlike in ConvertFieldDefinition, the item constructor and
// Add. Both are strings, so swapped arguments compile without complaint.
void FieldDefToDefinition(TFieldDefinition& Definition, const std::string& Name, int FieldNo,
                          uint8_t Compression, TFieldCharCase CharCase,
                          const std::string& Description, const std::string& MaxValue,
                          const std::string& MinValue, const std::string& DefaultValue,
                          bool Required, int Size, TFieldType DataType) {
  // Clears what an earlier use left behind, since the switch below sets Length or Decimals for
  // some types only. The string arguments must not refer to members of Definition, because they
  // are read after this reset.
  Definition = TFieldDefinition();
  // Longer names and texts are shortened without an error, so two names that differ only after the
  // limit end up equal.
  Definition.FieldName = CutName(Name, kMaxFieldNameLength);
  Definition.FieldNum = static_cast<uint16_t>(FieldNo);
  const TEngineTypeOfField engineType = EngineTypeOfField(DataType);
  Definition.DataType = engineType.DataType;
  Definition.SubType = engineType.SubType;
  // Size is stored without a check, so callers validate it with CheckFieldSize first. Types that
  // fall to the default ignore Size.
  switch (DataType) {
    case ftString:
    case ftBytes:
    case ftVarBytes:
    case ftFixedChar:
    case ftWideString:
      Definition.Length = static_cast<uint16_t>(Size);
      break;
    case ftBCD:
      Definition.Decimals = static_cast<uint8_t>(Size);
      break;
    case ftGuid:
      // Size is ignored for a GUID, although CheckFieldSize accepts anything from 1 to 512 for it.
      Definition.Length = kGuidLength;
      break;
    default:
      break;
  }
  Definition.Required = Required;
  Definition.Default = CutName(DefaultValue, kMaxFieldTextLength);
  Definition.Minimum = CutName(MinValue, kMaxFieldTextLength);
  Definition.Maximum = CutName(MaxValue, kMaxFieldTextLength);
  Definition.Description = CutName(Description, kMaxFieldTextLength);
  Definition.CharCase = CharCase;
  Definition.Compression = Compression;
}

// For ftString, 0 and 513 are refused while 1 and 512 pass; for ftInteger only 0 passes. A null
// context is allowed and leaves the dataset out of the error.
void CheckFieldSize(TFieldType DataType, int Size, const TComponent* context) {
  bool valid;
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
      valid = Size >= 1 && Size <= kMaxCharacterFieldSize;
      break;
    case ftBCD:
      valid = Size >= 0 && Size <= kMaxBcdDecimals;
      break;
    default:
      valid = Size == 0;
      break;
  }
  if (!valid) DatabaseError("Invalid field size", context);
}

// ---- TKolvexFieldDef --------------------------------------------------------

TKolvexFieldDef::TKolvexFieldDef(TKolvexFieldDefs* Owner) : TCollectionItem(Owner) {}

TKolvexFieldDef::TKolvexFieldDef(TKolvexFieldDefs* Owner, const std::string& Name,
                                 TFieldType DataType, int Size, bool Required,
                                 const std::string& DefaultValue, const std::string& MinValue,
                                 const std::string& MaxValue, const std::string& Description,
                                 TFieldCharCase CharCase, uint8_t Compression, int FieldNo)
    : TCollectionItem(Owner) {
  // A throw here runs the item's base destructor, which takes it out of
  // Owner again.
  CheckFieldSize(DataType, Size, ErrorContext());
  // Stored directly and not through the setters, so the given size is not replaced by the type's
  // default. Unlike SetSize, this constructor also refuses size 0 for a string, because
  // CheckFieldSize runs unconditionally.
  FName = Name;
  FDataType = DataType;
  FSize = Size;
  if (Required) FAttributes |= faRequired;
  FDefaultValue = DefaultValue;
  FMinValue = MinValue;
  FMaxValue = MaxValue;
  FDescription = Description;
  FCharCase = CharCase;
  FCompression = Compression;
  FFieldNo = FieldNo;
}

TKolvexFieldDefs* TKolvexFieldDef::Defs() const {
  // The cast relies on both constructors accepting only a TKolvexFieldDefs as owner.
  return static_cast<TKolvexFieldDefs*>(Collection());
}

const TComponent* TKolvexFieldDef::ErrorContext() const {
  // Null for an item without a collection, and also for a collection without a dataset.
  return Defs() != nullptr ? Defs()->GetOwner() : nullptr;
}

void TKolvexFieldDef::SetName(const std::string& value) {
  FName = value;
  // Name, size, type and attributes signal a change; the field number, the texts, the character
  // case and the compression are stored silently by their inline setters.
  Changed(false);
}

void TKolvexFieldDef::SetSize(int value) {
  FSize = value;
  Changed(false);
  // Skipping size 0 lets a definition be filled in step by step. While the type is ftUnknown any
  // size is accepted, but SetDataType replaces it later. For an ftString item, SetSize(600) raises
  // after 600 has been stored and signalled.
  if (FDataType != ftUnknown && FSize != 0) CheckFieldSize(FDataType, FSize, ErrorContext());
}

void TKolvexFieldDef::SetDataType(TFieldType value) {
  FDataType = value;
  // Discards the current size, so SetSize(50) followed by SetDataType(ftString) ends with the
  // default size and not 50.
  FSize = DefaultSizeOfFieldType(value);
  Changed(false);
}

void TKolvexFieldDef::SetAttributes(TFieldAttributes value) {
  FAttributes = value;
  Changed(false);
}

void TKolvexFieldDef::SetRequired(bool value) {
  // Only the faRequired bit changes; the other attributes, such as faReadonly and faFixed, are
  // kept.
  SetAttributes(value ? FAttributes | faRequired
                      : static_cast<TFieldAttributes>(FAttributes & ~faRequired));
}

TFieldClass TKolvexFieldDef::FieldClass() const {
  TDataSet* dataSet = Defs() != nullptr ? Defs()->DataSet() : nullptr;
  // The dataset chooses the class, so the same field type can give different field classes in
  // different datasets.
  return dataSet != nullptr ? dataSet->GetFieldClass(FDataType) : nullptr;
}

TField* TKolvexFieldDef::CreateField(TComponent* Owner, const std::string& FieldName) {
  const TFieldClass fieldClass = FieldClass();
  // A non-null class also proves that the collection and its dataset exist, which the SetDataSet
  // call near the end depends on.
  if (fieldClass == nullptr)
    DatabaseErrorFmt("Field '%s' is of an unknown type", FName, ErrorContext());
  // The unique_ptr deletes the half-configured field if one of the setters below raises; release
  // gives it up only once everything has succeeded.
  std::unique_ptr<TField> field(fieldClass(Owner));
  field->SetSize(FSize);
  field->SetFieldName(FieldName.empty() ? FName : FieldName);
  field->SetRequired((FAttributes & faRequired) != 0);
  field->SetReadOnly((FAttributes & faReadonly) != 0);
  // The cast skips fields that are not string fields, whatever their attributes say. Either the
  // attribute or the type is enough to mark the text as fixed length.
  if (auto* text = dynamic_cast<TStringField*>(field.get());
      text != nullptr && ((FAttributes & faFixed) != 0 || FDataType == ftFixedChar))
    text->FixedChar = true;
  // Done last, so the field joins the dataset with its name, size and flags already in place.
  field->SetDataSet(Defs()->DataSet());
  return field.release();
}

void TKolvexFieldDef::Assign(const TPersistent& Source) {
  const auto* platformDef = dynamic_cast<const TFieldDef*>(&Source);
  const auto* kolvexDef = dynamic_cast<const TKolvexFieldDef*>(&Source);
  if (platformDef == nullptr && kolvexDef == nullptr) return TPersistent::Assign(Source);
  // Groups the separate signals of the setters into one update. If SetSize refuses the source's
  // size, the update is still closed and the error passes on, but name, type and size have already
  // been overwritten.
  RunInCollectionUpdate(Collection(), [&] {
    // A platform definition has no default, limits, description, character case or compression to
    // copy, so this item keeps its own values for them.
    if (platformDef != nullptr) {
      FFieldNo = platformDef->FieldNo();
      SetName(platformDef->Name());
      SetDataType(platformDef->DataType());
      SetSize(platformDef->Size());
      SetAttributes(platformDef->Attributes());
      return;
    }
    FFieldNo = kolvexDef->FFieldNo;
    SetName(kolvexDef->FName);
    // The type goes before the size, because SetDataType would overwrite a size copied earlier.
    SetDataType(kolvexDef->FDataType);
    SetSize(kolvexDef->FSize);
    SetAttributes(kolvexDef->FAttributes);
    FDefaultValue = kolvexDef->FDefaultValue;
    FMinValue = kolvexDef->FMinValue;
    FMaxValue = kolvexDef->FMaxValue;
    FDescription = kolvexDef->FDescription;
    FCharCase = kolvexDef->FCharCase;
    FCompression = kolvexDef->FCompression;
  });
}

void TKolvexFieldDef::AssignTo(TPersistent& Dest) const {
  auto* platformDef = dynamic_cast<TFieldDef*>(&Dest);
  if (platformDef == nullptr) return TCollectionItem::AssignTo(Dest);
  // A destination outside any collection is handled too: RunInCollectionUpdate then runs the
  // change without an update around it. The default, limits, description, character case and
  // compression are not carried over.
  RunInCollectionUpdate(platformDef->Collection(), [&] {
    platformDef->SetFieldNo(FFieldNo);
    platformDef->SetName(FName);
    platformDef->SetDataType(FDataType);
    platformDef->SetSize(FSize);
    // Precision and the internal-calculated mark have no counterpart here, so they are reset;
    // otherwise a reused destination would keep old values.
    platformDef->SetPrecision(0);
    platformDef->SetAttributes(FAttributes);
    platformDef->SetInternalCalcField(false);
  });
}

// ---- TKolvexFieldDefs -------------------------------------------------------

TKolvexFieldDef* TKolvexFieldDefs::Add(const std::string& Name, TFieldType DataType, int Size,
                                       bool Required, const std::string& DefaultValue,
                                       const std::string& MinValue, const std::string& MaxValue,
                                       const std::string& Description, TFieldCharCase CharCase,
                                       uint8_t Compression) {
  return Add(0, Name, DataType, Size, Required, DefaultValue, MinValue, MaxValue, Description,
             CharCase, Compression);
}

TKolvexFieldDef* TKolvexFieldDefs::Add(int FieldNo, const std::string& Name, TFieldType DataType,
                                       int Size, bool Required, const std::string& DefaultValue,
                                       const std::string& MinValue, const std::string& MaxValue,
                                       const std::string& Description, TFieldCharCase CharCase,
                                       uint8_t Compression) {
  // Checked before an item exists, so an empty name neither changes nor signals the collection.
  if (Name.empty()) DatabaseError("Field name missing", FDataSet);
  TKolvexFieldDef* def = nullptr;
  RunInCollectionUpdate(this, [&] {
    // The new item enters the collection on construction, while the unique_ptr guards it until the
    // setters are done. Adding an ftString of size 600 makes SetSize raise: the item is destroyed
    // and leaves the collection before the update ends, so the closing signal already finds it
    // gone.
    auto newDef = std::make_unique<TKolvexFieldDef>(this);
    newDef->SetFieldNo(FieldNo);
    newDef->SetName(Name);
    newDef->SetDataType(DataType);
    // Follows SetDataType and replaces its default size, even when Size is the default argument 0.
    newDef->SetSize(Size);
    newDef->SetRequired(Required);
    newDef->SetDefaultValue(DefaultValue);
    newDef->SetMinValue(MinValue);
    newDef->SetMaxValue(MaxValue);
    newDef->SetDescription(Description);
    newDef->SetCharCase(CharCase);
    newDef->SetCompression(Compression);
    // From here the collection alone holds the item, and the caller gets a pointer it must not
    // delete.
    def = newDef.release();
  });
  return def;
}

int TKolvexFieldDefs::IndexOf(const std::string& Name) const {
  // Scans in collection order and returns the first match. Add does not refuse duplicate names, so
  // a later item with an equal name is reachable only by index.
  for (int i = 0; i < Count(); ++i)
    if (SameFieldName(Items(i)->Name(), Name)) return i;
  return -1;
}

TKolvexFieldDef* TKolvexFieldDefs::Find(const std::string& Name) const {
  const int index = IndexOf(Name);
  // Raising here means the result is never null; callers that expect a missing name should use
  // IndexOf.
  if (index < 0) DatabaseErrorFmt("Field '%s' not found", Name, FDataSet);
  return Items(index);
}

void TKolvexFieldDefs::Update() {
  if (FDataSet == nullptr) return;
  TFieldDefs& platformDefs = FDataSet->FieldDefs();
  // The flag is handed over first so that both collections agree when the platform's Update runs,
  // and read back afterwards because that call may change it. Without a dataset nothing happens
  // and the flag keeps its value.
  platformDefs.SetUpdated(FUpdated);
  platformDefs.Update();
  FUpdated = platformDefs.Updated();
}

TComponent* TKolvexFieldDefs::GetOwner() const {
  // Also the component that ErrorContext passes on, so size and type errors raised by the items
  // name this dataset.
  return FDataSet;
}

}  // namespace kolvex
