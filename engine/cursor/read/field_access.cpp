// Single field values of record images, and the look-ups of field and index
// definitions. The one place where the rules for storing a value live:
// string trimming and character case, the null flag, the BLOB handle
// convention and the normalisation of booleans.
//
// A field image is a null flag (1 present, 0 NULL) at the definition's
// Offset, then DataSize bytes of value; the hidden fields "RecordID" and
// "RecordHash" have no flag.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

constexpr uint8_t kFieldPresent = 1;
constexpr uint8_t kFieldNull = 0;
// Bytes of a BLOB value that field access reads and writes: the first block
// number, or the negated handle while the value is open.
constexpr std::size_t kBlobReferenceSize = sizeof(int32_t);

// Copies at most DataSize - 1 characters of the zero-terminated Source into
// Value (DataSize zeroed bytes); true when the stored text is not empty.
bool StoreString(const TFieldDefinition& Field, int32_t LocaleID, const char* Source,
                 uint8_t* Value) {
  std::memset(Value, 0, Field.DataSize);
  if (Field.DataSize == 0) return false;
  auto* text = reinterpret_cast<char*>(Value);
  std::size_t length = strnlen(Source, Field.DataSize - 1U);
  std::memcpy(text, Source, length);
  if (Field.SubType != kSubTypeFixedChar) {
    while (length > 0 && text[length - 1] == ' ') text[--length] = '\0';
  }
  if (Field.CharCase == kCharCaseLower)
    LocaleLowerCase(LocaleID, text);
  else if (Field.CharCase == kCharCaseUpper)
    LocaleUpperCase(LocaleID, text);
  return text[0] != '\0';
}

// Stores a boolean (two bytes, any non-zero value true) as 1 or 0.
void StoreBoolean(const void* Source, uint8_t* Value) {
  uint16_t truth = 0;
  std::memcpy(&truth, Source, sizeof truth);
  truth = truth != 0 ? 1 : 0;
  std::memcpy(Value, &truth, sizeof truth);
}

}  // namespace

// ---- Values ----

std::span<const uint8_t> TCursorCore::StoredFieldBytes(const TFieldDefinition& Field,
                                                       const uint8_t* RecordBuffer, bool& IsBlank) {
  if (IsHiddenField(Field)) {
    IsBlank = false;
    return {RecordBuffer + Field.Offset, Field.DataSize};
  }
  IsBlank = RecordBuffer[Field.Offset] != kFieldPresent;
  const std::size_t size =
      Field.DataType == kDataTypeBlob ? kBlobReferenceSize : std::size_t{Field.DataSize};
  return {RecordBuffer + Field.Offset + 1, size};
}

void TCursorCore::GetFieldByDefinition(const TFieldDefinition& Field, const uint8_t* RecordBuffer,
                                       void* FieldBuffer, bool& IsBlank) {
  const std::span<const uint8_t> bytes = StoredFieldBytes(Field, RecordBuffer, IsBlank);
  if (FieldBuffer != nullptr) std::memcpy(FieldBuffer, bytes.data(), bytes.size());
}

void TCursorCore::PutFieldByDefinition(const TFieldDefinition& Field, uint8_t* RecordBuffer,
                                       const void* FieldBuffer, bool WriteToExpressions,
                                       bool BlobEmpty) const {
  if ((Field.ExpressionField && !WriteToExpressions) || IsHiddenField(Field)) return;
  uint8_t& flag = RecordBuffer[Field.Offset];
  uint8_t* value = RecordBuffer + Field.Offset + 1;
  if (FieldBuffer == nullptr) {
    // A BLOB keeps its first block number, so that its chain stays the
    // record's for the next value.
    if (Field.DataType != kDataTypeBlob) std::memset(value, 0, Field.DataSize);
    flag = kFieldNull;
    return;
  }
  switch (Field.DataType) {
    case kDataTypeString:
      flag = StoreString(Field, FLocaleID, static_cast<const char*>(FieldBuffer), value)
                 ? kFieldPresent
                 : kFieldNull;
      break;
    case kDataTypeBlob: {
      int32_t reference = 0;
      std::memcpy(&reference, FieldBuffer, sizeof reference);
      std::memcpy(value, &reference, sizeof reference);
      // An open value's handle: its size decides NULL. A block number leaves
      // the flag as the stored value had it.
      if (reference < 0) flag = BlobEmpty ? kFieldNull : kFieldPresent;
      break;
    }
    case kDataTypeBoolean:
      StoreBoolean(FieldBuffer, value);
      flag = kFieldPresent;
      break;
    default:
      std::memcpy(value, FieldBuffer, Field.DataSize);
      flag = kFieldPresent;
      break;
  }
  // The computed fields that depend on this one are the expression
  // evaluator's to recalculate.
}

bool TCursorCore::CopyStoredValue(const TFieldDefinition& From, const uint8_t* FromRecord,
                                  const TFieldDefinition& To, uint8_t* ToRecord) {
  if (From.DataType != To.DataType || From.DataSize != To.DataSize || IsHiddenField(From) ||
      IsHiddenField(To) || To.ExpressionField)
    return false;
  // A character case needs the locale of To's cursor.
  if (From.DataType == kDataTypeBlob ||
      (From.DataType == kDataTypeString && To.CharCase != kCharCaseNoChange))
    return false;
  if (FromRecord[From.Offset] != kFieldPresent) return true;
  const uint8_t* source = FromRecord + From.Offset + 1;
  uint8_t* value = ToRecord + To.Offset + 1;
  switch (From.DataType) {
    case kDataTypeString:
      // Read as far as To keeps, within From's image: the sizes are equal.
      ToRecord[To.Offset] = StoreString(To, 0, reinterpret_cast<const char*>(source), value)
                                ? kFieldPresent
                                : kFieldNull;
      return true;
    case kDataTypeBoolean:
      StoreBoolean(source, value);
      break;
    default:
      std::memcpy(value, source, From.DataSize);
      break;
  }
  ToRecord[To.Offset] = kFieldPresent;
  return true;
}

