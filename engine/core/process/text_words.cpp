// Splitting text into the words of the full-text index, and the index's
// default parameters.
#include <algorithm>

#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

// A word keeps at most this many characters.
constexpr std::size_t kMaxWordLength = 61;
// An occurrence count stops here.
constexpr int64_t kMaxOccurrences = 65535;

// BuildWordList does not consult these words; there, only TextIndexTokenFilter can turn a word
// away.
constexpr const char* kDefaultStopWords[] = {
    "A",  "AN", "AND",  "BE",   "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

}  // namespace

// Takes codes 1 to 32 and some punctuation. Code 0 is not in the set.
TCharSet TDataEngine::GetDefaultTextIndexSpaceChars() {
  TCharSet set;
  for (int code = 1; code <= 32; ++code) set.Include(static_cast<uint8_t>(code));
  for (char c : std::string_view("*+,-./:;<=>\\`")) set.Include(static_cast<uint8_t>(c));
  return set;
}

// Of the upper half, 128 to 254 count as word characters and 255 does not.
TCharSet TDataEngine::GetDefaultTextIndexIncludeChars() {
  TCharSet set;
  for (int code = '0'; code <= '9'; ++code) set.Include(static_cast<uint8_t>(code));
  for (int code = 'A'; code <= 'Z'; ++code) set.Include(static_cast<uint8_t>(code));
  for (int code = 'a'; code <= 'z'; ++code) set.Include(static_cast<uint8_t>(code));
  set.Include('_');
  for (int code = 128; code <= 254; ++code) set.Include(static_cast<uint8_t>(code));
  return set;
}

void TDataEngine::GetDefaultTextIndexParams(TLocaleStringList& StopWordsList,
                                            TCharSet& TextSpaceChars,
                                            TCharSet& TextIncludeChars) {
  // Stop words are added to what the list already holds, while the two sets are replaced.
  for (const char* word : kDefaultStopWords) StopWordsList.Add(word);
  TextSpaceChars = GetDefaultTextIndexSpaceChars();
  TextIncludeChars = GetDefaultTextIndexIncludeChars();
}

// Walks Text once. A space character ends the word, an include character extends it, and a
// character in neither set is dropped without ending it: with the default sets, "don't" becomes
// "dont".
void TDataEngine::BuildWordList(const std::string& TableName, const std::string& FieldName,
                                std::string_view Text, TLocaleStringList& WordList,
                                const TCharSet& SpaceChars, const TCharSet& IncludeChars,
                                bool Occurrences, bool PartialWords) {
  WordList.Clear();
  std::string word;
  std::size_t start = 0;  // position of the word's first character in Text

  auto end_word = [&] {
    if (word.empty()) return;
    if (TextIndexTokenFilter(TableName, FieldName, word)) {
      if (Occurrences) {
        // The count is kept in the word's object slot: read, raised by one and written back. At
        // 65535 the sum is cut back to 65535.
        const int32_t index = WordList.Add(word);
        WordList.SetObject(index, std::min(WordList.Objects(index) + 1, kMaxOccurrences));
      } else {
        WordList.Add(word, static_cast<int64_t>(start));
      }
    }
    word.clear();
  };

  for (std::size_t i = 0; i < Text.size(); ++i) {
    const auto code = static_cast<uint8_t>(Text[i]);
    // The default space set holds the star, so without this test "data*" would lose its star when
    // PartialWords is on.
    const bool partial_star = PartialWords && code == '*';
    if (SpaceChars.Contains(code) && !partial_star) {
      end_word();
    } else if ((IncludeChars.Contains(code) || partial_star) && word.size() < kMaxWordLength) {
      // Positions count from 0: "cat dog" records 0 and 4. Once a word has 61 characters, the rest
      // is skipped up to the next space character.
      if (word.empty()) start = i;
      word += Text[i];
    }
  }
  // Text that does not end in a space character still has its last word pending here.
  end_word();
}

}  // namespace kolvex
