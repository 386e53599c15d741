// The string functions as golden tables, the result sizes that bound them,
// and the LIKE matcher against a regular-expression translation.
#include "engine/expr/eval/string_functions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/tests/environment_size.h"
#include "engine/expr/eval/like_pattern.h"
#include "engine/expr/verify/expression_verifier.h"

namespace kolvex {
namespace {

// Runs Write into a buffer of Size bytes fenced by guard bytes on both
// sides, checks the guards and returns the text written.
template <class TWrite>
std::string Bounded(std::size_t Size, TWrite Write) {
  constexpr char kGuard = '\x7F';
  std::vector<char> Buffer(Size + 2, kGuard);
  Write(std::span<char>(Buffer.data() + 1, Size));
  EXPECT_EQ(Buffer.front(), kGuard) << "written before the buffer";
  EXPECT_EQ(Buffer.back(), kGuard) << "written past the buffer";
  if (Size == 0) return {};
  return std::string(Buffer.data() + 1);
}

TEST(StringFunctions, TrimsRemoveTheRunsOfOneCharacter) {
  struct TCase {
    std::string Text;
    char Ch;
    std::string Leading, Trailing, Both;
  };
  const TCase Cases[] = {
      {"xxaxx", 'x', "axx", "xxa", "a"},
      {"xxxx", 'x', "", "", ""},
      {"", 'x', "", "", ""},
      {"axa", 'x', "axa", "axa", "axa"},
      {"  a b  ", ' ', "a b  ", "  a b", "a b"},
      {"abc", '\0', "abc", "abc", "abc"},
  };
  for (const TCase& Case : Cases) {
    std::string Leading = Case.Text, Trailing = Case.Text, Both = Case.Text;
    EXPECT_STREQ(TrimLeadingChar(Leading.data(), Case.Ch), Case.Leading.c_str()) << Case.Text;
    EXPECT_STREQ(TrimTrailingChar(Trailing.data(), Case.Ch), Case.Trailing.c_str()) << Case.Text;
    EXPECT_STREQ(TrimBothChar(Both.data(), Case.Ch), Case.Both.c_str()) << Case.Text;
  }
}

TEST(StringFunctions, LeftRightAndRepeatGoldenTable) {
  struct TCase {
    std::string Source;
    int64_t N;
    std::string Left, Right, Repeat;
  };
  const TCase Cases[] = {
      {"abc", 2, "ab", "bc", "abcabc"},
      {"abc", 3, "abc", "abc", "abcabcabc"},
      {"abc", 5, "abc", "", "abcabcabcabcabc"},  // RIGHT of a shorter text is empty
      {"abc", 0, "", "", ""},
      {"abc", -4, "", "", ""},
      {"", 3, "", "", ""},
  };
  for (const TCase& Case : Cases) {
    const int32_t Size = LeftRightResultSize(static_cast<int32_t>(Case.Source.size()) + 1, Case.N);
    EXPECT_EQ(Bounded(Size, [&](std::span<char> D) { LeftChars(Case.Source.c_str(), Case.N, D); }),
              Case.Left);
    EXPECT_EQ(Bounded(Size, [&](std::span<char> D) { RightChars(Case.Source.c_str(), Case.N, D); }),
              Case.Right);
    const int32_t RepeatSize =
        RepeatResultSize(static_cast<int32_t>(Case.Source.size()) + 1, Case.N);
    EXPECT_EQ(Bounded(RepeatSize,
                      [&](std::span<char> D) { RepeatString(Case.Source.c_str(), Case.N, D); }),
              Case.Repeat);
  }
}

TEST(StringFunctions, SearchCountAndReplaceGoldenTable) {
  struct TCase {
    std::string Search, Replacement, Source;
    int32_t Position, Occurs;
    std::string Replaced;
  };
  const TCase Cases[] = {
      {"aa", "b", "aaa", 1, 1, "ba"},
      {"aa", "b", "aaaa", 1, 2, "bb"},
      {"b", "xyz", "abcb", 2, 2, "axyzcxyz"},
      {"", "x", "abc", 0, 0, "abc"},  // an empty search text is never found
      {"d", "x", "abc", 0, 0, "abc"},
      {"B", "x", "abc", 0, 0, "abc"},  // case-sensitive
      {"abc", "", "abcabc", 1, 2, ""},
      {"a", "a", "banana", 2, 3, "banana"},
  };
  for (const TCase& Case : Cases) {
    const char* Search = Case.Search.c_str();
    const char* With = Case.Replacement.c_str();
    const char* Source = Case.Source.c_str();
    EXPECT_EQ(SubStrPos(Search, Source), Case.Position) << Case.Search << " in " << Case.Source;
    EXPECT_EQ(SubStrOccurs(Search, Source), Case.Occurs) << Case.Search << " in " << Case.Source;
    EXPECT_EQ(ReplacedStrLength(Search, With, Source), static_cast<int64_t>(Case.Replaced.size()));
    EXPECT_EQ(Bounded(ReplaceResultSize(Search, With, Source),
                      [&](std::span<char> D) { ReplaceSubStr(Search, With, Source, D); }),
              Case.Replaced);
  }
}

// Counts and replacements from a row's values must not size a buffer past
// the longest string, and the routines never write past what they are given.
TEST(StringFunctions, SizesFromValuesAreBoundedAndNothingIsWrittenPastTheBuffer) {
  const std::string Piece(100, 'p');
  EXPECT_EQ(RepeatResultSize(101, int64_t{1} << 40), kMaxStringValueSize);
  EXPECT_EQ(LeftRightResultSize(4, INT64_MAX), kMaxStringValueSize);

  // REPEAT of a huge count fills the bounded buffer and stops.
  const std::string Repeated = Bounded(kMaxStringValueSize, [&](std::span<char> D) {
    RepeatString(Piece.c_str(), int64_t{1} << 40, D);
  });
  EXPECT_EQ(Repeated.size(), static_cast<std::size_t>(kMaxStringValueSize - 1));

  // REPLACE that would grow a 400-character text 200-fold is cut at the
  // longest string; its exact length is still reported.
  const std::string Source(400, 'a');
  const std::string Replacement(200, 'b');
  EXPECT_EQ(ReplacedStrLength("a", Replacement.c_str(), Source.c_str()), 80000);
  const int32_t Size = ReplaceResultSize("a", Replacement.c_str(), Source.c_str());
  EXPECT_EQ(Size, kMaxStringValueSize);
  EXPECT_EQ(Bounded(Size,
                    [&](std::span<char> D) {
                      ReplaceSubStr("a", Replacement.c_str(), Source.c_str(), D);
                    })
                .size(),
            static_cast<std::size_t>(kMaxStringValueSize - 1));

  // A text longer than the default (a concatenation) keeps its own size.
  const std::string Long(700, 'c');
  EXPECT_EQ(ReplaceResultSize("x", "yy", Long.c_str()), 701);

  // Buffers smaller than asked for, down to none, are respected.
  for (std::size_t Small : {0, 1, 2}) {
    Bounded(Small, [&](std::span<char> D) { LeftChars("abcdef", 5, D); });
    Bounded(Small, [&](std::span<char> D) { RightChars("abcdef", 5, D); });
    Bounded(Small, [&](std::span<char> D) { RepeatString("ab", 5, D); });
    Bounded(Small, [&](std::span<char> D) { ReplaceSubStr("b", "xyz", "abab", D); });
  }
}

TEST(LikePattern, GoldenTable) {
  constexpr int32_t kEnglishUS = 1033;
  struct TCase {
    int32_t LocaleID;
    const char* Value;
    const char* Pattern;
    char Escape;
    bool Matches;
  };
  const TCase Cases[] = {
      {0, "abc", "a%", 0, true},
      {0, "abc", "%c", 0, true},
      {0, "abc", "a_c", 0, true},
      {0, "abc", "A%", 0, false},
      {0, "", "%", 0, true},
      {0, "a", "a%%", 0, false},  // only a lone "%" matches the empty rest
      {0, "ab", "a%%", 0, true},
      {0, "10%", "10\\%", '\\', true},
      {0, "100", "10\\%", '\\', false},
      {0, "a_c", "a\\_c", '\\', true},
      {0, "abc", "a\\_c", '\\', false},
      {0, "a\\", "a\\\\", '\\', true},
      {0, "ab", "ab\\", '\\', false},  // a trailing escape matches nothing
      {0, "abx", "ab\\", '\\', false},
      {0, "abcbd", "%b_", 0, true},
      {0, "mississippi", "%iss%ppi", 0, true},
      {0, "abc", "ab", 0, false},
      {0, "r\xE9sum\xE9", "resume", 0, false},
      {kEnglishUS, "r\xE9sum\xE9", "resume", 0, true},  // marks ignored under a locale
      {kEnglishUS, "r\xE9sum\xE9", "res%", 0, true},
      {kEnglishUS, "R\xE9sum\xE9", "res%", 0, false},  // case kept
      {kEnglishUS, "a", "a%%", 0, false},
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(MatchLikePattern(Case.LocaleID, Case.Value, Case.Pattern, Case.Escape), Case.Matches)
        << "'" << Case.Value << "' LIKE '" << Case.Pattern << "' under " << Case.LocaleID;
}

// The matcher's language as a regular expression: "%" any run, "_" one
// character, the escape making the next character literal and a trailing
// escape matching nothing. The one trait of the matcher's single remembered
// "%": a trailing run of two or more "%" needs at least one character left.
std::string RegexLiteral(char Ch) {
  return std::isalnum(static_cast<unsigned char>(Ch)) ? std::string(1, Ch) : std::string("\\") + Ch;
}

std::string LikeToRegex(const std::string& Pattern, char Escape) {
  std::vector<std::string> Pieces;
  std::vector<bool> IsStar;
  for (std::size_t I = 0; I < Pattern.size(); ++I) {
    const char Ch = Pattern[I];
    if (Escape != 0 && Ch == Escape) {
      if (I + 1 == Pattern.size()) {
        Pieces.push_back("[^\\s\\S]");
      } else {
        Pieces.push_back(RegexLiteral(Pattern[++I]));
      }
      IsStar.push_back(false);
    } else {
      Pieces.push_back(Ch == '%' ? "[\\s\\S]*" : Ch == '_' ? "[\\s\\S]" : RegexLiteral(Ch));
      IsStar.push_back(Ch == '%');
    }
  }
  std::size_t TrailingStars = 0;
  while (TrailingStars < IsStar.size() && IsStar[IsStar.size() - 1 - TrailingStars])
    ++TrailingStars;
  if (TrailingStars >= 2) {
    Pieces.resize(Pieces.size() - TrailingStars);
    Pieces.push_back("[\\s\\S]+");
  }
  std::string Regex;
  for (const std::string& Piece : Pieces) Regex += Piece;
  return Regex;
}

TEST(LikePattern, AgreesWithARegularExpressionOnRandomTexts) {
  const int Rounds = testing::SizeFromEnvironment("KOLVEX_LIKE_ROUNDS", 3000);
  std::mt19937 Random(20261212);
  const std::string ValueChars = "ab%_\\";
  const std::string PatternChars = "ab%%__\\";
  const auto RandomText = [&](const std::string& Alphabet, int MaxLength) {
    std::string Text(Random() % (MaxLength + 1), ' ');
    for (char& Ch : Text) Ch = Alphabet[Random() % Alphabet.size()];
    return Text;
  };
  for (int Round = 0; Round < Rounds; ++Round) {
    const std::string Value = RandomText(ValueChars, 8);
    const std::string Pattern = RandomText(PatternChars, 7);
    const char Escape = Random() % 2 == 0 ? '\\' : '\0';
    const bool Expected = std::regex_match(Value, std::regex(LikeToRegex(Pattern, Escape)));
    ASSERT_EQ(MatchLikePattern(0, Value.c_str(), Pattern.c_str(), Escape), Expected)
        << "'" << Value << "' LIKE '" << Pattern << "' escape " << (Escape ? "\\" : "none");
  }
}

}  // namespace
}  // namespace kolvex
