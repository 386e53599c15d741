/*
 * Splits a search text and a column value into word lists and matches the one against the other.
 * Both public functions build the lists the same way, skip stop words and hand the remaining
 * search words to ForEachMatch; one asks whether there is a match for each word, the other adds up
 * the counts stored with the matched value words. The counts are requested from the word splitter
 * only for the second.
 */
#include "engine/expr/eval/text_search.h"

#include <algorithm>
#include <cstdint>

#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_string_list.h"

namespace kolvex {

namespace {

// The words of the search text and of the value, and the stop words, all
// sorted under the locale.
struct TWordLists {
  TLocaleStringList Search;
  TLocaleStringList Value;  // a word's number is its count when counted
  TLocaleStringList StopWords;
};

TWordLists BuildWordLists(const std::string& TableName, const std::string& FieldName,
                          std::string_view SearchText, std::string_view ValueText, int32_t LocaleID,
                          bool CountValueWords) {
  TDataEngine& Engine = GetDataEngine();
  TWordLists Lists;
  TCharSet SpaceChars;
  TCharSet IncludeChars;
  TDataEngine::GetDefaultTextIndexParams(Lists.StopWords, SpaceChars, IncludeChars);
  // The locale is set on both lists before words are added, and on the stop words before the first
  // lookup, so that Find searches under the same order the words are sorted in.
  Lists.Search.SetLocaleID(LocaleID);
  Lists.Value.SetLocaleID(LocaleID);
  Lists.StopWords.SetLocaleID(LocaleID);
  Engine.BuildWordList(TableName, FieldName, SearchText, Lists.Search, SpaceChars, IncludeChars,
                       false, true);
  // The filter is applied to the value alone; the search text goes to the splitter as it was
  // given.
  const std::string Filtered = Engine.TextIndexFilter(TableName, FieldName, std::string(ValueText));
  Engine.BuildWordList(TableName, FieldName, Filtered, Lists.Value, SpaceChars, IncludeChars,
                       CountValueWords, false);
  return Lists;
}

bool IsPrefixWord(const std::string& Word) {
  return !Word.empty() && Word.back() == '*';
}

// Calls Visit(index) for every value word that Word matches: those starting
// with a prefix word's text, or the one equal to a plain word.
template <class TVisit>
void ForEachMatch(const TWordLists& Lists, const std::string& Word, int32_t LocaleID,
                  TVisit Visit) {
  // A prefix can match several words, so the whole value list is scanned, comparing just the
  // prefix's length: "data*" compares 4 characters and visits both "data" and "database". A plain
  // word is looked up with Find and visited at most once.
  if (IsPrefixWord(Word)) {
    const std::string Prefix = Word.substr(0, Word.size() - 1);
    for (int32_t i = 0; i < Lists.Value.Count(); ++i)
      if (CompareLocaleStr(LocaleID, Prefix.c_str(), Lists.Value[i].c_str(), true,
                           static_cast<int32_t>(Prefix.size())) == 0)
        Visit(i);
    return;
  }
  int32_t Index = 0;
  if (Lists.Value.Find(Word, Index)) Visit(Index);
}

bool IsStopWord(const TWordLists& Lists, const std::string& Word) {
  int32_t Index = 0;
  // A word ending in "*" is never taken for a stop word, so "the*" is still searched even if "the"
  // is in the stop list.
  return !IsPrefixWord(Word) && Lists.StopWords.Find(Word, Index);
}

}  // namespace

bool TextSearchValue(const std::string& TableName, const std::string& FieldName,
                     std::string_view SearchText, std::string_view ValueText, int32_t LocaleID) {
  const TWordLists Lists =
      BuildWordLists(TableName, FieldName, SearchText, ValueText, LocaleID, false);
  for (const std::string& Word : Lists.Search.Strings()) {
    if (IsStopWord(Lists, Word)) continue;
    bool Found = false;
    ForEachMatch(Lists, Word, LocaleID, [&](int32_t) { Found = true; });
    // One missing word decides the answer, so the remaining words are not looked up.
    if (!Found) return false;
  }
  return true;
}

int32_t TextOccursValue(const std::string& TableName, const std::string& FieldName,
                        std::string_view SearchText, std::string_view ValueText, int32_t LocaleID) {
  const TWordLists Lists =
      BuildWordLists(TableName, FieldName, SearchText, ValueText, LocaleID, true);
  // Summed in 64 bits and capped at the 32-bit maximum on return. A value word matched by two
  // search words counts for both: with "database" three times in the value, "data*" and "database"
  // together give 6.
  int64_t Count = 0;
  for (const std::string& Word : Lists.Search.Strings()) {
    if (IsStopWord(Lists, Word)) continue;
    ForEachMatch(Lists, Word, LocaleID,
                 [&](int32_t Index) { Count += Lists.Value.Objects(Index); });
  }
  return static_cast<int32_t>(std::min<int64_t>(Count, INT32_MAX));
}

}  // namespace kolvex
