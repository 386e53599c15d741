// The one-byte codes of data types and subtypes, shared by field
// definitions, keys, expressions, SQL parameters and custom functions.
#pragma once

#include <cstdint>

namespace kolvex {

// Data types. Codes 13, 14, 16, 17 and 19-23 have no behaviour of their own:
// a value of such a type is DataSize raw bytes.
inline constexpr uint8_t kDataTypeUnknown = 0;
inline constexpr uint8_t kDataTypeString = 1;
inline constexpr uint8_t kDataTypeDate = 2;
inline constexpr uint8_t kDataTypeBlob = 3;
inline constexpr uint8_t kDataTypeBoolean = 4;
inline constexpr uint8_t kDataTypeSmallInt = 5;
inline constexpr uint8_t kDataTypeInteger = 6;
inline constexpr uint8_t kDataTypeFloat = 7;
inline constexpr uint8_t kDataTypeBcd = 8;
inline constexpr uint8_t kDataTypeBytes = 9;
inline constexpr uint8_t kDataTypeTime = 10;
inline constexpr uint8_t kDataTypeTimestamp = 11;
inline constexpr uint8_t kDataTypeWord = 12;
inline constexpr uint8_t kDataTypeVarBytes = 15;
inline constexpr uint8_t kDataTypeLargeInt = 18;

// Subtypes, each meaningful with the data type named.
inline constexpr uint8_t kSubTypeNone = 0;
inline constexpr uint8_t kSubTypeMoney = 21;        // float shown as currency
inline constexpr uint8_t kSubTypeMemo = 22;         // text BLOB
inline constexpr uint8_t kSubTypeGraphic = 26;      // graphic BLOB
inline constexpr uint8_t kSubTypeAutoInc = 29;      // integer from the table's counter
inline constexpr uint8_t kSubTypeFixedChar = 31;    // CHAR string
inline constexpr uint8_t kSubTypeWideChar = 32;     // WIDECHAR string, 2 bytes a character
inline constexpr uint8_t kSubTypeGuid = 50;         // GUID string of 38 characters
inline constexpr uint8_t kSubTypeRecordHash = 100;  // hidden 16-byte record hash

}  // namespace kolvex
