// Word searches whose "*" word starts a stop word. The full-text index holds
// no keys of stop words, while the search of one value matches a prefix
// against every word of the value, stop words included: such a search is
// judged record by record, and finds what a plain look at the words of each
// record finds. Searches whose words the index can answer use it and find
// the same.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

std::string Upper(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char Ch) { return static_cast<char>(std::toupper(Ch)); });
  return Text;
}

std::vector<std::string> Words(const std::string& Text, const std::string& Separators) {
  std::vector<std::string> words;
  std::string word;
  for (const char Ch : Text + Separators.substr(0, 1)) {
    if (Separators.find(Ch) == std::string::npos) {
      word += Ch;
    } else if (!word.empty()) {
      words.push_back(Upper(word));
      word.clear();
    }
  }
  return words;
}

// Whether the words of Value answer Search: a word ending in "*" must start
// some word of the value, a stop word is passed over, any other word must be
// one of the value's; case does not count.
bool Answers(const std::string& Search, const std::string& Value,
             const std::set<std::string>& StopWords) {
  const std::vector<std::string> valueWords = Words(Value, " -");
  for (const std::string& word : Words(Search, " ")) {
    if (word.back() == '*') {
      const std::string prefix = word.substr(0, word.size() - 1);
      if (std::none_of(valueWords.begin(), valueWords.end(),
                       [&](const std::string& V) { return V.starts_with(prefix); }))
        return false;
    } else if (!StopWords.contains(word) &&
               std::find(valueWords.begin(), valueWords.end(), word) == valueWords.end()) {
      return false;
    }
  }
  return true;
}

class TextSearchStopWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  void TearDown() override {
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  testing::TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(TextSearchStopWordTest, APrefixOfAStopWordIsSearchedRecordByRecord) {
  // The text index is on Name; "and" and "the" are the stop words, blank and
  // "-" separate words.
  testing::TDefinition definition;
  std::set<std::string> stopWords;
  for (const std::string& word : definition.StopWords) stopWords.insert(Upper(word));
  ASSERT_TRUE(stopWords.contains("THE"));
  cursor_ = std::make_unique<TDataCursor>(*directory_);
  cursor_->SetTableName("Parts");
  cursor_->SetExclusive(true);
  definition.CreateWith(*cursor_, true, true);
  const std::vector<std::string> names = {
      "the red car",  "then we go", "thin ice",    "other thing", "red theory",
      "blue cart",    "THE END",    "bathe",       "th",          "andes trip",
      "red and blue", "anchor",     "the-red-bus", "Thee red",
  };
  for (std::size_t i = 0; i < names.size(); ++i)
    testing::Append(*cursor_, {static_cast<int32_t>(i + 1), names[i], ""});

  const struct {
    const char* Search;
    bool ByRecord;  // a "*" word starts a stop word, or no word is left for the index
  } searches[] = {
      {"th*", true},    {"TH*", true},  {"red th*", true},  {"the*", true},
      {"an*", true},    {"a*", true},   {"the", true},      {"thi*", false},
      {"thee*", false}, {"red", false}, {"the red", false},
  };
  for (const auto& search : searches) {
    SCOPED_TRACE(search.Search);
    std::set<std::string> expected;
    for (const std::string& name : names)
      if (Answers(search.Search, name, stopWords)) expected.insert(name);
    int32_t handle = 0;
    const std::string text = "TEXTSEARCH('" + std::string(search.Search) + "' IN Name)";
    AddFilter(*cursor_, nullptr, text.c_str(), nullptr, true, nullptr, false, true, false, false,
              handle);
    cursor_->ActivateFilter(handle);
    EXPECT_EQ(static_cast<int>(cursor_->FindFilter(handle).OptimizeLevel()),
              static_cast<int>(search.ByRecord ? olNone : olFull));
    std::set<std::string> found;
    for (const testing::TPart& part : testing::ReadAll(*cursor_)) found.insert(part.Name);
    EXPECT_EQ(found, expected);
    cursor_->DropFilter(handle);
  }
}

}  // namespace
}  // namespace kolvex
