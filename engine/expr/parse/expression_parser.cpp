/*
 * Splits a private copy of expression text into tokens and turns places in it into lines and
 * columns for nodes and messages. SetExpression must come first; it only resets the state, and the
 * first NextToken call makes a token current. NextToken notes where the previous token ended,
 * skips blanks and comments, and scans one token chosen by its first character. It leaves start,
 * end and code in fields that the token tests, text routines and marks share. MarkSaveToken copies
 * the current position so that later nodes and errors can refer back to it. The error routines end
 * in RaiseAt.
 */
#include "engine/expr/parse/expression_parser.h"

#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/text/char_classes.h"
#include "engine/core/text/charset_1252.h"
#include "engine/core/text/sql_text.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {
namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

// Zero counts as a line end, so scans that stop at line ends also stop at the terminator without a
// length test.
bool IsLineEnd(char Ch) {
  return Ch == 0 || Ch == kCR || Ch == kLF;
}
// The cast keeps characters from 128 up, negative where char is signed, from passing as blanks.
// Zero is excluded so that skipping stops at the end of the text.
bool IsBlank(char Ch) {
  return Ch != 0 && static_cast<uint8_t>(Ch) <= 32;
}
bool IsExponentChar(char Ch) {
  return Ch == 'E' || Ch == 'e';
}

}  // namespace

// ---- Text and scanning ----------------------------------------------------------

void TExpressionParser::SetExpression(std::string_view ExpressionBuffer, int32_t LineOffset,
                                      int32_t ColumnOffset) {
  // Every level of the last parse gave its depth back, also one that failed.
  KOLVEX_DEBUG_CHECK(FNesting == 0 && FTreeDepth == 0);
  ClearExpression();
  FExpression.assign(ExpressionBuffer.substr(0, ExpressionBuffer.find('\0')));
  FCurLine = LineOffset;
  FCurSaveTokenLine = LineOffset;
  FColumnOffset = ColumnOffset;
  FSaveColumnOffset = ColumnOffset;
}

void TExpressionParser::ClearExpression() {
  FExpression.clear();
  FPtr = FTokenPtr = FStringPtr = FLinePtr = FSaveLinePtr = 0;
  // Unset marks are kNoPtr because 0 is a valid start; TextBetween returns empty text for them.
  FSaveTokenPtr = FStatementPtr = FExpressionPtr = FLastPtr = kNoPtr;
  FToken = kTokenEnd;
  FCurLine = FCurSaveTokenLine = 0;
}

void TExpressionParser::AdvanceChar() {
  // Callers test for the zero first: at the end of the text this would step past the terminator.
  const char Ch = Current();
  if (Ch != kCR && Ch != kLF) {
    ++FPtr;
    return;
  }
  // CR LF is one line end, so in "a\r\nb" the b is one line further down at column 0 + 1 = 1. A
  // lone CR or a lone LF counts as well.
  FPtr += (Ch == kCR && CharAt(FPtr + 1) == kLF) ? 2 : 1;
  ++FCurLine;
  FLinePtr = FPtr;
  FColumnOffset = 1;
}

void TExpressionParser::SkipBlanks() {
  while (IsBlank(Current())) AdvanceChar();
}

void TExpressionParser::SkipBlockComment() {
  // The comment's own position is reported when it is never closed: the
  // current token is still the previous one, possibly lines above.
  const int32_t StartLine = FCurLine;
  const int32_t StartColumn = static_cast<int32_t>(FPtr - FLinePtr) + FColumnOffset;
  FPtr += 2;
  while (!(Current() == '*' && CharAt(FPtr + 1) == '/')) {
    if (Current() == 0) ExpectedTokenErrorAt('/', StartLine, StartColumn);
    AdvanceChar();
  }
  FPtr += 2;
}

void TExpressionParser::SkipComments() {
  for (;;) {
    SkipBlanks();
    // The scan stops before the line end; the next SkipBlanks passes it through AdvanceChar, which
    // counts the line.
    if (Current() == '-' && CharAt(FPtr + 1) == '-') {
      while (!IsLineEnd(Current())) ++FPtr;
    } else if (Current() == '/' && CharAt(FPtr + 1) == '*') {
      SkipBlockComment();
    } else {
      return;
    }
  }
}

