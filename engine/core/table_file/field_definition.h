// A table field's definition: in memory, and its 768-byte stored image in the
// data file.
//
// Stored image (little-endian; a "short string" is one length byte followed by
// its room of characters, unused room zero; fields marked "memory only" are
// zero on disk and not read back):
//   offset width field
//      0     2  FieldNum             1-based position; hidden fields 0xFFFF, 0xFFFE
//      2    61  FieldName            short string, room 60
//     63   101  Description          short string, room 100
//    164     1  DataType
//    165     1  SubType
//    166     2  Length               declared length (string and byte types)
//    168     1  Decimals             declared decimals (BCD)
//    169     2  DataSize             bytes of the value image
//    171     1  DataDecimals
//    172     2  Offset               position of the field's null flag in a record
//    174     1  Required             0 or 1
//    175     1  CharCase             0 as given, 1 lower case, 2 upper case
//    176   101  Minimum              short string, room 100
//    277   101  Maximum              short string, room 100
//    378   101  Default              short string, room 100
//    479     1  Compression          BLOB compression level 0-9
//    480     1  ExpressionField      memory only
//    481     4  ExpressionTokens     memory only
//    485     1  Hidden               0 or 1
//    486   101  FieldOrigin          memory only
//    587     2  OriginFieldNum       memory only
//    589     2  FieldPos             memory only
//    591   101  FieldDatabaseOrigin  memory only
//    692    76  reserved, zero
// A server sends the same image with the memory-only fields filled in
// (EncodeWireImage), except ExpressionTokens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/base/byte_order.h"

namespace kolvex {

class TExpToken;

// Characters a field name, and a description or value text, may have.
inline constexpr std::size_t kMaxFieldNameLength = 60;
inline constexpr std::size_t kMaxFieldTextLength = 100;

// FieldNum of the two hidden fields every record carries.
inline constexpr uint16_t kRecordIDFieldNum = 0xFFFF;    // -1
inline constexpr uint16_t kRecordHashFieldNum = 0xFFFE;  // -2

// Values of CharCase.
inline constexpr uint8_t kCharCaseNoChange = 0;
inline constexpr uint8_t kCharCaseLower = 1;
inline constexpr uint8_t kCharCaseUpper = 2;

struct TFieldDefinition {
  static constexpr int32_t kEncodedLength = 768;

  uint16_t FieldNum = 0;  // 1-based position; kRecordIDFieldNum, kRecordHashFieldNum
  std::string FieldName;  // at most kMaxFieldNameLength characters when stored
  std::string Description;
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t Length = 0;       // declared length: characters, or bytes of the byte types
  uint8_t Decimals = 0;      // declared decimal places (BCD only)
  uint16_t DataSize = 0;     // bytes of the value image
  uint8_t DataDecimals = 0;  // decimal places of the value image
  uint16_t Offset = 0;       // position of the field's null flag in a record
  bool Required = false;
  uint8_t CharCase = kCharCaseNoChange;  // applied when a string value is stored
  std::string Minimum;                   // value texts; empty = none
  std::string Maximum;
  std::string Default;
  uint8_t Compression = 0;  // 0-9, BLOB values only
  bool Hidden = false;      // left out of the field list
  // Memory only: result-set fields.
  bool ExpressionField = false;           // computed, takes no room in a record
  TExpToken* ExpressionTokens = nullptr;  // its parsed expression, not owned here
  std::string FieldOrigin;                // "table.column" the field came from
  uint16_t OriginFieldNum = 0;            // that column's number
  uint16_t FieldPos = 0;                  // position found by the last lookup
  std::string FieldDatabaseOrigin;        // database of that table

  // Writes the stored fields; every other byte is zero. Texts longer than
  // their room are cut to it.
  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // Reads the stored fields, leaving the memory-only ones as they are. False,
  // leaving the definition as it was, when a text's length byte passes its
  // room, except for the name: a name length up to 255 is read on into the
  // following bytes of the image, so that the header check can report and
  // cut an overlong name.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
  // The image a server sends: the stored fields, and the memory-only
  // ExpressionField, FieldOrigin, OriginFieldNum, FieldPos and
  // FieldDatabaseOrigin at their offsets (ExpressionTokens never travels).
  // The decode is strict: False, leaving the definition as it was, when any
  // text's length byte (the name's included) passes its room.
  void EncodeWireImage(std::span<uint8_t, kEncodedLength> Image) const;
  bool DecodeWireImage(std::span<const uint8_t, kEncodedLength> Image);

  bool operator==(const TFieldDefinition&) const = default;
};

// The RecordID and record hash fields: in the record image, never declared.
inline bool IsHiddenField(const TFieldDefinition& Field) {
  return Field.FieldNum == kRecordIDFieldNum || Field.FieldNum == kRecordHashFieldNum;
}

// A definition with the values that place a field in a record; the others
// keep their defaults.
TFieldDefinition MakeFieldDefinition(uint16_t FieldNum, std::string_view FieldName,
                                     uint8_t DataType, uint8_t SubType, uint16_t Length,
                                     uint16_t DataSize, uint16_t Offset);

// A field or index name as the header checks compare it: without the blanks
// and control characters at either end, in upper case.
std::string CheckedName(std::string_view Name);
// Name cut to at most MaxLength characters, the room it has when stored.
std::string CutName(std::string Name, std::size_t MaxLength);

// A short string at Offset: a length byte, then Room bytes of characters.
// Writing cuts Text to Room characters. Reading takes as many characters as
// the length byte says; false (and Text untouched) when that passes Room or
// the end of the image.
void PutShortString(std::span<uint8_t> Image, std::size_t Offset, std::size_t Room,
                    std::string_view Text);
bool GetShortString(std::span<const uint8_t> Image, std::size_t Offset, std::size_t Room,
                    std::string& Text);

}  // namespace kolvex
