// Cuts the text of a delimited import file into tokens: quoted values,
// unquoted values, the field delimiter and the line-end characters. It scans
// one zero-terminated buffer and raises engine errors with the code, names and
// context word that the importer sets.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

class TImportParser {
 public:
  // Token codes besides the characters that are tokens of their own (the field
  // delimiter, 13, 10 and 0 at the end of the buffer).
  static constexpr char kUnquotedToken = 1;
  static constexpr char kSingleQuotedToken = 3;
  static constexpr char kDoubleQuotedToken = 4;

  explicit TImportParser(void* Owner = nullptr) : FOwner(Owner) {}

  // Starts on ExpressionBuffer, which must be zero-terminated and outlive the scan.
  void SetExpression(const char* ExpressionBuffer);
  char NextToken();
  void SkipBlanks();
  void IncLine();

  std::string TokenLiteralString() const;
  std::string TokenAsString() const;
  bool CheckToken(char Value) const { return FToken == Value; }
  bool CheckTokenSymbol(const std::string& Value) const;
  bool CheckTokenString(const std::string& Value) const;

  [[noreturn]] void ExpectedTokenError(char ExpectedToken) const;
  [[noreturn]] void ExpectedExpressionError(const std::string& ExpectedExpression) const;
  [[noreturn]] void InvalidExpressionError() const;
  [[noreturn]] void InvalidError(const std::string& InvalidMessage) const;

  char FieldDelimiter() const { return FFieldDelimiter; }
  void SetFieldDelimiter(char Value) { FFieldDelimiter = Value; }
  int32_t CurLine() const { return FCurLine; }
  int32_t CurColumn() const { return static_cast<int32_t>(FTokenPtr - FLinePtr) + 1; }
  uint16_t ErrorCode() const { return FErrorCode; }
  void SetErrorCode(uint16_t Value) { FErrorCode = Value; }
  const std::string& ErrorDBName() const { return FErrorDBName; }
  void SetErrorDBName(const std::string& Value) { FErrorDBName = Value; }
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
  const std::string& ErrorContext() const { return FErrorContext; }
  void SetErrorContext(const std::string& Value) { FErrorContext = Value; }
  const char* TokenPtr() const { return FTokenPtr; }
  void* Owner() const { return FOwner; }

 private:
  bool InStopSet(char Ch) const { return Ch == 0 || Ch == 10 || Ch == 13 || Ch == FFieldDelimiter; }
  void ScanQuoted(char Quote, char Code);
  [[noreturn]] void Raise(const std::string& Message) const;

  void* FOwner;
  char FFieldDelimiter = ',';
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  const char* FExpression = "";
  const char* FPtr = FExpression;
  const char* FTokenPtr = FExpression;
  char FToken = 0;
  // What the current token is. Kept apart from FToken, since a field
  // delimiter may share its code with a token code (1, 3 or 4).
  enum class TTokenKind : uint8_t { Character, Unquoted, Quoted };
  TTokenKind FTokenKind = TTokenKind::Character;
  const char* FStringPtr = FExpression;
  int32_t FCurLine = 0;
  const char* FLinePtr = FExpression;
};

}  // namespace kolvex
