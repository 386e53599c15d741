#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/kolvex_field_defs.h"
#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

struct TEngineFieldTypeCase {
  uint8_t DataType;
  uint8_t SubType;
  TFieldType Expected;
  int ExpectedSize;  // of a definition with Length 40 and Decimals 6
};

// Every engine type code, each subtype that refines it, and codes past the
// known ones; the definition's Length and Decimals are set for all, so a
// Size taken for the wrong type shows.
const std::vector<TEngineFieldTypeCase> kEngineFieldTypeCases = {
    {0, 0, ftUnknown, 0},
    {kDataTypeString, 0, ftString, 40},
    {kDataTypeString, kSubTypeFixedChar, ftFixedChar, 40},
    {kDataTypeString, kSubTypeGuid, ftGuid, 40},
    {kDataTypeString, kSubTypeWideChar, ftString, 40},
    {kDataTypeDate, 0, ftDate, 0},
    {kDataTypeBlob, 0, ftBlob, 0},
    {kDataTypeBlob, kSubTypeMemo, ftMemo, 0},
    {kDataTypeBlob, 23, ftBlob, 0},
    {kDataTypeBlob, 24, ftMemo, 0},
    {kDataTypeBlob, kSubTypeGraphic, ftGraphic, 0},
    {kDataTypeBlob, 33, ftMemo, 0},
    {kDataTypeBlob, 36, ftBlob, 0},
    {kDataTypeBoolean, 0, ftBoolean, 0},
    {kDataTypeSmallInt, 0, ftSmallint, 0},
    {kDataTypeInteger, 0, ftInteger, 0},
    {kDataTypeInteger, kSubTypeAutoInc, ftAutoInc, 0},
    {kDataTypeFloat, 0, ftFloat, 0},
    {kDataTypeFloat, kSubTypeMoney, ftCurrency, 0},
    {kDataTypeBcd, 0, ftBCD, 6},
    {kDataTypeBytes, 0, ftBytes, 40},
    {kDataTypeBytes, kSubTypeFixedChar, ftFixedChar, 40},
    {kDataTypeBytes, kSubTypeGuid, ftGuid, 40},
    {kDataTypeTime, 0, ftTime, 0},
    {kDataTypeTimestamp, 0, ftDateTime, 0},
    {kDataTypeWord, 0, ftWord, 0},
    {13, 0, ftInteger, 0},
    {13, kSubTypeAutoInc, ftInteger, 0},  // only the signed integer counts up
    {14, 0, ftUnknown, 0},
    {kDataTypeVarBytes, 0, ftVarBytes, 40},
    {kDataTypeVarBytes, kSubTypeGuid, ftGuid, 40},
    {16, 0, ftUnknown, 0},
    {17, 0, ftUnknown, 0},
    {kDataTypeLargeInt, 0, ftLargeint, 0},
    {19, 0, ftLargeint, 0},
    {20, 0, ftADT, 0},
    {21, 0, ftArray, 0},
    {22, 0, ftReference, 0},
    {23, 0, ftDataSet, 0},
    {24, 0, ftUnknown, 0},
    {255, kSubTypeFixedChar, ftUnknown, 0},
};

TEST(ConvertFieldDefinitionTest, EveryEngineTypeGivesItsDataSetTypeAndSize) {
  for (const TEngineFieldTypeCase& typeCase : kEngineFieldTypeCases) {
    TFieldDefinition definition;
    definition.FieldNum = 3;
    definition.DataType = typeCase.DataType;
    definition.SubType = typeCase.SubType;
    definition.Length = 40;
    definition.Decimals = 6;
    int fieldNo = -1;
    std::string name, description, minimum, maximum, defaultText;
    uint8_t compression = 99;
    TFieldCharCase charCase = fcUpperCase;
    bool required = true;
    int size = -1;
    TFieldType dataType = ftVariant;
    ConvertFieldDefinition(definition, fieldNo, name, compression, charCase, description, minimum,
                           maximum, defaultText, required, size, dataType);
    SCOPED_TRACE("engine type " + std::to_string(typeCase.DataType) + " subtype " +
                 std::to_string(typeCase.SubType));
    EXPECT_EQ(dataType, typeCase.Expected);
    EXPECT_EQ(size, typeCase.ExpectedSize);
    // Every output is written, whatever the caller left in it.
    EXPECT_EQ(fieldNo, 3);
    EXPECT_EQ(compression, 0);
    EXPECT_EQ(charCase, fcNoChange);
    EXPECT_FALSE(required);
  }
}

TEST(ConvertFieldDefinitionTest, TextsCaseCompressionAndRequiredAreCopied) {
  TFieldDefinition definition = MakeFieldDefinition(7, "Gain Bandwidth", kDataTypeBlob,
                                                    kSubTypeMemo, 0, 10, 40);
  definition.Description = "Unity-gain frequency";
  definition.Minimum = "0";
  definition.Maximum = "1000";
  definition.Default = "1";
  definition.Required = true;
  definition.CharCase = kCharCaseLower;
  definition.Compression = 6;
  int fieldNo = 0;
  std::string name, description, minimum, maximum, defaultText;
  uint8_t compression = 0;
  TFieldCharCase charCase = fcNoChange;
  bool required = false;
  int size = 0;
  TFieldType dataType = ftUnknown;
  ConvertFieldDefinition(definition, fieldNo, name, compression, charCase, description, minimum,
                         maximum, defaultText, required, size, dataType);
  EXPECT_EQ(fieldNo, 7);
  EXPECT_EQ(name, "Gain Bandwidth");
  EXPECT_EQ(description, "Unity-gain frequency");
  EXPECT_EQ(minimum, "0");
  EXPECT_EQ(maximum, "1000");
  EXPECT_EQ(defaultText, "1");
  EXPECT_TRUE(required);
  EXPECT_EQ(charCase, fcLowerCase);
  EXPECT_EQ(compression, 6);
  EXPECT_EQ(dataType, ftMemo);
}

}  // namespace
}  // namespace kolvex
