// TTextWordCursor: the full-text index's words as a cursor (TReadCursor)
// sees them.
//
// The table's word index lives in slot 31 ("Sys Text"): one key per distinct
// word of each text-indexed field value of each record (a string field, or a
// memo BLOB). The word parameters (stop words, space and include characters)
// are read once per cursor from the slot's parameter chain, or are the
// engine's defaults without one; the writing side writes them back when the
// cursor closes after SetTextIndexParams changed them (TTextIndexParams
// states the invariants). The key upkeep runs inside the record operations,
// under the table's write lock. A broken parameter chain raises
// KOLVEX_INDEXCORRUPT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/text/char_classes.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/cursor/read/cursor_core.h"

namespace kolvex {

class TTextWordCursor : public TCursorCore {
 public:
  // Loads the parameters unless loaded already.
  void GetTextIndexParams();
  // Reads the parameter chain, or takes the engine's defaults when the slot
  // has none; a broken chain raises KOLVEX_INDEXCORRUPT. A remote cursor
  // asks the server (REQUEST_TEXTINDEXPARAMS).
  void ReadTextIndexParams();
  // Replaces the parameters (StopWords null: none) and marks them to be
  // written when the cursor closes.
  void SetTextIndexParams(const std::vector<std::string>* StopWords, const TCharSet& SpaceChars,
                          const TCharSet& IncludeChars);
  // Marks the parameters, loaded unless loaded already, to be written as
  // they are when the cursor closes: for an operation that clears the index
  // file's header that holds them.
  void RewriteTextIndexParams();
  const TLocaleStringList& TextStopWords();
  const TCharSet& TextSpaceChars();
  const TCharSet& TextIncludeChars();
  // Whether physical field FieldNum is one of slot 31's key fields.
  bool IsTextIndexField(uint16_t FieldNum) const;
  // The text-indexed string and memo fields, in key order.
  std::vector<const TFieldDefinition*> TextIndexFields() const;
  // Splits Buffer (Size bytes) into WordList with the cursor's space and
  // include characters; PartialWords keeps a trailing "*", Occurrences
  // counts each word in its number.
  void BuildTextWordList(const std::string& TableName, const std::string& FieldName,
                         bool PartialWords, bool Occurrences, TLocaleStringList& WordList,
                         int32_t Size, const char* Buffer);
  // TEXTSEARCH and TEXTOCCURS on one value with the cursor's parameters:
  // every search word (a trailing "*" matching any value word it starts;
  // stop words ignored) must be among the value's words / the value words'
  // occurrences matched by the search words, summed. FieldNum is unused.
  bool TextSearch(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                  int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                  int32_t ValueWordBufferSize);
  int32_t TextOccurs(uint16_t FieldNum, const std::string& FieldName, const char* SearchWordBuffer,
                     int32_t SearchWordBufferSize, const char* ValueWordBuffer,
                     int32_t ValueWordBufferSize);

  // The slot-31 key of Word in field FieldNum of the record RecordID: the
  // word searches of expression filters scan the ranges of such keys.
  void BuildTextKey(uint16_t FieldNum, const std::string& Word, int32_t RecordID,
                    uint8_t* Key) const;

 protected:
  using TCursorCore::TCursorCore;

  // ReadTextIndexParams inside the caller's lock.
  void ReadTextIndexChain();
  // The parameters as read, not changed since.
  void TakeTextIndexParams(TLocaleStringList StopWords, const TCharSet& SpaceChars,
                           const TCharSet& IncludeChars);
  // The words of one value: filtered by the engine's hook, then split.
  void BuildValueWordList(const std::string& FieldName, int32_t Bytes, const char* Buffer,
                          bool Occurrences, TLocaleStringList& WordList);
  bool IsTextStopWord(const std::string& Word) const;
  // The text of a string field of a record image (up to its first zero);
  // nullopt when blank.
  std::optional<std::string> StringFieldText(const TFieldDefinition& Field,
                                             const uint8_t* RecordBuffer) const;

  // The server's parameters (remote_table_requests.cpp).
  void ReadRemoteTextIndexParams();

  // The word parameters as this cursor uses them.
  TTextIndexParams FTextParams;
};

}  // namespace kolvex
