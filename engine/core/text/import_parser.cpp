/*
 * Splits one import buffer into tokens on demand: each NextToken call skips blanks, marks where
 * the token starts and moves the scan pointer past it. The check and text methods then read the
 * span between those two pointers, so they describe the latest token only. SetExpression has to
 * come first, and the caller reports line changes through IncLine, because the scan itself does
 * not count lines. The error methods build a message around the current token and raise it with
 * that line and column.
 */
#include "engine/core/text/import_parser.h"

#include "engine/core/text/charset_1252.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/text/sql_text.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {

namespace {

bool AtLineEnd(char Ch) { return Ch == 0 || Ch == 10 || Ch == 13; }

}  // namespace

void TImportParser::SetExpression(const char* ExpressionBuffer) {
  FExpression = FPtr = FTokenPtr = FStringPtr = FLinePtr = ExpressionBuffer;
  FToken = 0;
  FTokenKind = TTokenKind::Character;
  FCurLine = 1;
}

void TImportParser::SkipBlanks() {
  while (*FPtr == ' ') ++FPtr;
}

// Call this once the line-end characters are consumed, since FLinePtr takes the scan position as
// column 1 of the new line. After CR LF that means after the LF, or columns come out one too high.
void TImportParser::IncLine() {
  ++FCurLine;
  FLinePtr = FPtr;
}

// Takes the value up to the closing quote; a doubled quote belongs to the value.
void TImportParser::ScanQuoted(char Quote, char Code) {
  FToken = Code;
  FTokenKind = TTokenKind::Quoted;
  const char* p = FPtr + 1;
  for (;;) {
    if (AtLineEnd(*p)) {
      // Stretches the token to the line end, so the message quotes the whole unterminated value.
      FPtr = p;
      ExpectedTokenError(Quote);
    }
    if (*p == Quote) {
      if (p[1] != Quote) break;
      // Steps over the first quote of a pair and the shared increment over the second, so 'it''s'
      // ends at its last quote.
      ++p;
    }
    ++p;
  }
  FPtr = FStringPtr = p + 1;
}

char TImportParser::NextToken() {
  SkipBlanks();
  FTokenPtr = FPtr;
  FTokenKind = TTokenKind::Character;
  const char ch = *FPtr;
  if (ch == '\'') {
    ScanQuoted('\'', kSingleQuotedToken);
  } else if (ch == '"') {
    ScanQuoted('"', kDoubleQuotedToken);
  } else if (InStopSet(ch)) {
    FToken = ch;
    // The terminator is not passed, so further calls return 0 again instead of reading beyond the
    // buffer.
    if (ch != 0) ++FPtr;
  } else {
    // Only a stop character ends an unquoted value, so its inner and trailing blanks stay part of
    // it.
    FToken = kUnquotedToken;
    FTokenKind = TTokenKind::Unquoted;
    while (!InStopSet(*FPtr)) ++FPtr;
  }
  return FToken;
}

std::string TImportParser::TokenLiteralString() const { return std::string(FTokenPtr, FPtr); }

std::string TImportParser::TokenAsString() const {
  if (FTokenKind == TTokenKind::Quoted) {
    const char quote = *FTokenPtr;
    return UndoubleQuotes(quote, std::string(FTokenPtr + 1, FStringPtr - 1));
  }
  // Neither quote character: pairs of both kinds are undoubled.
  return UndoubleQuotes('\0', TokenLiteralString());
}

bool TImportParser::CheckTokenSymbol(const std::string& Value) const {
  return FTokenKind == TTokenKind::Unquoted && SameTextNoCase(TokenAsString(), Value);
}

bool TImportParser::CheckTokenString(const std::string& Value) const {
  return FTokenKind == TTokenKind::Quoted && SameTextNoCase(TokenAsString(), Value);
}

void TImportParser::Raise(const std::string& Message) const {
  RaiseEngineError(FErrorCode, {.DatabaseName = FErrorDBName,
                                          .TableName = FErrorTableName,
                                          .Message = Message,
                                          .Line = FCurLine,
                                          .Column = CurColumn()});
}

void TImportParser::ExpectedTokenError(char ExpectedToken) const {
  const std::string expected(1, ExpectedToken);
  if (AtLineEnd(*FTokenPtr)) Raise("Missing " + expected + " in " + FErrorContext);
  Raise("Expected " + expected + " but instead found " + TokenLiteralString() + " in " +
        FErrorContext);
}

void TImportParser::ExpectedExpressionError(const std::string& ExpectedExpression) const {
  if (*FTokenPtr == 0) Raise("Missing " + ExpectedExpression + " in " + FErrorContext);
  Raise("Expected " + ExpectedExpression + " but instead found " + TokenLiteralString() +
        " in " + FErrorContext);
}

void TImportParser::InvalidExpressionError() const {
  Raise("Invalid expression " + TokenLiteralString() + " found " + " in " + FErrorContext);
}

void TImportParser::InvalidError(const std::string& InvalidMessage) const {
  Raise(InvalidMessage + " in " + FErrorContext);
}

}  // namespace kolvex
