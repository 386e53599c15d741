/*
 * Checks the two conversions between an engine field definition and the attributes of a dataset
 * field: ConvertFieldDefinition reads a definition, FieldDefToDefinition writes one. Two tables of
 * type codes drive them, one row per case. The second table also sends each written definition
 * back through the reader, because some dataset types do not survive the trip. The remaining tests
 * follow the texts, flags and length limits that the type tables leave out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/data_set/kolvex_field_defs.h"
#include "engine/core/base/data_types.h"

namespace kolvex {
namespace {

// One engine type and subtype with the dataset type and size expected from it. The codes are plain
// bytes, not an enumeration, so rows can hold values without a named constant, such as 16 or 255.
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

// Runs each row through the reader. The size comes from Length for strings and byte types (40),
// from Decimals for BCD (6), and is 0 for the rest, so a BCD row giving 40 would mean the wrong
// source was used.
TEST(ConvertFieldDefinitionTest, EveryEngineTypeGivesItsDataSetTypeAndSize) {
  for (const TEngineFieldTypeCase& typeCase : kEngineFieldTypeCases) {
    TFieldDefinition definition;
    definition.FieldNum = 3;
    definition.DataType = typeCase.DataType;
    definition.SubType = typeCase.SubType;
    definition.Length = 40;
    definition.Decimals = 6;
    // The outputs start with values that the checks below would reject, so one the conversion
    // forgot to write is caught.
    int fieldNo = -1;
    std::string name, description, minimum, maximum, defaultText;
    uint8_t compression = 99;
    TFieldCharCase charCase = fcUpperCase;
    bool required = true;
    int size = -1;
    // No row expects ftVariant, so even the rows expecting ftUnknown fail if the type is left
    // unset.
    TFieldType dataType = ftVariant;
    ConvertFieldDefinition(definition, fieldNo, name, compression, charCase, description, minimum,
                           maximum, defaultText, required, size, dataType);
    // Names the row in a failure message, since all rows share the same expectations in one loop.
    SCOPED_TRACE("engine type " + std::to_string(typeCase.DataType) + " subtype " +
                 std::to_string(typeCase.SubType));
    EXPECT_EQ(dataType, typeCase.Expected);
    EXPECT_EQ(size, typeCase.ExpectedSize);
    // Every output is written, whatever the caller left in it.
    EXPECT_EQ(fieldNo, 3);
    // Compression, case and the required flag were not set above, so these are the results for a
    // definition's default values.
    EXPECT_EQ(compression, 0);
    EXPECT_EQ(charCase, fcNoChange);
    EXPECT_FALSE(required);
  }
}

// Covers the values that the type table leaves at their defaults. The four texts differ from one
// another, so two outputs that were swapped would show.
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
  // The reader returns the minimum before the maximum, while FieldDefToDefinition takes the
  // maximum first; both are strings, so the compiler does not catch a mix-up.
  ConvertFieldDefinition(definition, fieldNo, name, compression, charCase, description, minimum,
                         maximum, defaultText, required, size, dataType);
  EXPECT_EQ(fieldNo, 7);
  EXPECT_EQ(name, "Gain Bandwidth");
  EXPECT_EQ(description, "Unity-gain frequency");
  EXPECT_EQ(minimum, "0");
  EXPECT_EQ(maximum, "1000");
  EXPECT_EQ(defaultText, "1");
  EXPECT_TRUE(required);
  // The engine's case code is translated to the dataset's own enumeration, not copied as a number.
  EXPECT_EQ(charCase, fcLowerCase);
  EXPECT_EQ(compression, 6);
  EXPECT_EQ(dataType, ftMemo);
}

// One dataset type and size with the definition expected from it. Size lands in a different place
// by type: ftString with 30 gives Length 30, ftBCD with 4 gives Decimals 4 and Length 0, and
// ftGuid gives Length 38 whatever the size was.
struct TComponentFieldTypeCase {
  TFieldType DataType;
  int Size;
  uint8_t EngineType;
  uint8_t EngineSubType;
  uint16_t Length;
  uint8_t Decimals;
  TFieldType ReadBack;  // the type ConvertFieldDefinition gives the written definition
};

// Every dataset type, as written and as read back: some types have no
// engine form of their own and read back as their nearest one.
const std::vector<TComponentFieldTypeCase> kComponentFieldTypeCases = {
    {ftUnknown, 0, 0, 0, 0, 0, ftUnknown},
    {ftString, 30, kDataTypeString, 0, 30, 0, ftString},
    {ftWideString, 30, kDataTypeString, 0, 30, 0, ftString},
    {ftFixedChar, 8, kDataTypeString, kSubTypeFixedChar, 8, 0, ftFixedChar},
    {ftGuid, 38, kDataTypeString, kSubTypeGuid, 38, 0, ftGuid},
    {ftGuid, 5, kDataTypeString, kSubTypeGuid, 38, 0, ftGuid},  // a GUID is always 38
    {ftSmallint, 0, kDataTypeSmallInt, 0, 0, 0, ftSmallint},
    {ftInteger, 0, kDataTypeInteger, 0, 0, 0, ftInteger},
    {ftWord, 0, kDataTypeWord, 0, 0, 0, ftWord},
    {ftBoolean, 0, kDataTypeBoolean, 0, 0, 0, ftBoolean},
    {ftFloat, 0, kDataTypeFloat, 0, 0, 0, ftFloat},
    {ftCurrency, 0, kDataTypeFloat, kSubTypeMoney, 0, 0, ftCurrency},
    {ftBCD, 4, kDataTypeBcd, 0, 0, 4, ftBCD},
    {ftDate, 0, kDataTypeDate, 0, 0, 0, ftDate},
    {ftTime, 0, kDataTypeTime, 0, 0, 0, ftTime},
    {ftDateTime, 0, kDataTypeTimestamp, 0, 0, 0, ftDateTime},
    {ftBytes, 16, kDataTypeBytes, 0, 16, 0, ftBytes},
    {ftVarBytes, 200, kDataTypeVarBytes, 0, 200, 0, ftVarBytes},
    {ftAutoInc, 0, kDataTypeInteger, kSubTypeAutoInc, 0, 0, ftAutoInc},
    {ftBlob, 0, kDataTypeBlob, 0, 0, 0, ftBlob},
    {ftMemo, 0, kDataTypeBlob, kSubTypeMemo, 0, 0, ftMemo},
    {ftGraphic, 0, kDataTypeBlob, kSubTypeGraphic, 0, 0, ftGraphic},
    {ftFmtMemo, 0, kDataTypeBlob, kSubTypeMemo, 0, 0, ftMemo},
    {ftParadoxOle, 0, kDataTypeBlob, 0, 0, 0, ftBlob},
    {ftDBaseOle, 0, kDataTypeBlob, 0, 0, 0, ftBlob},
    {ftTypedBinary, 0, kDataTypeBlob, 0, 0, 0, ftBlob},
    {ftOraBlob, 0, kDataTypeBlob, 0, 0, 0, ftBlob},
    {ftOraClob, 0, kDataTypeBlob, 0, 0, 0, ftBlob},
    {ftCursor, 0, 17, 0, 0, 0, ftUnknown},
    {ftLargeint, 0, kDataTypeLargeInt, 0, 0, 0, ftLargeint},
    {ftADT, 0, 20, 0, 0, 0, ftADT},
    {ftArray, 0, 21, 0, 0, 0, ftArray},
    {ftReference, 0, 22, 0, 0, 0, ftReference},
    {ftDataSet, 0, 23, 0, 0, 0, ftDataSet},
    {ftVariant, 0, 0, 0, 0, 0, ftUnknown},
    {ftInterface, 0, 0, 0, 0, 0, ftUnknown},
    {ftIDispatch, 0, 0, 0, 0, 0, ftUnknown},
    {ftTimeStamp, 0, 0, 0, 0, 0, ftUnknown},
    {ftFMTBcd, 0, 0, 0, 0, 0, ftUnknown},
};

// Writes each row into a definition, checks the engine's side of it, then reads that same
// definition back. A change to either conversion can therefore fail here, and the row's expected
// values tell which one: the engine columns belong to the writer, ReadBack to the reader.
TEST(FieldDefToDefinitionTest, EveryDataSetTypeIsWrittenAndReadBack) {
  for (const TComponentFieldTypeCase& typeCase : kComponentFieldTypeCases) {
    SCOPED_TRACE("dataset type " + std::to_string(typeCase.DataType) + " size " +
                 std::to_string(typeCase.Size));
    TFieldDefinition definition;
    definition.Offset = 99;  // a stale value the conversion must clear
    // The texts are empty and the flags off, so only type and size vary between rows.
    FieldDefToDefinition(definition, "Slew", 4, 0, fcNoChange, "", "", "", "", false,
                         typeCase.Size, typeCase.DataType);
    EXPECT_EQ(definition.DataType, typeCase.EngineType);
    EXPECT_EQ(definition.SubType, typeCase.EngineSubType);
    EXPECT_EQ(definition.Length, typeCase.Length);
    EXPECT_EQ(definition.Decimals, typeCase.Decimals);
    EXPECT_EQ(definition.Offset, 0);

    int fieldNo = 0, size = 0;
    std::string name, description, minimum, maximum, defaultText;
    uint8_t compression = 0;
    TFieldCharCase charCase = fcNoChange;
    bool required = false;
    TFieldType readBack = ftUnknown;
    ConvertFieldDefinition(definition, fieldNo, name, compression, charCase, description, minimum,
                           maximum, defaultText, required, size, readBack);
    // The result may differ from the type written. ftFmtMemo is stored as a memo BLOB and returns
    // as ftMemo, ftOraClob becomes a plain BLOB and returns as ftBlob, and ftCursor is stored
    // under code 17, which the reader gives back as ftUnknown.
    EXPECT_EQ(readBack, typeCase.ReadBack);
  }
}

// Over-long values are shortened without an error: names to 60 characters, the four texts to 100
// each.
TEST(FieldDefToDefinitionTest, ValuesAreCutToTheRoomTheEngineStores) {
  const std::string longName(70, 'N');
  // Each text gets one more letter below, at place 121. The cut removes it, so all four come out
  // alike, and this half cannot tell whether two of them were swapped.
  const std::string longText(120, 't');
  TFieldDefinition definition;
  FieldDefToDefinition(definition, longName, 12, 9, fcUpperCase, longText + "d", longText + "x",
                       longText + "n", longText + "v", true, 10, ftString);
  EXPECT_EQ(definition.FieldName, std::string(60, 'N'));
  EXPECT_EQ(definition.FieldNum, 12);
  EXPECT_EQ(definition.Description, std::string(100, 't'));
  EXPECT_EQ(definition.Maximum, std::string(100, 't'));
  EXPECT_EQ(definition.Minimum, std::string(100, 't'));
  EXPECT_EQ(definition.Default, std::string(100, 't'));
  EXPECT_TRUE(definition.Required);
  // The dataset's case setting becomes the engine's code here, the reverse of the reader's
  // translation.
  EXPECT_EQ(definition.CharCase, kCharCaseUpper);
  EXPECT_EQ(definition.Compression, 9);

  // Short texts keep their order: each lands in its own engine field.
  FieldDefToDefinition(definition, "Vos", 2, 0, fcNoChange, "offset", "5", "-5", "0", false, 0,
                       ftFloat);
  // The call passes "5" before "-5", maximum first, and these checks pin that order. The
  // definition is reused from the long texts, so they also show that the old values are replaced.
  EXPECT_EQ(definition.Description, "offset");
  EXPECT_EQ(definition.Maximum, "5");
  EXPECT_EQ(definition.Minimum, "-5");
  EXPECT_EQ(definition.Default, "0");
}

}  // namespace
}  // namespace kolvex
