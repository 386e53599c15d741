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
// Grammar: ParseExpression1 (loosest: OR) to ParseExpression8 (primaries and
// the functions known by name) build a TExpToken tree by recursive descent;
// TParseOptions choose the constructs a caller allows. The tree belongs to the
// caller; on any error every level frees what it built and the error
// propagates. Nesting is bounded (kMaxExpressionNesting primaries within
// primaries, kMaxExpTokenTreeDepth for the height of the tree) so that no
// text can exhaust the stack of the parse or of the tree utilities.
//
// SQL statements install TStatementServices: the parameter list of the owner
// statement and the query blocks of IN (SELECT ...) sub-selects, which live in
// the SQL engine above this floor.
//
// Threading: one parser serves one statement or one cursor, on one thread at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/token/exp_token.h"

namespace kolvex {

class TExpressionParser;
struct TFunctionSyntax;       // function_syntax.cpp
struct TExpTokenTreeDeleter;  // grammar_nodes.h

// What the grammar asks of the statement that owns a parser. Each routine gets
// ClientData back unchanged.
struct TStatementServices {
  void* ClientData = nullptr;
  // Appends a `?` parameter node to the statement's constant parameters, whose
  // order numbers the parameters; the statement does not own the node. A
  // parse that fails afterwards frees the node with its tree, so the
  // statement drops its list when the parse fails.
  void (*AddConstantParameter)(void* ClientData, TExpToken* Parameter) = nullptr;
  // A new query block owned by the statement, registered as a sub-query of
  // ParentQuery (the parser's current context), wanting a live result as a
  // sub-select.
  void* (*CreateSubQuery)(void* ClientData, void* ParentQuery) = nullptr;
  // Parses the SELECT from the parser's current token into SubQuery; the
  // parser's current token is then the one after it. Returns the SELECT's text.
  std::string (*ParseSubQuery)(void* ClientData, void* SubQuery,
                               TExpressionParser& Parser) = nullptr;
};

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
  // The marked statement start, kept by a statement that parses a nested one
  // (a sub-select, a set-operation operand) and restored after it.
  std::size_t StatementMark() const { return FStatementPtr; }
  void RestoreStatementMark(std::size_t Mark) { FStatementPtr = Mark; }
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

  // ---- Grammar ----
  // Deepest nesting of primaries within primaries (parentheses, function
  // arguments, sub-expressions): far beyond written expressions, and within
  // the stack even with the sanitizers' larger frames.
  static constexpr int32_t kMaxExpressionNesting = 256;

  // One whole expression from the current token; stops at the first token that
  // continues no construct and leaves it current.
  TExpToken* ParseExpression1(TParseOptions ParseOptions);  // OR
  TExpToken* ParseExpression2(TParseOptions ParseOptions);  // AND
  TExpToken* ParseExpression3(TParseOptions ParseOptions);  // NOT
  TExpToken* ParseExpression4(TParseOptions ParseOptions);  // comparisons, predicates
  TExpToken* ParseExpression5(TParseOptions ParseOptions);  // + - ||
  TExpToken* ParseExpression6(TParseOptions ParseOptions);  // * / MOD
  TExpToken* ParseExpression7(TParseOptions ParseOptions);  // unary signs
  TExpToken* ParseExpression8(TParseOptions ParseOptions);  // primaries
  // Reads an SQL type name into FieldToken's data type and subtype, with its
  // length or precision at argument 1 and scale at argument 2. Returns False
  // without reading when the current token names no type and IgnoreMissing.
  bool ParseDataTypeExpression(TExpToken& FieldToken, TParseOptions ParseOptions,
                               bool IgnoreMissing);
  void SetStatementServices(const TStatementServices& Services) { FStatementServices = Services; }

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

  // ---- Grammar helpers (expression_grammar.cpp, function_syntax.cpp) ----
  class TDepthGuard;
  class TPeakScope;
  [[noreturn]] void NestingTooDeepError(int32_t Limit) const;
  void CheckNotAllFields(const TExpToken* Operand) const;
  TExpToken* ParseLevel(int Level, TParseOptions ParseOptions);
  TExpOperator ChainOperator(int Level) const;
  TExpToken* ParseChain(int Level, TParseOptions ParseOptions);
  TExpToken* ParseComparison(TExpToken* Left, TParseOptions ParseOptions);
  TExpToken* ParseIsNull(TExpToken* Left, TParseOptions ParseOptions);
  TExpToken* ParsePredicate(TExpToken* Left, TParseOptions ParseOptions);
  void ParseInList(TExpToken& Node, bool Negated, TParseOptions ParseOptions);
  void ParseSubSelect(TExpToken& Node, TParseOptions ParseOptions);
  TExpToken* ParseColumn(TParseOptions ParseOptions);
  TExpToken* ParseConstant();
  TExpToken* ParseParameter(TParseOptions ParseOptions);
  // Level 8's names: nullptr when the current identifier names no function.
  TExpToken* ParseFunction(TParseOptions ParseOptions);
  // A function node at the current name, read past it and, when Parenthesis,
  // past the "(" that must follow.
  std::unique_ptr<TExpToken, TExpTokenTreeDeleter> StartFunction(TExpOperator Operator,
                                                                 bool Parenthesis);
  TExpToken* ParseListedFunction(const TFunctionSyntax& Syntax, TParseOptions ParseOptions);
  TExpToken* ParseRand(TParseOptions ParseOptions);
  TExpToken* ParseTrim(TParseOptions ParseOptions);
  TExpToken* ParseBlankTrim(TExpOperator Operator, TParseOptions ParseOptions);
  TExpToken* ParseExtract(TParseOptions ParseOptions);
  void ParseArguments(TExpToken& Node, const TFunctionSyntax& Syntax, TParseOptions ParseOptions);
  TExpToken* ParseAggregate(TExpOperator Operator, TParseOptions ParseOptions);
  TExpToken* ParseCustomFunction(const TFunctionDefinition& Definition, TParseOptions ParseOptions);
  TExpToken* ParseCase(TParseOptions ParseOptions);
  TExpToken* ParseCast(TParseOptions ParseOptions);
  // Reads past the keyword Keyword or a comma; else "Expected <Expected>".
  void SkipKeywordOrComma(std::string_view Keyword, std::string_view Expected);
  bool SkipSymbol(std::string_view Keyword);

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

  TStatementServices FStatementServices;
  int32_t FNesting = 0;  // primaries being parsed within one another
  // Depth below the top of the tree being built of the node being read, and
  // the deepest depth reached by what a chain or comparison has read so far
  // (nodes put above it later push all of it down).
  int32_t FTreeDepth = 0;
  int32_t FTreePeak = 0;
};

}  // namespace kolvex
