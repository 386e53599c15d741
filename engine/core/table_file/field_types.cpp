/*
 * Answers three questions about a field from its data type: how many bytes its value takes in a
 * record, which byte image an index sorts it by, and which texts may be its default, minimum or
 * maximum. Each answer is a switch on the type code, and no state is kept between calls.
 * SetFieldDataSize has to run before the key functions, because they take the size of strings and
 * byte types from DataSize.
 */
#include "engine/core/table_file/field_types.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/core/text/bcd.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {
namespace {

inline constexpr uint16_t kBlobDataSize = 8;
// Default size of a text or byte value: 512 characters and a terminator.
inline constexpr uint16_t kDefaultStringSize = 513;
inline constexpr uint16_t kDefaultWideStringSize = 256;
// A GUID's 38 characters and a terminator.
inline constexpr uint16_t kGuidDataSize = 39;

// Size of the value image of the fixed-size types; 0 for the others.
uint16_t FixedDataSize(uint8_t DataType) {
  switch (DataType) {
    case kDataTypeDate:
    case kDataTypeInteger:
    case kDataTypeTime:
      return 4;
    case kDataTypeBlob:
      return kBlobDataSize;
    case kDataTypeFloat:
    case kDataTypeTimestamp:
    case kDataTypeLargeInt:
      return 8;
    case kDataTypeBoolean:
    case kDataTypeSmallInt:
    case kDataTypeWord:
      return 2;
    case kDataTypeBcd:
      return kBcdSize;
    // SetFieldDataSize reads this 0 as "use the declared length", so a new fixed-size type needs a
    // case of its own above.
    default:
      return 0;
  }
}

// The Size-byte little-endian integer at P.
uint64_t ReadLittleEndian(const uint8_t* P, int Size) {
  uint64_t Bits = 0;
  // Starts at the highest byte so that each shift moves it up: the bytes 34 12 give 0x12, then
  // 0x1234. This needs neither an aligned P nor a particular host byte order.
  for (int I = Size - 1; I >= 0; --I) {
    Bits = (Bits << 8) | P[I];
  }
  // Bits above Size bytes are zero, so the callers narrow the result to get the sign back: FF FF
  // reads as 65535 and becomes -1 as int16_t.
  return Bits;
}

// The string's text, cut to leave room for the terminator, then zeros up to
// Size bytes, so that equal texts give equal images whatever followed the
// terminator in the record.
void CopyStringKey(const uint8_t* Value, uint8_t* Key, uint16_t Size) {
  // With Size 0, Size - 1u below would wrap round to 4294967295.
  if (Size == 0) {
    return;
  }
  // Only the first Size - 1 bytes are searched, so at least one zero is always written after the
  // text: with Size 5, "abcde" becomes "abcd" and a zero.
  const auto* End = static_cast<const uint8_t*>(std::memchr(Value, 0, Size - 1u));
  const std::size_t Length = End != nullptr ? static_cast<std::size_t>(End - Value) : Size - 1u;
  std::memcpy(Key, Value, Length);
  std::memset(Key + Length, 0, Size - Length);
}

bool IsCurrentDateText(std::string_view Text) {
  return CompareNoCase(Text, "CURRENT_DATE") == 0;
}
bool IsCurrentTimeText(std::string_view Text) {
  return CompareNoCase(Text, "CURRENT_TIME") == 0;
}
bool IsCurrentTimestampText(std::string_view Text) {
  return CompareNoCase(Text, "CURRENT_TIMESTAMP") == 0;
}

}  // namespace

void SetFieldDataSize(TFieldDefinition& Field) {
  if (Field.DataType == kDataTypeString) {
    // A Length of 20 gives 21 bytes, or 41 for the wide subtype.
    const int32_t Bytes = Field.SubType == kSubTypeWideChar ? 2 * Field.Length : Field.Length;
    Field.DataSize = static_cast<uint16_t>(Bytes + 1);
    return;
  }
  const uint16_t Fixed = FixedDataSize(Field.DataType);
  Field.DataSize = Fixed != 0 ? Fixed : Field.Length;
}

void SetFieldDataDecimals(TFieldDefinition& Field) {
  Field.DataDecimals = Field.Decimals;
}

