// Data types and subtypes of fields and values, the size of a value in a
// record and in an index key, its sortable key image and the texts a field's
// default, minimum and maximum may have.
//
// Value images in a record (little-endian; each follows a one-byte null flag):
//   string      zero-terminated 8-bit text in DataSize bytes
//   date        int32 day number, 0001-01-01 = day 1
//   BLOB        int32 first block number, int32 BLOB signature
//   boolean     uint16, 0 False, 1 True
//   small int   int16;  integer int32;  large int int64;  word uint16
//   float       IEEE double
//   BCD         the 34-byte packed decimal record (bcd.h)
//   bytes       raw bytes (also varbytes)
//   time        int32 milliseconds since midnight
//   timestamp   IEEE double: day number x 86,400,000 + milliseconds of the day
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/text/char_classes.h"

namespace kolvex {

// Sets of data type and subtype codes, for type rules.
using TDataTypeSet = TByteSet;
using TSubTypeSet = TByteSet;

// A BLOB field's image, from the field's offset: the null flag, the first
// block number (the negated handle while the value is open), the signature.
inline constexpr int32_t kBlobNumberAt = 1;
inline constexpr int32_t kBlobSignatureAt = kBlobNumberAt + 4;

// DataSize from DataType, SubType and Length: strings Length + 1 (wide
// strings 2 x Length + 1); 4 for dates, integers and times; 8 for BLOBs,
// floats, timestamps and large integers; 2 for booleans, small integers and
// words; 34 for BCD; Length for every other type.
void SetFieldDataSize(TFieldDefinition& Field);
// DataDecimals from Decimals.
void SetFieldDataDecimals(TFieldDefinition& Field);
// Size of a value of the type when no length is given (expression results,
// CAST targets, function parameters); 0 for a type without one.
uint16_t GetDefaultDataSize(uint8_t DataType, uint8_t SubType);
// Bytes the field's key image takes after its null flag: 8 for BCD, which
// keys as Currency, else DataSize.
int32_t GetFieldKeySize(const TFieldDefinition& Field);

// Writes the sortable key image of the value image at Value to Key, which
// has room for GetFieldKeySize bytes. The unsigned byte order of key images
// is the order of the values: strings by their bytes, or, with
// CaseInsensitive, by the bytes of their upper-case form under LocaleID; a
// string's image is its text padded with zeros to DataSize bytes (a text that
// fills DataSize bytes without a terminator loses its last byte to one). BCD
// values key as Currency, to 4 decimal places. Raises EConvertError for a
// malformed BCD value.
void EncodeFieldKey(const TFieldDefinition& Field, const uint8_t* Value, uint8_t* Key,
                    int32_t LocaleID, bool CaseInsensitive);

// Whether Text may be the default, minimum or maximum of a field of
// DataType. The empty text always may; a BLOB takes no other text; dates,
// times and timestamps take their fixed texts (timestamps any of the three)
// and the matching CURRENT_DATE, CURRENT_TIME or CURRENT_TIMESTAMP in any
// letter case; numbers and booleans take their fixed texts within the type's
// range; every other type takes any text.
bool IsValidFieldValueText(std::string_view Text, uint8_t DataType);

}  // namespace kolvex
