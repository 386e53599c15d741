// The words of the full-text index (slot 31): which fields it indexes, how a
// value splits into words under the cursor's word parameters, and the key
// of one word.
//
// Key (kTextIndexKeySize = 68 bytes):
//   0   1  flag, always 1
//   1   2  the field's physical number, big-endian
//   3  61  the word upper-cased under the table's locale, zero-padded (a
//          longer word keeps its first 61 bytes)
//  64   4  the record's RecordID as a key image
// The leaf entry carries the record number. Every distinct word of a value
// that is no stop word has one key; a modified value changes only the keys
// of the words it lost and gained.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

constexpr int32_t kTextKeyFieldAt = 1;
constexpr int32_t kTextKeyWordAt = 3;
constexpr int32_t kTextKeyRecordIDAt = kTextKeyWordAt + kTextKeyWordSize;
static_assert(kTextKeyRecordIDAt + 4 == kTextIndexKeySize);

bool IsMemoField(const TFieldDefinition& Field) {
  return Field.DataType == kDataTypeBlob && Field.SubType == kSubTypeMemo;
}

}  // namespace

bool TTextWordCursor::IsTextIndexField(uint16_t FieldNum) const {
  const TIndexDefinition& definition = Table().GetIndexDefinition(kTextIndexPos);
  for (int32_t i = 0; i < definition.KeyFieldCount && definition.KeyFields[i] != 0; ++i)
    if (definition.KeyFields[i] == FieldNum) return true;
  return false;
}

std::vector<const TFieldDefinition*> TTextWordCursor::TextIndexFields() const {
  const TIndexDefinition& definition = Table().GetIndexDefinition(kTextIndexPos);
  std::vector<const TFieldDefinition*> fields;
  for (int32_t i = 0; i < definition.KeyFieldCount && definition.KeyFields[i] != 0; ++i) {
    const TFieldDefinition* field = Table().GetFieldDefinitionByNumber(definition.KeyFields[i]);
    // Fields of other types listed in the definition are not indexed.
    if (field != nullptr && (field->DataType == kDataTypeString || IsMemoField(*field)))
      fields.push_back(field);
  }
  return fields;
}

void TTextWordCursor::BuildTextWordList(const std::string& TableName, const std::string& FieldName,
                                        bool PartialWords, bool Occurrences,
                                        TLocaleStringList& WordList, int32_t Size,
                                        const char* Buffer) {
  GetTextIndexParams();
  GetDataEngine().BuildWordList(
      TableName, FieldName, std::string_view(Buffer, static_cast<std::size_t>(std::max(Size, 0))),
      WordList, FTextParams.FTextSpaceChars, FTextParams.FTextIncludeChars, Occurrences,
      PartialWords);
}

void TTextWordCursor::BuildValueWordList(const std::string& FieldName, int32_t Bytes,
                                         const char* Buffer, bool Occurrences,
                                         TLocaleStringList& WordList) {
  const std::string filtered = GetDataEngine().TextIndexFilter(
      FTableName, FieldName, std::string(Buffer, static_cast<std::size_t>(std::max(Bytes, 0))));
  WordList.SetLocaleID(FLocaleID);
  BuildTextWordList(FTableName, FieldName, false, Occurrences, WordList,
                    static_cast<int32_t>(filtered.size()), filtered.data());
}

bool TTextWordCursor::IsTextStopWord(const std::string& Word) const {
  int32_t index = 0;
  return FTextParams.FTextStopWords.Find(Word, index);
}

void TTextWordCursor::BuildTextKey(uint16_t FieldNum, const std::string& Word, int32_t RecordID,
                                   uint8_t* Key) const {
  std::memset(Key, 0, kTextIndexKeySize);
  Key[0] = 1;
  Key[kTextKeyFieldAt] = static_cast<uint8_t>(FieldNum >> 8);
  Key[kTextKeyFieldAt + 1] = static_cast<uint8_t>(FieldNum & 0xFF);
  std::string upper = Word.substr(0, kTextKeyWordSize);
  LocaleUpperCase(FLocaleID, upper);
  std::memcpy(Key + kTextKeyWordAt, upper.data(),
              std::min<std::size_t>(upper.size(), kTextKeyWordSize));
  EncodeIntegerKey(RecordID, Key + kTextKeyRecordIDAt);
}

std::optional<std::string> TTextWordCursor::StringFieldText(const TFieldDefinition& Field,
                                                            const uint8_t* RecordBuffer) const {
  if (RecordBuffer[Field.Offset] == 0) return std::nullopt;
  const char* text = reinterpret_cast<const char*>(RecordBuffer + Field.Offset + 1);
  const std::size_t length = strnlen(text, Field.DataSize);
  if (length == 0) return std::nullopt;
  return std::string(text, length);
}

}  // namespace kolvex
