#include "engine/components/kolvex_field_defs.h"

#include <array>

#include "engine/core/base/data_types.h"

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

}  // namespace

void ConvertFieldDefinition(const TFieldDefinition& FieldDefinition, int& FieldNo,
                            std::string& Name, uint8_t& Compression, TFieldCharCase& CharCase,
                            std::string& Description, std::string& Minimum, std::string& Maximum,
                            std::string& Default, bool& Required, int& Size,
                            TFieldType& DataType) {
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
  DataType = FieldDefinition.DataType < kFieldTypeOfEngineType.size()
                 ? kFieldTypeOfEngineType[FieldDefinition.DataType]
                 : ftUnknown;
  switch (FieldDefinition.DataType) {
    case kDataTypeString:
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      DataType = FieldTypeOfCharacterSubType(FieldDefinition.SubType, DataType);
      Size = FieldDefinition.Length;
      break;
    case kDataTypeBlob:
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

}  // namespace kolvex