void TExpressionParser::ScanDelimited(char Closing, bool Doubling, char Code) {
  std::size_t Pos = FPtr + 1;
  for (;;) {
    const char Ch = CharAt(Pos);
    // A delimited token may not span lines. This keeps FCurLine and FLinePtr valid for the whole
    // current token.
    if (IsLineEnd(Ch)) {
      FPtr = FStringPtr = Pos - 1;
      FToken = Code;
      ExpectedTokenError(Closing);
    }
    ++Pos;
    if (Ch != Closing) continue;
    // A doubled delimiter belongs to the token, so 'it''s' is one token. Brackets are scanned
    // without Doubling and end at the first closing one.
    if (Doubling && CharAt(Pos) == Closing) {
      ++Pos;
      continue;
    }
    break;
  }
  FPtr = FStringPtr = Pos;
  FToken = Code;
}

void TExpressionParser::ScanNumberTail(bool AllowPoint) {
  bool Taken = false;
  for (;;) {
    const char Ch = Current();
    // A sign is taken only right after an exponent letter: 1e-5 is one token, while 1-5 gives 1, -
    // and 5.
    const bool Take = IsDigitChar(Ch) || IsExponentChar(Ch) || (AllowPoint && Ch == '.') ||
                      ((Ch == '+' || Ch == '-') && IsExponentChar(CharAt(FPtr - 1)));
    if (!Take) break;
    ++FPtr;
    Taken = true;
  }
  // The caller has taken the leading digits already, so 12 adds nothing here and stays an integer.
  if (Taken) FToken = kTokenFloat;
}

char TExpressionParser::NextToken() {
  // Noted before blanks and comments are skipped, so that statement and expression text ends with
  // the previous token itself.
  FLastPtr = FPtr;
  SkipComments();
  FTokenPtr = FPtr;
  const char Ch = Current();
  if (IsIdentStartChar(Ch)) {
    while (IsIdentChar(Current()) || IsIdentSymbolChar(Current())) ++FPtr;
    FToken = kTokenIdentifier;
  } else if (Ch == '#') {
    // The digits may be missing: a # alone is still a code-5 token.
    ++FPtr;
    while (IsDigitChar(Current())) ++FPtr;
    FToken = kTokenCharConstant;
  } else if (Ch == '\'') {
    ScanDelimited('\'', true, kTokenString);
  } else if (Ch == '"') {
    ScanDelimited('"', true, kTokenQuotedName);
  } else if (Ch == '[') {
    ScanDelimited(']', false, kTokenBracketedName);
  } else if (IsDigitChar(Ch)) {
    while (IsDigitChar(Current())) ++FPtr;
    FToken = kTokenInteger;
    ScanNumberTail(true);
  } else if (Ch == '.' && IsDigitChar(CharAt(FPtr + 1))) {
    ++FPtr;
    FToken = kTokenFloat;
    // The point is already used, so .5.2 gives the two tokens .5 and .2.
    ScanNumberTail(false);
  } else if (Ch == 0) {
    // The scan position stays on the terminator, so further calls keep returning the end token.
    FToken = kTokenEnd;
  } else {
    // One character is one token, so <= arrives as < and then =. Characters up to 32 were skipped
    // as blanks, so these codes cannot collide with codes 0 to 7.
    ++FPtr;
    FToken = Ch;
  }
  return FToken;
}

// ---- The current token ----------------------------------------------------------

std::string TExpressionParser::TextBetween(std::size_t From, std::size_t To) const {
  // The order test keeps the unsigned subtraction below from wrapping round.
  if (From == kNoPtr || To == kNoPtr || To <= From) return {};
  return FExpression.substr(From, To - From);
}

std::string TExpressionParser::TokenLiteralString() const {
  return TextBetween(FTokenPtr, FPtr);
}

std::string TExpressionParser::SaveTokenLiteralString() const {
  return TextBetween(FSaveTokenPtr, FPtr);
}

std::string TExpressionParser::TokenAsString() const {
  switch (FToken) {
    case kTokenString:
      // For 'it''s' at offset 0, FStringPtr is 7, so offsets 1 to 5 are taken and the value is
      // it's.
      return UndoubleQuotes('\'', TextBetween(FTokenPtr + 1, FStringPtr - 1));
    case kTokenBracketedName:
    case kTokenQuotedName:
      return UndoubleQuotes(0, TextBetween(FTokenPtr + 1, FStringPtr - 1));
    default:
      return UndoubleQuotes(0, TokenLiteralString());
  }
}

bool TExpressionParser::TokenIsSymbol() const {
  return FToken == kTokenIdentifier || FToken == kTokenBracketedName || FToken == kTokenQuotedName;
}

bool TExpressionParser::CheckTokenSymbol(std::string_view Value) const {
  // An identifier holds no quotes, so its value is its text.
  return FToken == kTokenIdentifier &&
         SameTextNoCase(std::string_view(FExpression).substr(FTokenPtr, FPtr - FTokenPtr), Value);
}

