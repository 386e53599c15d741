// TEXTSEARCH and TEXTOCCURS on one value: the words of a search text looked
// up among the words of a value, both split with the cursor's word
// parameters. Words compare under the table's locale without regard to
// case; a search word ending in "*" matches every value word that starts
// with the text before it; a stop word in the search text is ignored. The
// value passes through the engine's text-index filter hook first.
#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/core/text/locale_compare.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

bool IsPrefixWord(const std::string& Word) {
  return !Word.empty() && Word.back() == '*';
}

// Calls Visit(index) for every word of Value that Word matches: those
// starting with a prefix word's text, or the one equal to a plain word.
template <class TVisit>
void ForEachMatch(const TLocaleStringList& Value, const std::string& Word, int32_t LocaleID,
                  TVisit Visit) {
  if (IsPrefixWord(Word)) {
    const std::string Prefix = Word.substr(0, Word.size() - 1);
    for (int32_t i = 0; i < Value.Count(); ++i)
      if (CompareLocaleStr(LocaleID, Prefix.c_str(), Value[i].c_str(), true,
                           static_cast<int32_t>(Prefix.size())) == 0)
        Visit(i);
    return;
  }
  int32_t Index = 0;
  if (Value.Find(Word, Index)) Visit(Index);
}

}  // namespace

bool TTextWordCursor::TextSearch(uint16_t, const std::string& FieldName,
                                 const char* SearchWordBuffer, int32_t SearchWordBufferSize,
                                 const char* ValueWordBuffer, int32_t ValueWordBufferSize) {
  TLocaleStringList search;
  search.SetLocaleID(FLocaleID);
  BuildTextWordList(FTableName, FieldName, true, false, search, SearchWordBufferSize,
                    SearchWordBuffer);
  TLocaleStringList value;
  BuildValueWordList(FieldName, ValueWordBufferSize, ValueWordBuffer, false, value);
  for (const std::string& word : search.Strings()) {
    if (!IsPrefixWord(word) && IsTextStopWord(word)) continue;
    bool found = false;
    ForEachMatch(value, word, FLocaleID, [&](int32_t) { found = true; });
    if (!found) return false;
  }
  return true;
}

int32_t TTextWordCursor::TextOccurs(uint16_t, const std::string& FieldName,
                                    const char* SearchWordBuffer, int32_t SearchWordBufferSize,
                                    const char* ValueWordBuffer, int32_t ValueWordBufferSize) {
  TLocaleStringList search;
  search.SetLocaleID(FLocaleID);
  BuildTextWordList(FTableName, FieldName, true, false, search, SearchWordBufferSize,
                    SearchWordBuffer);
  TLocaleStringList value;
  BuildValueWordList(FieldName, ValueWordBufferSize, ValueWordBuffer, true, value);
  int64_t count = 0;
  for (const std::string& word : search.Strings()) {
    if (!IsPrefixWord(word) && IsTextStopWord(word)) continue;
    ForEachMatch(value, word, FLocaleID, [&](int32_t Index) { count += value.Objects(Index); });
  }
  return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

}  // namespace kolvex
