/*
 * Checks how text is cut into index words and which number each word carries. Most tests pass text
 * through one helper that uses the engine's default character sets and returns pairs, so one
 * comparison covers words, order and numbers. A token filter must be set on the engine before that
 * call.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

using Words = std::vector<std::pair<std::string, int64_t>>;  // word, position or count

Words Split(TDataEngine& Engine, const std::string& Text, bool Occurrences, bool PartialWords) {
  TLocaleStringList list;
  Engine.BuildWordList("parts", "Notes", Text, list, TDataEngine::GetDefaultTextIndexSpaceChars(),
                       TDataEngine::GetDefaultTextIndexIncludeChars(), Occurrences, PartialWords);
  Words words;
  // The number travels in the list's object slot: the word's zero-based offset in Text, or its
  // count when Occurrences is set.
  for (int32_t i = 0; i < list.Count(); ++i) words.emplace_back(list[i], list.Objects(i));
  return words;
}

TEST(TextWordsTest, WordsWithTheirPositionsOrCounts) {
  struct {
    std::string Text;
    bool Occurrences, PartialWords;
    // Order counts too, and it is by word, not by place: "op-amp\tgain;" gives amp 3, gain 7, op
    // 0.
    Words Expected;
  } const cases[] = {
      {"Hello, World", false, false, {{"Hello", 0}, {"World", 7}}},
      {"a b a", true, false, {{"a", 2}, {"b", 1}}},
      {"b a b", false, false, {{"a", 2}, {"b", 0}}},  // a repeated word keeps its first position
      {"don't", false, false, {{"dont", 0}}},
      {"net*", false, true, {{"net*", 0}}},
      {"net*", false, false, {{"net", 0}}},
      {"'quoted' x", false, false, {{"quoted", 1}, {"x", 9}}},
      {std::string(70, 'q'), false, false, {{std::string(61, 'q'), 0}}},
      {"op-amp\tgain;", false, false, {{"amp", 3}, {"gain", 7}, {"op", 0}}},
      {"", false, false, {}},
      {" ,;. ", true, false, {}},
  };
  TDataEngine engine;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Split(engine, c.Text, c.Occurrences, c.PartialWords), c.Expected);
  }
}

TEST(TextWordsTest, OccurrenceCountsStopAt65535) {
  std::string text;
  // 65,600 repeats exceed the 16-bit maximum by 65; a wrapping count would end at 64.
  for (int i = 0; i < 65'600; ++i) text += "x ";
  TDataEngine engine;
  EXPECT_EQ(Split(engine, text, true, false), (Words{{"x", 65'535}}));
}

bool SkipStopWord(void*, const std::string&, const std::string&, const std::string& Token,
                  bool& Include) {
  // Include carries the verdict; the return value is true even for a refused word.
  Include = Token != "the";
  return true;
}

TEST(TextWordsTest, TheTokenFilterDecidesWhichWordsGoIn) {
  TDataEngine engine;
  engine.SetTextIndexTokenFilterCallback(nullptr, SkipStopWord);
  // Dropping "the" does not shift later words: "gain" keeps its offset 4.
  EXPECT_EQ(Split(engine, "the gain", false, false), (Words{{"gain", 4}}));
}

TEST(TextWordsTest, DefaultParameters) {
  TLocaleStringList stop_words;
  stop_words.Add("EXTRA");
  TCharSet space, include;
  TDataEngine::GetDefaultTextIndexParams(stop_words, space, include);
  // "EXTRA" plus 22 default words.
  EXPECT_EQ(stop_words.Count(), 23);  // appended, not cleared
  int32_t index = 0;
  EXPECT_TRUE(stop_words.Find("which", index));
  EXPECT_TRUE(space.Contains(1) && space.Contains(' ') && space.Contains('`'));
  EXPECT_FALSE(space.Contains(0) || space.Contains('\''));
  EXPECT_TRUE(include.Contains('_') && include.Contains(128) && include.Contains(254));
  EXPECT_FALSE(include.Contains(255) || include.Contains('*'));
}

}  // namespace
}  // namespace kolvex