const TFieldDefinition& TCursorCore::FieldToAccess(int32_t FieldNum) const {
  const TFieldDefinition* field = GetFieldDefinition(FieldNum);
  if (field == nullptr) RaiseFieldNotFound(std::to_string(FieldNum));
  return *field;
}

const TFieldDefinition& TCursorCore::PhysicalFieldToAccess(int32_t FieldNum) const {
  const TFieldDefinition* field = GetPhysicalFieldDefinition(FieldNum);
  if (field == nullptr) RaiseFieldNotFound(std::to_string(FieldNum));
  return *field;
}

void TCursorCore::GetField(int32_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                           bool& IsBlank) const {
  GetFieldByDefinition(FieldToAccess(FieldNum), RecordBuffer, FieldBuffer, IsBlank);
}

void TCursorCore::GetPhysicalField(int32_t FieldNum, const uint8_t* RecordBuffer, void* FieldBuffer,
                                   bool& IsBlank) const {
  GetFieldByDefinition(PhysicalFieldToAccess(FieldNum), RecordBuffer, FieldBuffer, IsBlank);
}

void TCursorCore::PutField(int32_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                           bool WriteToExpressions, bool BlobEmpty) {
  PutFieldByDefinition(FieldToAccess(FieldNum), RecordBuffer, FieldBuffer, WriteToExpressions,
                       BlobEmpty);
}

void TCursorCore::PutPhysicalField(int32_t FieldNum, uint8_t* RecordBuffer, const void* FieldBuffer,
                                   bool BlobEmpty) {
  PutFieldByDefinition(PhysicalFieldToAccess(FieldNum), RecordBuffer, FieldBuffer, false,
                       BlobEmpty);
}

// ---- Definitions ----

void TCursorCore::RaiseFieldNotFound(const std::string& Context) const {
  RaiseCursorError(KOLVEX_OUTOFRANGE, Context);
}

const TFieldDefinition& TCursorCore::GetFieldDefinitionByPos(int32_t FieldIndex) const {
  if (FieldIndex < 1 || FieldIndex > FFieldCount) RaiseFieldNotFound(std::to_string(FieldIndex));
  return FFieldDefinitions[FieldIndex - 1];
}

const TFieldDefinition& TCursorCore::GetFieldDefinitionByNumber(int32_t FieldNum) const {
  const auto found = std::find_if(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                                  [FieldNum](const TFieldDefinition& F) {
                                    return F.FieldNum == static_cast<uint16_t>(FieldNum);
                                  });
  if (found == FFieldDefinitions.end()) RaiseFieldNotFound(std::to_string(FieldNum));
  return *found;
}

const TFieldDefinition& TCursorCore::GetFieldDefinitionByName(std::string_view NameOfField) const {
  const auto found = std::find_if(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                                  [NameOfField](const TFieldDefinition& F) {
                                    return CompareNoCase(F.FieldName, NameOfField) == 0;
                                  });
  if (found == FFieldDefinitions.end()) RaiseFieldNotFound(std::string(NameOfField));
  return *found;
}

bool TCursorCore::FieldExists(std::string_view NameOfField) const {
  return std::any_of(FFieldDefinitions.begin(), FFieldDefinitions.end(),
                     [NameOfField](const TFieldDefinition& F) {
                       return CompareNoCase(F.FieldName, NameOfField) == 0;
                     });
}

const TFieldDefinition& TCursorCore::GetPhysicalFieldDefinitionByPos(int32_t FieldIndex) const {
  const TFieldDefinition* field = Table().GetFieldDefinitionByPos(FieldIndex);
  if (field == nullptr) RaiseFieldNotFound(std::to_string(FieldIndex));
  return *field;
}

const TFieldDefinition& TCursorCore::GetPhysicalFieldDefinitionByNumber(int32_t FieldNum) const {
  const TFieldDefinition* field = Table().GetFieldDefinitionByNumber(FieldNum);
  if (field == nullptr) RaiseFieldNotFound(std::to_string(FieldNum));
  return *field;
}

const TFieldDefinition& TCursorCore::GetPhysicalFieldDefinitionByName(
    std::string_view NameOfField) const {
  const TFieldDefinition* field = Table().GetFieldDefinitionByName(NameOfField);
  if (field == nullptr) RaiseFieldNotFound(std::string(NameOfField));
  return *field;
}

int32_t TCursorCore::GetPhysicalFieldNumber(std::string_view NameOfField) const {
  return Table().GetFieldNumber(NameOfField);
}

const TFieldDefinition* TCursorCore::GetPhysicalFieldDefinitionForFieldName(
    std::string_view NameOfField) const {
  const TFieldDefinition& field = GetFieldDefinitionByName(NameOfField);
  if (field.OriginFieldNum == 0) return nullptr;
  return GetPhysicalFieldDefinition(field.OriginFieldNum);
}

void TCursorCore::UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
  if (FieldIndex < 1 || FieldIndex > FFieldCount) RaiseFieldNotFound(std::to_string(FieldIndex));
  FFieldDefinitions[FieldIndex - 1] = Buffer;
}

void TCursorCore::UpdatePhysicalFieldDefinitionByPos(int32_t FieldIndex,
                                                     const TFieldDefinition& Buffer) {
  Table().UpdateFieldDefinitionByPos(FieldIndex, Buffer);
}

const TIndexDefinition& TCursorCore::GetIndexDefinition(uint8_t CurIndexPos) const {
  return Table().GetIndexDefinition(CurIndexPos);
}

}  // namespace kolvex