bool TExpressionParser::CheckTokenString(std::string_view Value) const {
  return FToken == kTokenString && SameTextNoCase(TokenAsString(), Value);
}

bool TExpressionParser::SkipToken(char Value) {
  if (FToken != Value) return false;
  NextToken();
  return true;
}

void TExpressionParser::ErrorIfNotToken(char Value) const {
  if (FToken != Value) ExpectedTokenError(Value);
}

void TExpressionParser::ErrorIfNotSkipToken(char Value) {
  // The check comes before the read, so that the error describes the offending token while it is
  // still current.
  ErrorIfNotToken(Value);
  NextToken();
}

void TExpressionParser::ErrorIfNotSymbol(std::string_view Value) const {
  if (!CheckTokenSymbol(Value)) ExpectedExpressionError(Value);
}

// ---- Marks ------------------------------------------------------------------------

void TExpressionParser::MarkSaveToken() {
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = FCurLine;
  FSaveLinePtr = FLinePtr;
  FSaveColumnOffset = FColumnOffset;
}

std::string TExpressionParser::StatementAsString() const {
  return TextBetween(FStatementPtr, FLastPtr);
}

std::string TExpressionParser::ExpressionAsString() const {
  return RemoveLineBreaks(TextBetween(FExpressionPtr, FLastPtr));
}

TExpToken* TExpressionParser::GetNewExpToken() const {
  auto* Token = new TExpToken;
  // The text runs from the mark to the scan position. Without a fresh MarkSaveToken the node would
  // take in everything read since the last one.
  Token->FTokenLiteral = SaveTokenLiteralString();
  Token->FLine = FCurSaveTokenLine;
  Token->FColumn = GetCurSaveTokenColumn();
  Token->FSourceObject = FObjectContext;
  return Token;
}

int32_t TExpressionParser::GetCurColumn() const {
  // With a column offset of 1, a token 7 characters into the first line is at column 8.
  return static_cast<int32_t>(FTokenPtr - FLinePtr) + FColumnOffset;
}

int32_t TExpressionParser::GetCurSaveTokenColumn() const {
  if (FSaveTokenPtr == kNoPtr) return FSaveColumnOffset;
  return static_cast<int32_t>(FSaveTokenPtr - FSaveLinePtr) + FSaveColumnOffset;
}

// ---- Errors -----------------------------------------------------------------------

void TExpressionParser::RaiseAt(int32_t Line, int32_t Column, const std::string& Message) const {
  TErrorContext Context;
  Context.DatabaseName = FErrorDBName;
  Context.TableName = FErrorTableName;
  Context.Message = Message;
  Context.Line = Line;
  Context.Column = Column;
  // The error routines have no else after RaiseAt, so they rely on this call not returning.
  RaiseEngineError(FErrorCode, Context);
}

void TExpressionParser::ExpectedTokenErrorAt(char ExpectedToken, int32_t Line,
                                             int32_t Column) const {
  const std::string Expected(1, ExpectedToken);
  if (IsLineEnd(CharAt(FTokenPtr)))
    RaiseAt(Line, Column, "Missing " + Expected + " in " + FErrorContext);
  RaiseAt(Line, Column,
          "Expected " + Expected + " but instead found " + TokenLiteralString() + " in " +
              FErrorContext);
}

void TExpressionParser::ExpectedTokenError(char ExpectedToken) const {
  ExpectedTokenErrorAt(ExpectedToken, FCurLine, GetCurColumn());
}

void TExpressionParser::ExpectedExpressionError(std::string_view ExpectedExpression,
                                                bool Saved) const {
  const std::string Expected(ExpectedExpression);
  const int32_t Line = Saved ? FCurSaveTokenLine : FCurLine;
  const int32_t Column = Saved ? GetCurSaveTokenColumn() : GetCurColumn();
  if (FToken == kTokenEnd) RaiseAt(Line, Column, "Missing " + Expected + " in " + FErrorContext);
  RaiseAt(Line, Column,
          "Expected " + Expected + " but instead found " +
              (Saved ? SaveTokenLiteralString() : TokenLiteralString()) + " in " + FErrorContext);
}

void TExpressionParser::InvalidExpressionError(bool Saved) const {
  RaiseAt(Saved ? FCurSaveTokenLine : FCurLine, Saved ? GetCurSaveTokenColumn() : GetCurColumn(),
          "Invalid expression " + (Saved ? SaveTokenLiteralString() : TokenLiteralString()) +
              " found " + " in " + FErrorContext);
}

}  // namespace kolvex
