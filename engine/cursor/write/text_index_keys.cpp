// The upkeep of the full-text index (slot 31): the keys of one field value
// and of one record added, updated, deleted, rebuilt and verified.

// Key layout: read/text_index_words.cpp.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

using TTextKey = std::array<uint8_t, kTextIndexKeySize>;

// The words of List that Other lacks (all of them without Other).
std::vector<std::string> WordsMissingFrom(const TLocaleStringList& List,
                                          const TLocaleStringList* Other) {
  std::vector<std::string> words;
  for (const std::string& word : List.Strings()) {
    int32_t index = 0;
    // Without Other the lookup is skipped and the word is taken.
    if (Other == nullptr || !Other->Find(word, index)) words.push_back(word);
  }
  return words;
}

}  // namespace

// ---- Fields and words ----

bool TDataCursor::TextKeyExists(const uint8_t* Key) {
  // Under the table's write lock no fetch finds the table changed.
  const TTreeAnswer answer = Tree().KeyExists(Key);
  if (answer == TTreeAnswer::TableChanged) Tree().RaiseCorruptError();
  return answer == TTreeAnswer::Yes;
}

// ---- One value ----

void TDataCursor::AddTextWords(uint16_t FieldNum, const std::string& FieldName,
                               int32_t RecordNumber, int32_t RecordID, int32_t InBytes,
                               const char* InBuffer) {
  TLocaleStringList words;
  BuildValueWordList(FieldName, InBytes, InBuffer, false, words);
  // The array starts uninitialised and serves one word after another, so BuildTextKey has to set
  // every byte that the tree compares.
  TTextKey key;
  for (const std::string& word : words.Strings()) {
    if (IsTextStopWord(word)) continue;
    // The RecordID is part of the key, while the record number goes in beside it as what the key
    // leads to.
    BuildTextKey(FieldNum, word, RecordID, key.data());
    Tree().InsertKey(key.data(), RecordNumber);
  }
}

void TDataCursor::DeleteTextWords(uint16_t FieldNum, const std::string& FieldName, int32_t RecordID,
                                  int32_t InBytes, const char* InBuffer) {
  TLocaleStringList words;
  BuildValueWordList(FieldName, InBytes, InBuffer, false, words);
  TTextKey key;
  // Stop words are not consulted: a word that was indexed under other
  // parameters still goes.
  for (const std::string& word : words.Strings()) {
    BuildTextKey(FieldNum, word, RecordID, key.data());
    // A missing key is passed over rather than raised: as stop words are not filtered out here,
    // the list can hold words that never got a key.
    if (TextKeyExists(key.data())) Tree().DeleteKey(key.data());
  }
}

// Checks from the value to the index: each word that AddTextWords would insert must be there with
// this record number. Keys in the index that the value has no word for are not looked for. A value
// without words passes.
bool TDataCursor::VerifyTextWords(uint16_t FieldNum, const std::string& FieldName,
                                  int32_t RecordNumber, int32_t RecordID, int32_t InBytes,
                                  const char* InBuffer) {
  TLocaleStringList words;
  BuildValueWordList(FieldName, InBytes, InBuffer, false, words);
  TTextKey key;
  for (const std::string& word : words.Strings()) {
    if (IsTextStopWord(word)) continue;
    BuildTextKey(FieldNum, word, RecordID, key.data());
    // Any answer but Yes fails the check, TableChanged included, where TextKeyExists would raise
    // an error.
    if (Tree().VerifyIndexKey(key.data(), RecordNumber) != TTreeAnswer::Yes) return false;
  }
  return true;
}

