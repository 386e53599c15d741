#include "engine/core/text/wildcard.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "engine/core/text/charset_1252.h"

namespace kolvex {
namespace {

struct TMatchCase {
  std::string_view Text;
  std::string_view Pattern;
  bool SQLWildcards;
  bool CaseSensitive;
  std::string_view EscapeChar;
  bool Expected;
};

TEST(WildcardMatch, MatchesTheTableOfCases) {
  const TMatchCase Cases[] = {
      // Name masks: '*' only, without case.
      {"Customer", "Cust*", false, false, "", true},
      {"Cust", "Cust*", false, false, "", true},
      {"Cust", "Cust**", false, false, "", false},  // two stars need a character
      {"Custo", "Cust**", false, false, "", true},
      {"customer.dat", "*.DAT", false, false, "", true},
      {"customer.dat", "*.DAT", false, true, "", false},
      {"", "*", false, false, "", true},
      {"", "**", false, false, "", false},
      {"", "", false, false, "", true},
      {"a", "", false, false, "", false},
      {"", "a", false, false, "", false},
      {"abc", "a_c", false, false, "", false},  // '_' is plain without SQL wildcards
      {"a_c", "a_c", false, false, "", true},
      {"abc", "a%c", false, false, "", false},  // and so is '%'
      {"orders.idx", "*s.*", false, false, "", true},
      {"\xE9t\xE9", "\xC9T\xC9", false, false, "", true},  // é/É differ in case alone
      {"\xE9t\xE9", "\xC9T\xC9", false, true, "", false},
      // SQL wildcards.
      {"abc", "%", true, true, "", true},
      {"", "%", true, true, "", true},
      {"", "%%", true, true, "", false},
      {"abc", "a_c", true, true, "", true},
      {"ac", "a_c", true, true, "", false},
      {"abc", "_", true, true, "", false},
      {"", "_", true, true, "", false},
      {"abc", "%b%", true, true, "", true},
      {"abc", "%B%", true, true, "", false},
      {"abc", "%B%", true, false, "", true},
      {"abc", "a*c", true, true, "", false},  // '*' is plain with SQL wildcards
      {"a*c", "a*c", true, true, "", true},
      {"mississippi", "%iss%ppi", true, true, "", true},
      {"mississippi", "%iss%ppx", true, true, "", false},
      {"abab", "%ab", true, true, "", true},
      {"aXb", "a%%b", true, true, "", true},
      {"a", "a%%", true, true, "", false},  // "%%" cannot meet the end of the text
      {"ab", "a%%", true, true, "", true},
      // Escapes make the next character plain; a lone escape at the end is plain.
      {"50%", "50\\%", true, true, "\\", true},
      {"501", "50\\%", true, true, "\\", false},
      {"a_b", "a\\_b", true, true, "\\", true},
      {"axb", "a\\_b", true, true, "\\", false},
      {"a\\", "a\\", true, true, "\\", true},
      {"A", "\\a", true, false, "\\", true},
      {"%", "!%", true, true, "!", true},
      {"x%y", "%!%%", true, true, "!", true},
      {"xy", "%!%%", true, true, "!", false},
      {"a", "%", true, true, "%", true},     // just the wildcard: matches all
      {"%a", "%%a", true, true, "%", true},  // the escape comes before the wildcard
      {"xa", "%%a", true, true, "%", false},
      {"%a", "%%%", true, true, "%", true},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(WildcardMatch(Case.Text, Case.Pattern, Case.SQLWildcards, Case.CaseSensitive,
                            Case.EscapeChar),
              Case.Expected)
        << "text \"" << Case.Text << "\" pattern \"" << Case.Pattern << "\" sql "
        << Case.SQLWildcards << " case " << Case.CaseSensitive << " escape \"" << Case.EscapeChar
        << '"';
  }
}

bool SameChar(char A, char B, bool CaseSensitive) {
  return CaseSensitive ? A == B : UpperCase1252(A) == UpperCase1252(B);
}

// The matching rules written as they read, recursively from the first
// characters: exponential, so only for short texts.
bool ReferenceMatch(std::string_view Text, std::string_view Pattern, bool SQLWildcards,
                    bool CaseSensitive, std::string_view EscapeChar) {
  const char Many = SQLWildcards ? '%' : '*';
  const auto Rest = [&](std::string_view T, std::string_view P) {
    return ReferenceMatch(T, P, SQLWildcards, CaseSensitive, EscapeChar);
  };
  if (Pattern.size() == 1 && Pattern[0] == Many) return true;
  if (Text.empty()) return Pattern.empty();
  if (!EscapeChar.empty() && Pattern.size() >= 2 && Pattern[0] == EscapeChar[0]) {
    return SameChar(Pattern[1], Text[0], CaseSensitive) && Rest(Text.substr(1), Pattern.substr(2));
  }
  if (Pattern.empty()) return false;
  if (Pattern[0] == Many) return Rest(Text, Pattern.substr(1)) || Rest(Text.substr(1), Pattern);
  if (SQLWildcards && Pattern[0] == '_') return Rest(Text.substr(1), Pattern.substr(1));
  return SameChar(Pattern[0], Text[0], CaseSensitive) && Rest(Text.substr(1), Pattern.substr(1));
}

TEST(WildcardMatch, AgreesWithTheRecursiveRules) {
  std::mt19937 Random(1234);
  const std::string TextChars = "abA%_*!";
  const std::string PatternChars = "abA%%**__!";
  std::uniform_int_distribution<int> TextLength(0, 9);
  std::uniform_int_distribution<int> PatternLength(0, 7);
  const auto RandomText = [&](const std::string& Chars, int Length) {
    std::uniform_int_distribution<std::size_t> Pick(0, Chars.size() - 1);
    std::string Text;
    for (int I = 0; I < Length; ++I) Text += Chars[Pick(Random)];
    return Text;
  };
  int Matches = 0;
  for (int Round = 0; Round < 40000; ++Round) {
    const std::string Text = RandomText(TextChars, TextLength(Random));
    const std::string Pattern = RandomText(PatternChars, PatternLength(Random));
    const bool SQLWildcards = Round % 2 == 0;
    const bool CaseSensitive = Round % 3 == 0;
    const std::string_view Escape = Round % 5 < 2 ? "!" : "";
    const bool Expected = ReferenceMatch(Text, Pattern, SQLWildcards, CaseSensitive, Escape);
    Matches += Expected;
    ASSERT_EQ(WildcardMatch(Text, Pattern, SQLWildcards, CaseSensitive, Escape), Expected)
        << "text \"" << Text << "\" pattern \"" << Pattern << "\" sql " << SQLWildcards << " case "
        << CaseSensitive << " escape \"" << Escape << '"';
  }
  EXPECT_GT(Matches, 2000);  // the draw covers matches, not just failures
}

// Backtracking patterns: the work grows with the product of the lengths, not
// exponentially, and long texts need no deep stack. The steps are counted,
// not timed, so that a busy machine cannot fail the test; the short cases
// come first, where a matcher that backs up to every earlier wildcard takes
// millions of steps and stops the test before the long ones.
TEST(WildcardMatch, PathologicalPatternsTakeAtMostTheProductOfTheLengthsInSteps) {
  const std::string As(10000, 'a');
  const std::string Long(1000000, 'x');
  const struct {
    std::string Text;
    std::string_view Pattern;
    bool SQLWildcards;
    bool CaseSensitive;
    bool Expected;
  } cases[] = {
      {std::string(30, 'a'), "%a%a%a%a%a%a%a%b", true, true, false},
      {std::string(30, 'A'), "*a*a*a*a*a*a*a*b", false, false, false},
      {As, "%a%a%a%a%a%b", true, true, false},
      {As + "b", "%a%a%a%a%a%b", true, true, true},
      {As, "*a*a*a*a*a*b", false, false, false},
      {As, "%aaaaaaaaaaaaaaaaaaab", true, true, false},
      {Long, "*x", false, true, true},
      {Long, "x*x*x", false, true, true},
  };
  for (const auto& Case : cases) {
    const TCountedWildcardMatch Outcome =
        CountedWildcardMatch(Case.Text, Case.Pattern, Case.SQLWildcards, Case.CaseSensitive, "");
    EXPECT_EQ(Outcome.Matched, Case.Expected) << Case.Pattern;
    ASSERT_LE(Outcome.Steps, (Case.Text.size() + 1) * (Case.Pattern.size() + 1)) << Case.Pattern;
  }
}

}  // namespace
}  // namespace kolvex
