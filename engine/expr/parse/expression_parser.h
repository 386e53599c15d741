// TExpressionParser: reads the text of an SQL statement or of a filter as a
// stream of tokens, with the token tests that the grammar and the SQL engine
// use, the position bookkeeping for messages and new nodes, and the three
// error routines whose texts every expression message is built from.
//
// Text is 8-bit Windows-1252 and zero-terminated: the parser keeps its own
// copy, ending at the first zero byte of what it was given.
//
// Token codes (Token()): 0 end of text, 1 identifier, 2 [bracketed name],
// 3 'string literal', 4 "double-quoted name", 5 # and digits, 6 integer,
// 7 number with a fraction or an exponent; any other code is the character
// itself ('(' , '<', '?', ...). The lexer does not validate numbers: 1.2.3
// and 1e are single code-7 tokens for the grammar to reject.
//
// Positions: lines count from the line offset given to SetExpression; a
// column is the distance from the start of its line plus the column offset,
// which applies to the first line only (later lines count from 1).
//
// Errors: every parse error raises the engine error FErrorCode with the
// message, the line and column of the offending token, FErrorDBName and
// FErrorTableName. Nothing is rolled back; the owner discards what it built.
//
// Threading: one parser serves one statement or one cursor, on one thread at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/token/exp_token.h"

namespace kolvex {

class TExpressionParser {
 public:
  // Token codes below the characters; see the header comment.
  static constexpr char kTokenEnd = 0;
  static constexpr char kTokenIdentifier = 1;
  static constexpr char kTokenBracketedName = 2;
  static constexpr char kTokenString = 3;
  static constexpr char kTokenQuotedName = 4;
  static constexpr char kTokenCharConstant = 5;
  static constexpr char kTokenInteger = 6;
  static constexpr char kTokenFloat = 7;

  // Owner: the statement object (SQL) or the cursor (filter); not owned.
  explicit TExpressionParser(void* Owner) : FOwner(Owner) {}
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // ---- Text and scanning ----
  // Starts on a copy of ExpressionBuffer (up to its first zero byte). Filters
  // pass 1 and 1.
  void SetExpression(std::string_view ExpressionBuffer, int32_t LineOffset, int32_t ColumnOffset);
  void ClearExpression();
  // The whole text being parsed.
  const std::string& GetExpression() const { return FExpression; }
  // Reads the next token and returns its code.
  char NextToken();
  char Token() const { return FToken; }
  int32_t CurLine() const { return FCurLine; }

  // ---- The current token ----
  // Raw text from the current token's start to the scan position.
  std::string TokenLiteralString() const;
  // Raw text from the saved token's start to the scan position.
  std::string SaveTokenLiteralString() const;
  // The token's value: names and strings without their delimiters, a string's
  // doubled single quotes made one, and for every other code doubled single
  // and double quotes made one.
  std::string TokenAsString() const;
  bool TokenIsSymbol() const;  // codes 1, 2 and 4
  bool TokenIsString() const { return FToken == kTokenString; }
  bool CheckToken(char Value) const { return FToken == Value; }
  // An identifier equal to Value but for letter case. Keywords are recognised
  // only this way, so a keyword in brackets or double quotes is a name.
  bool CheckTokenSymbol(std::string_view Value) const;
  // A string literal whose value equals Value but for letter case.
  bool CheckTokenString(std::string_view Value) const;
  // Reads past the current token when its code is Value.
  bool SkipToken(char Value);
  void ErrorIfNotToken(char Value) const;
  void ErrorIfNotSkipToken(char Value);
  void ErrorIfNotSymbol(std::string_view Value) const;

  // ---- Marks ----
  // Saves the current token's start and position, for messages and nodes.
  void MarkSaveToken();
  void MarkStatement() { FStatementPtr = FTokenPtr; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  // Text from the marked statement start to the end of the previous token.
  std::string StatementAsString() const;
  // The same from the marked expression start, without CR and LF characters.
  std::string ExpressionAsString() const;
  // A new node (owned by the caller) with the saved token's text and position
  // and FObjectContext as its source object.
  TExpToken* GetNewExpToken() const;
  int32_t GetCurColumn() const;
  int32_t GetCurSaveTokenColumn() const;

  // ---- Errors ----
  // "Missing c in context" when the current token starts at a line end or the
  // end of the text, else "Expected c but instead found <token> in context".
  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  // "Expected <what> but instead found <token> in context", or "Missing <what>
  // in context" at the end of the text; the token is the saved one when Saved.
  [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression,
                                            bool Saved = false) const;
  // "Invalid expression <token> found  in context".
  [[noreturn]] void InvalidExpressionError(bool Saved = false) const;

  void* FOwner;
  uint16_t FErrorCode = 0;  // set by the owner before parsing (10051 for filters)
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;       // what is parsed: the tail of every message
  void* FObjectContext = nullptr;  // stored in every new node's FSourceObject

 private:
  static constexpr std::size_t kNoPtr = static_cast<std::size_t>(-1);

  char CharAt(std::size_t Pos) const { return FExpression.c_str()[Pos]; }
  char Current() const { return CharAt(FPtr); }
  std::string TextBetween(std::size_t From, std::size_t To) const;
  void AdvanceChar();
  void SkipBlanks();
  void SkipComments();
  void SkipBlockComment();
  void ScanDelimited(char Closing, bool Doubling, char Code);
  void ScanNumberTail(bool AllowPoint);
  [[noreturn]] void RaiseAt(int32_t Line, int32_t Column, const std::string& Message) const;
  [[noreturn]] void ExpectedTokenErrorAt(char ExpectedToken, int32_t Line, int32_t Column) const;

  // Positions are offsets into FExpression; kNoPtr stands for none.
  std::string FExpression;
  std::size_t FPtr = 0;       // scan position: just after the current token
  std::size_t FTokenPtr = 0;  // start of the current token
  std::size_t FSaveTokenPtr = kNoPtr;
  char FToken = kTokenEnd;
  std::size_t FStringPtr = 0;  // just after a delimited token's closing delimiter
  std::size_t FStatementPtr = kNoPtr;
  std::size_t FExpressionPtr = kNoPtr;
  std::size_t FLastPtr = kNoPtr;  // end of the previous token
  int32_t FCurLine = 0;
  std::size_t FLinePtr = 0;  // start of the scan position's line
  int32_t FCurSaveTokenLine = 0;
  std::size_t FSaveLinePtr = 0;
  int32_t FColumnOffset = 0;
  // The column offset in force when the token was saved, so that a saved
  // token on the first line keeps its column after the scan moved on.
  int32_t FSaveColumnOffset = 0;
};

}  // namespace kolvex
