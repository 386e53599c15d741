#include "engine/core/text/wildcard.h"

#include <cstddef>
#include <string>
#include <vector>

#include "engine/core/text/locale_compare.h"

namespace kolvex {
namespace {

enum class TTokenKind {
  Literal,  // one given character
  AnyOne,   // exactly one character
  AnyRun,   // any run of characters, not reaching past the end of the text
  AnyRest,  // the "many" wildcard as the whole rest of the pattern: everything
};

struct TPatternToken {
  TTokenKind Kind;
  char Ch;  // the character of a Literal, case-folded when matching without case
};

// Splits Pattern into the steps the matcher takes. Literal characters come
// from Folded, Pattern with the case folding of the match applied (the same
// length), while wildcards and the escape character are found in Pattern.
std::vector<TPatternToken> TokenizePattern(std::string_view Pattern, std::string_view Folded,
                                           bool SQLWildcards, std::string_view EscapeChar) {
  const char Many = SQLWildcards ? '%' : '*';
  std::vector<TPatternToken> Tokens;
  std::size_t I = 0;
  while (I < Pattern.size()) {
    const std::size_t Left = Pattern.size() - I;
    if (Left == 1 && Pattern[I] == Many) {
      Tokens.push_back({TTokenKind::AnyRest, Many});
      ++I;
    } else if (!EscapeChar.empty() && Pattern[I] == EscapeChar.front() && Left >= 2) {
      Tokens.push_back({TTokenKind::Literal, Folded[I + 1]});
      I += 2;
    } else if (Pattern[I] == Many) {
      Tokens.push_back({TTokenKind::AnyRun, Many});
      ++I;
    } else if (SQLWildcards && Pattern[I] == '_') {
      Tokens.push_back({TTokenKind::AnyOne, '_'});
      ++I;
    } else {
      Tokens.push_back({TTokenKind::Literal, Folded[I]});
      ++I;
    }
  }
  return Tokens;
}

std::string FoldCase(std::string_view S, bool CaseSensitive) {
  std::string Folded(S);
  if (!CaseSensitive) {
    LocaleUpperCase(0, Folded);
  }
  return Folded;
}

}  // namespace

// Matches left to right, remembering only the latest AnyRun: when a later
// step fails, that AnyRun takes one more character and matching resumes after
// it. Backing up to an earlier AnyRun never helps, because whatever it could
// absorb the latest one can absorb too. Once the text is used up, what is left
// of the pattern must be nothing or AnyRest; unlike a shell glob, leftover
// AnyRun steps do not match the empty rest.
TCountedWildcardMatch CountedWildcardMatch(std::string_view Text, std::string_view Pattern,
                                           bool SQLWildcards, bool CaseSensitive,
                                           std::string_view EscapeChar) {
  const std::string FoldedText = FoldCase(Text, CaseSensitive);
  const std::vector<TPatternToken> Tokens =
      TokenizePattern(Pattern, FoldCase(Pattern, CaseSensitive), SQLWildcards, EscapeChar);
  constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);
  std::size_t TextPos = 0;
  std::size_t TokenPos = 0;
  std::size_t RunToken = kNoRun;
  std::size_t RunTextPos = 0;
  std::size_t Steps = 0;
  while (TextPos < FoldedText.size()) {
    ++Steps;
    if (TokenPos < Tokens.size()) {
      const TPatternToken& Token = Tokens[TokenPos];
      if (Token.Kind == TTokenKind::AnyRest) {
        return {true, Steps};
      }
      if (Token.Kind == TTokenKind::AnyRun) {
        RunToken = TokenPos++;
        RunTextPos = TextPos;
        continue;
      }
      if (Token.Kind == TTokenKind::AnyOne || Token.Ch == FoldedText[TextPos]) {
        ++TextPos;
        ++TokenPos;
        continue;
      }
    }
    if (RunToken == kNoRun) {
      return {false, Steps};
    }
    TokenPos = RunToken + 1;
    TextPos = ++RunTextPos;
  }
  return {TokenPos == Tokens.size() ||
              (TokenPos + 1 == Tokens.size() && Tokens[TokenPos].Kind == TTokenKind::AnyRest),
          Steps};
}

bool WildcardMatch(std::string_view Text, std::string_view Pattern, bool SQLWildcards,
                   bool CaseSensitive, std::string_view EscapeChar) {
  return CountedWildcardMatch(Text, Pattern, SQLWildcards, CaseSensitive, EscapeChar).Matched;
}

}  // namespace kolvex
