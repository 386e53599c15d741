/*
 * Checks the rules that tie a field's type, subtype and length to its stored size, key size and
 * default size, and which texts are accepted as a value of a type. Each test runs over a table of
 * cases, so a new type or rule is covered by adding a row. The tables also hold the number 13,
 * which has no named constant here, and kDataTypeUnknown, to pin down what happens outside the
 * usual types.
 */
#include "engine/core/table_file/field_types.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvex {
namespace {

// The decimals are checked along with the sizes: they must be carried over unchanged for every
// type, even where they mean nothing.
TEST(FieldTypes, DataSizeFollowsTypeSubTypeAndLength) {
  struct TCase {
    uint8_t DataType;
    uint8_t SubType;
    uint16_t Length;
    uint16_t DataSize;
    int32_t KeySize;
  };
  // Strings take one byte more than their characters: 20 gives 21, and 20 wide characters give 2 *
  // 20 + 1 = 41. Byte fields take exactly their length. BCD is the one row where the sizes differ,
  // with 34 bytes stored but 8 in a key.
  const TCase Cases[] = {
      {kDataTypeString, kSubTypeNone, 20, 21, 21},
      {kDataTypeString, kSubTypeWideChar, 20, 41, 41},
      {kDataTypeString, kSubTypeGuid, 38, 39, 39},
      {kDataTypeDate, 0, 0, 4, 4},
      {kDataTypeBlob, kSubTypeMemo, 0, 8, 8},
      {kDataTypeBoolean, 0, 0, 2, 2},
      {kDataTypeSmallInt, 0, 0, 2, 2},
      {kDataTypeInteger, 0, 7, 4, 4},  // the length of a fixed-size type does not count
      {kDataTypeFloat, kSubTypeMoney, 0, 8, 8},
      {kDataTypeBcd, 0, 0, 34, 8},
      {kDataTypeBytes, kSubTypeRecordHash, 16, 16, 16},
      {kDataTypeTime, 0, 0, 4, 4},
      {kDataTypeTimestamp, 0, 0, 8, 8},
      {kDataTypeWord, 0, 0, 2, 2},
      {kDataTypeVarBytes, 0, 300, 300, 300},
      {kDataTypeLargeInt, 0, 0, 8, 8},
      {13, 0, 5, 5, 5},
      {kDataTypeUnknown, 0, 0, 0, 0},
  };
  for (const auto& Case : Cases) {
    // A new field for each case, so no size from the row before can hide a missing assignment.
    TFieldDefinition Field;
    Field.DataType = Case.DataType;
    Field.SubType = Case.SubType;
    Field.Length = Case.Length;
    Field.Decimals = 3;
    SetFieldDataSize(Field);
    SetFieldDataDecimals(Field);
    EXPECT_EQ(Field.DataSize, Case.DataSize) << "type " << int(Case.DataType);
    EXPECT_EQ(GetFieldKeySize(Field), Case.KeySize) << "type " << int(Case.DataType);
    EXPECT_EQ(Field.DataDecimals, 3);
  }
}

// No length is passed here, so types of variable size need a fixed answer: 513 for most, but 256
// for wide strings and 39 for a GUID. Type 13 gives 0, while in the test above it took its size
// from the length.
TEST(FieldTypes, DefaultDataSize) {
  struct TCase {
    uint8_t DataType;
    uint8_t SubType;
    uint16_t Expected;
  };
  const TCase Cases[] = {
      {kDataTypeString, kSubTypeNone, 513},
      {kDataTypeString, kSubTypeFixedChar, 513},
      {kDataTypeString, kSubTypeWideChar, 256},
      {kDataTypeString, kSubTypeGuid, 39},
      {kDataTypeBlob, kSubTypeMemo, 513},
      {kDataTypeBytes, 0, 513},
      {kDataTypeVarBytes, 0, 513},
      {kDataTypeDate, 0, 4},
      {kDataTypeInteger, 0, 4},
      {kDataTypeTime, 0, 4},
      {kDataTypeBoolean, 0, 2},
      {kDataTypeSmallInt, 0, 2},
      {kDataTypeWord, 0, 2},
      {kDataTypeFloat, 0, 8},
      {kDataTypeTimestamp, 0, 8},
      {kDataTypeLargeInt, 0, 8},
      {kDataTypeBcd, 0, 34},
      {kDataTypeUnknown, 0, 0},
      {13, 0, 0},
      {23, 0, 0},
  };
  for (const auto& Case : Cases) {
    // The types are uint8_t, which a stream would print as characters, hence the casts to int in
    // the message.
    EXPECT_EQ(GetDefaultDataSize(Case.DataType, Case.SubType), Case.Expected)
        << "type " << int(Case.DataType) << " subtype " << int(Case.SubType);
  }
}

TEST(FieldTypes, ValidFieldValueTexts) {
  struct TCase {
    std::string Text;
    uint8_t DataType;
    bool Expected;
  };
  // The keywords match in any case, and a timestamp accepts the date, time and timestamp forms
  // alike. Numbers are tested around their limits: 65535 fits a word but 70000 does not, and
  // 2147483648 is one more than a 32-bit integer holds, so only the large integer takes it.
  // February 29 is valid in 2024, a leap year, and not in 2023.
  const TCase Cases[] = {
      {"current_date", kDataTypeDate, true},
      {"current_date", kDataTypeTimestamp, true},
      {"current_date", kDataTypeTime, false},
      {"Current_Time", kDataTypeTime, true},
      {"Current_Time", kDataTypeTimestamp, true},
      {"CURRENT_TIMESTAMP", kDataTypeTimestamp, true},
      {"CURRENT_TIMESTAMP", kDataTypeDate, false},
      {"2024-02-29", kDataTypeDate, true},
      {"2023-02-29", kDataTypeDate, false},
      {"2024-02-29", kDataTypeTimestamp, true},
      {"2024-02-29 13:05:07.5", kDataTypeTimestamp, true},
      {"1:15 PM", kDataTypeTimestamp, true},
      {"1:15 PM", kDataTypeTime, true},
      {"25:00", kDataTypeTime, false},
      {"x", kDataTypeBlob, false},
      {"70000", kDataTypeSmallInt, false},
      {"-32768", kDataTypeSmallInt, true},
      {"70000", kDataTypeWord, false},
      {"-1", kDataTypeWord, false},
      {"65535", kDataTypeWord, true},
      {"70000", kDataTypeInteger, true},
      {"2147483648", kDataTypeInteger, false},
      {"2147483648", kDataTypeLargeInt, true},
      {"1.5", kDataTypeInteger, false},
      {"-1.5E3", kDataTypeFloat, true},
      {"1,5", kDataTypeFloat, false},
      {"123.4567", kDataTypeBcd, true},
      {"abc", kDataTypeBcd, false},
      {"tRuE", kDataTypeBoolean, true},
      {"yes", kDataTypeBoolean, false},
      {"anything at all", kDataTypeString, true},
      {"anything at all", kDataTypeBytes, true},
      {"anything at all", kDataTypeVarBytes, true},
      {"anything at all", 13, true},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(IsValidFieldValueText(Case.Text, Case.DataType), Case.Expected)
        << '"' << Case.Text << "\" for type " << int(Case.DataType);
  }
  // Empty text is valid for each type number from 0 to 23, including blobs, which refuse the text
  // "x" above.
  for (int DataType = 0; DataType <= 23; ++DataType) {
    EXPECT_TRUE(IsValidFieldValueText("", static_cast<uint8_t>(DataType))) << DataType;
  }
}

}  // namespace
}  // namespace kolvex
