// The key ranges of the full-text index that answer a word search.
//
// A word key is flag 1, the field number and the word upper-cased under the
// table's locale (text_index_keys.cpp); a search word's range pads the
// word's bytes after the word (a "*" word: after its prefix) low and high,
// and the RecordID bytes from 0 to 255.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/table_file/index_definition.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/locale_string_list.h"
#include "engine/expr/range/index_range.h"

namespace kolvex {

namespace {

// Key bytes before the word (flag and field number), and the word's room.
constexpr int32_t kWordAt = 3;
constexpr int32_t kWordSize = 61;

bool IsPrefixWord(const std::string& Word) {
  return !Word.empty() && Word.back() == '*';
}

// Whether Prefix starts a stop word, as the search of one value compares a
// prefix with a value's words. The index holds no keys of stop words, so it
// cannot tell which records hold such a word.
bool StartsAStopWord(const TLocaleStringList& StopWords, const std::string& Prefix,
                     int32_t LocaleID) {
  for (const std::string& stopWord : StopWords.Strings())
    if (CompareLocaleStr(LocaleID, Prefix.c_str(), stopWord.c_str(), true,
                         static_cast<int32_t>(Prefix.size())) == 0)
      return true;
  return false;
}

}  // namespace

std::vector<TKeyRange> BuildTextSearchRanges(const TKeyRangeIndex& TextIndex, uint16_t FieldNum,
                                             const std::string& FieldName, const char* Text,
                                             int32_t Size) {
  TReadCursor& cursor = TextIndex.Cursor();
  TLocaleStringList words;
  words.SetLocaleID(cursor.LocaleID());
  cursor.BuildTextWordList(cursor.TableName(), FieldName, true, false, words, Size, Text);
  const TLocaleStringList& stopWords = cursor.TextStopWords();
  std::vector<TKeyRange> ranges;
  for (const std::string& word : words.Strings()) {
    int32_t index = 0;
    const bool prefix = IsPrefixWord(word);
    if (!prefix && stopWords.Find(word, index)) continue;
    const std::string text = prefix ? word.substr(0, word.size() - 1) : word;
    if (prefix && StartsAStopWord(stopWords, text, cursor.LocaleID())) return {};
    TKeyRange range{std::vector<uint8_t>(kKeyBufferSize), {}};
    cursor.BuildTextKey(FieldNum, text, 0, range.Low.data());
    range.High = range.Low;
    // The bytes kept: the flag byte, then the field number and the prefix
    // (PadKeyLow counts from the word's start after the flag byte), or the
    // whole word.
    const int32_t kept = prefix
                             ? 1 + std::min<int32_t>(static_cast<int32_t>(text.size()), kWordSize)
                             : kWordAt + kWordSize - 2;
    PadKeyLow(TextIndex, range.Low.data(), kept);
    PadKeyHigh(TextIndex, range.High.data(), kept);
    ranges.push_back(std::move(range));
  }
  return ranges;
}

}  // namespace kolvex