bool TDataCursor::UpdateTextWords(uint16_t FieldNum, const std::string& FieldName,
                                  int32_t RecordNumber, int32_t OldRecordID, int32_t NewRecordID,
                                  int32_t OldBytes, const char* OldBuffer, int32_t NewBytes,
                                  const char* NewBuffer) {
  // Example: the old words are red and blue, the new ones blue and green. Under one RecordID only
  // red is deleted and green inserted. If the RecordID goes from 7 to 9, red and blue are deleted
  // under 7, then blue and green inserted under 9, because the old keys carry the old ID.
  TLocaleStringList newWords;
  BuildValueWordList(FieldName, NewBytes, NewBuffer, false, newWords);
  TLocaleStringList oldWords;
  BuildValueWordList(FieldName, OldBytes, OldBuffer, false, oldWords);
  // Under the same RecordID a word in both values keeps its key.
  const bool sameRecordID = OldRecordID == NewRecordID;
  const std::vector<std::string> lost =
      WordsMissingFrom(oldWords, sameRecordID ? &newWords : nullptr);
  const std::vector<std::string> gained =
      WordsMissingFrom(newWords, sameRecordID ? &oldWords : nullptr);
  bool changed = false;
  TTextKey key;
  for (const std::string& word : lost) {
    // AddTextWords makes no key for a stop word, so without this test the lookup below would take
    // its absence for a corrupt index.
    if (IsTextStopWord(word)) continue;
    BuildTextKey(FieldNum, word, OldRecordID, key.data());
    // Unlike DeleteTextWords, an update relies on the old word being indexed, and its absence is
    // raised as corruption.
    if (!TextKeyExists(key.data())) Tree().RaiseCorruptError();
    Tree().DeleteKey(key.data());
    // Set only when the tree is touched: values that differ in nothing but stop words leave the
    // result false.
    changed = true;
  }
  for (const std::string& word : gained) {
    if (IsTextStopWord(word)) continue;
    BuildTextKey(FieldNum, word, NewRecordID, key.data());
    Tree().InsertKey(key.data(), RecordNumber);
    changed = true;
  }
  return changed;
}

// ---- One record ----

std::vector<TBlobBuffer*> TDataCursor::DirtyBlobsOf(uint16_t FieldNum) const {
  std::vector<TBlobBuffer*> values;
  // Selects by dirty flag and field number alone, so a value that was opened but not changed adds
  // no keys and loses none. The pointers are those of OpenBlobs(), not copies.
  for (TBlobBuffer* value : OpenBlobs())
    if (value->FIsDirty && value->FFieldDefinition != nullptr &&
        value->FFieldDefinition->FieldNum == FieldNum)
      values.push_back(value);
  return values;
}

void TDataCursor::AddTextIndexKeys(const uint8_t* RecordBuffer) {
  // The word helpers use Tree() without naming an index, so the text index has to be selected
  // before the first of them runs.
  SelectIndex(kTextIndexPos);
  const int32_t recordNumber = GetRecordNo(RecordBuffer);
  const int32_t recordID = GetRecordID(RecordBuffer);
  for (const TFieldDefinition* field : TextIndexFields()) {
    if (field->DataType != kDataTypeBlob) {
      if (const auto text = StringFieldText(*field, RecordBuffer))
        AddTextWords(field->FieldNum, field->FieldName, recordNumber, recordID,
                     static_cast<int32_t>(text->size()), text->data());
      continue;
    }
    // Blob text comes from the open, changed buffers and not from RecordBuffer; with no such
    // buffer the field adds no keys.
    for (TBlobBuffer* value : DirtyBlobsOf(field->FieldNum))
      AddTextWords(field->FieldNum, field->FieldName, recordNumber, recordID, value->Size(),
                   reinterpret_cast<const char*>(value->Buffer()));
  }
}

bool TDataCursor::UpdateTextIndexKeys(const uint8_t* RecordBuffer, const uint8_t* OldRecordBuffer) {
  SelectIndex(kTextIndexPos);
  // One record number serves both sides, taken from the old buffer; the RecordID is read from
  // each, as it may differ.
  const int32_t recordNumber = GetRecordNo(OldRecordBuffer);
  const int32_t oldRecordID = GetRecordID(OldRecordBuffer);
  const int32_t newRecordID = GetRecordID(RecordBuffer);
  bool changed = false;
  for (const TFieldDefinition* field : TextIndexFields()) {
    if (field->DataType != kDataTypeBlob) {
      const auto oldText = StringFieldText(*field, OldRecordBuffer);
      const auto newText = StringFieldText(*field, RecordBuffer);
      if (!oldText && !newText) continue;
      // A side without text counts as an empty string. The conditional yields a temporary that the
      // reference keeps alive for this pass of the loop, so data() stays valid during the call
      // below.
      const std::string& before = oldText ? *oldText : std::string();
      const std::string& after = newText ? *newText : std::string();
      // The |= calls the update for each field even when changed is already true; a
      // short-circuiting || would leave later fields with their old keys.
      changed |= UpdateTextWords(field->FieldNum, field->FieldName, recordNumber, oldRecordID,
                                 newRecordID, static_cast<int32_t>(before.size()), before.data(),
                                 static_cast<int32_t>(after.size()), after.data());
      continue;
    }
    for (TBlobBuffer* value : DirtyBlobsOf(field->FieldNum))
      changed |= UpdateTextWords(field->FieldNum, field->FieldName, recordNumber, oldRecordID,
                                 newRecordID, value->OldSize(),
                                 reinterpret_cast<const char*>(value->OldBuffer().data()),
                                 value->Size(), reinterpret_cast<const char*>(value->Buffer()));
  }
  return changed;
}