uint16_t GetDefaultDataSize(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case kDataTypeString:
      if (SubType == kSubTypeWideChar) return kDefaultWideStringSize;
      if (SubType == kSubTypeGuid) return kGuidDataSize;
      return kDefaultStringSize;
    // A BLOB gets the size of a text value here, not the 8 bytes of block number and signature
    // that it takes in a record.
    case kDataTypeBlob:
    case kDataTypeBytes:
    case kDataTypeVarBytes:
      return kDefaultStringSize;
    default:
      return FixedDataSize(DataType);
  }
}

// Must stay in step with what EncodeFieldKey writes: a BCD value shrinks from its 34-byte record
// image to an 8-byte key.
int32_t GetFieldKeySize(const TFieldDefinition& Field) {
  return Field.DataType == kDataTypeBcd ? kCurrencyKeySize : Field.DataSize;
}

void EncodeFieldKey(const TFieldDefinition& Field, const uint8_t* Value, uint8_t* Key,
                    int32_t LocaleID, bool CaseInsensitive) {
  // Little-endian values can't be compared byte by byte: 1 is stored as 01 00 and 256 as 00 01, so
  // 1 would sort after 256. Each numeric type therefore goes through an encoder of its own kind.
  switch (Field.DataType) {
    case kDataTypeString:
      CopyStringKey(Value, Key, Field.DataSize);
      // The text is upper-cased in Key, after the copy, so the record's value keeps its case. With
      // DataSize 0 nothing was copied, and Key holds no terminator to stop at.
      if (CaseInsensitive && Field.DataSize != 0) {
        LocaleUpperCase(LocaleID, reinterpret_cast<char*>(Key));
      }
      return;
    case kDataTypeDate:
    case kDataTypeInteger:
    case kDataTypeTime:
      EncodeIntegerKey(static_cast<int32_t>(ReadLittleEndian(Value, 4)), Key);
      return;
    case kDataTypeBoolean:
    case kDataTypeWord:
      EncodeWordKey(static_cast<uint16_t>(ReadLittleEndian(Value, 2)), Key);
      return;
    // Kept apart from the word case because the same two bytes mean different values: FF FF is
    // 65535 as a word but -1 here.
    case kDataTypeSmallInt:
      EncodeSmallIntKey(static_cast<int16_t>(ReadLittleEndian(Value, 2)), Key);
      return;
    case kDataTypeFloat:
    case kDataTypeTimestamp:
      EncodeFloatKey(std::bit_cast<double>(ReadLittleEndian(Value, 8)), Key);
      return;
    case kDataTypeBcd:
      // The conversion runs first, so a malformed value raises before Key is written. Values that
      // differ only past the fourth decimal, such as 1.00001 and 1.00002, get equal keys.
      EncodeCurrencyKey(BcdToCurrValue(BcdFromBytes(Value)), Key);
      return;
    case kDataTypeLargeInt:
      EncodeLargeIntKey(static_cast<int64_t>(ReadLittleEndian(Value, 8)), Key);
      return;
    default:
      std::memcpy(Key, Value, Field.DataSize);
      return;
  }
}

bool IsValidFieldValueText(std::string_view Text, uint8_t DataType) {
  // Comes before the switch because an empty text means that no value is set, which holds for a
  // BLOB too.
  if (Text.empty()) {
    return true;
  }
  switch (DataType) {
    case kDataTypeDate:
      return IsCurrentDateText(Text) || IsValidAnsiDateStr(Text);
    case kDataTypeBlob:
      return false;
    case kDataTypeBoolean:
      return IsValidBooleanStr(Text);
    case kDataTypeSmallInt:
      return IsValidSmallIntStr(Text);
    case kDataTypeInteger:
      return IsValidIntStr(Text);
    case kDataTypeFloat:
      return IsValidFloatStr(Text);
    case kDataTypeBcd:
      return IsValidCurrStr(Text);
    case kDataTypeTime:
      return IsCurrentTimeText(Text) || IsValidAnsiTimeStr(Text);
    case kDataTypeTimestamp:
      return IsCurrentTimestampText(Text) || IsCurrentDateText(Text) || IsCurrentTimeText(Text) ||
             IsValidAnsiDateStr(Text) || IsValidAnsiDateTimeStr(Text) || IsValidAnsiTimeStr(Text);
    case kDataTypeWord:
      return IsValidWordStr(Text);
    case kDataTypeLargeInt:
      return IsValidInt64Str(Text);
    // Only the type is passed in, so the length of a string is not compared with the field's here.
    default:
      return true;
  }
}

}  // namespace kolvex