void TDataCursor::DeleteTextIndexKeys(const uint8_t* RecordBuffer) {
  SelectIndex(kTextIndexPos);
  // No record number is needed, as field, word and RecordID make up the whole key.
  const int32_t recordID = GetRecordID(RecordBuffer);
  for (const TFieldDefinition* field : TextIndexFields()) {
    if (field->DataType != kDataTypeBlob) {
      if (const auto text = StringFieldText(*field, RecordBuffer))
        DeleteTextWords(field->FieldNum, field->FieldName, recordID,
                        static_cast<int32_t>(text->size()), text->data());
      continue;
    }
    // The record's delete empties its values first: their old bytes hold
    // the text that was indexed.
    for (TBlobBuffer* value : DirtyBlobsOf(field->FieldNum))
      DeleteTextWords(field->FieldNum, field->FieldName, recordID, value->OldSize(),
                      reinterpret_cast<const char*>(value->OldBuffer().data()));
  }
}

// Hands Visit the text of each indexed field as the record holds it, opening blobs itself instead
// of relying on buffers already open. Fields without text are passed over. The first false from
// Visit ends the walk and is returned; a record with no text gives true.
bool TDataCursor::ForEachStoredText(
    uint8_t* RecordBuffer,
    const std::function<bool(const TFieldDefinition&, const std::string&)>& Visit) {
  for (const TFieldDefinition* field : TextIndexFields()) {
    std::string text;
    if (field->DataType != kDataTypeBlob) {
      const auto value = StringFieldText(*field, RecordBuffer);
      if (!value) continue;
      text = *value;
    } else {
      // A zero first byte at the field's offset skips the blob without opening it.
      if (RecordBuffer[field->Offset] == 0) continue;
      int32_t size = 0;
      OpenBlob(field->FieldNum, RecordBuffer, kBlobOpenWrite, true, true, size);
      try {
        const TBlobBuffer& value = OpenBlobOf(*field, RecordBuffer);
        // The bytes are copied because the blob is freed before Visit runs. That way neither an
        // early false nor an exception from Visit leaves it open.
        text.assign(reinterpret_cast<const char*>(value.Buffer()),
                    static_cast<std::size_t>(value.Size()));
      } catch (...) {
        // A failure while copying frees the blob too, then goes on to the caller.
        FreeBlob(field->FieldNum, RecordBuffer, true);
        throw;
      }
      FreeBlob(field->FieldNum, RecordBuffer, true);
    }
    if (!Visit(*field, text)) return false;
  }
  return true;
}

// Only inserts: keys that the index already holds for this record are not removed first.
void TDataCursor::RebuildTextIndexKeys(uint8_t* RecordBuffer) {
  SelectIndex(kTextIndexPos);
  const int32_t recordNumber = GetRecordNo(RecordBuffer);
  const int32_t recordID = GetRecordID(RecordBuffer);
  ForEachStoredText(RecordBuffer, [&](const TFieldDefinition& Field, const std::string& Text) {
    AddTextWords(Field.FieldNum, Field.FieldName, recordNumber, recordID,
                 static_cast<int32_t>(Text.size()), Text.data());
    // Going on after each field means the walk covers them all, so its result needs no check.
    return true;
  });
}

bool TDataCursor::VerifyTextIndexKeys(uint8_t* RecordBuffer) {
  SelectIndex(kTextIndexPos);
  const int32_t recordNumber = GetRecordNo(RecordBuffer);
  const int32_t recordID = GetRecordID(RecordBuffer);
  // Stops at the first field with a missing or differing key, so false does not tell how many are
  // wrong.
  return ForEachStoredText(
      RecordBuffer, [&](const TFieldDefinition& Field, const std::string& Text) {
        return VerifyTextWords(Field.FieldNum, Field.FieldName, recordNumber, recordID,
                               static_cast<int32_t>(Text.size()), Text.data());
      });
}

}  // namespace kolvex
