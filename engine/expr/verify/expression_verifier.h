// TExpressionVerifier: walks a parsed TExpToken tree, resolves its columns
// through the owner's callback, checks every operand's data type against the
// rules of its operator or function, and fills in each node's result data
// type, subtype, size and decimals.
//
// The rules are data: the type groups, the right-operand rules of every
// binary operator, the result types of binary operators, argument
// compatibility, CAST compatibility and the argument and result rules of
// every function are tables (verifier_tables.h), read by one routine each.
//
// Optionally bare Boolean and integer operands of NOT, AND and OR (and a bare
// root) are rewritten into comparisons with TRUE, the shape the filter
// optimiser rates.
//
// Errors: every failure raises the engine error FErrorCode with the message,
// the line and column of the offending node, FErrorDBName and
// FErrorTableName; each message ends with " in " + FErrorContext. The tree is
// left as far as it was verified; the owner frees it.
//
// Threading: one verifier serves one statement or one cursor, on one thread
// at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/table_file/field_types.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// Resolves a column node: on True it has set the node's field number, data
// type, subtype, size and decimals.
using pVerifyFieldCallback = bool(void* ClientData, TExpToken* ExpToken);

// Largest value size, in bytes with the terminator, of a string the engine
// holds: a string field or a CAST target is at most 512 characters long, the
// default size of a string value.
inline const int32_t kMaxStringValueSize = GetDefaultDataSize(kDataTypeString, kSubTypeNone);

// Bytes of a value of the type when nothing else gives its size: a BLOB's
// reference in a record, otherwise the type's default size.
int32_t ValueSize(uint8_t DataType, uint8_t SubType);

// The sizes of results taken from a count in the value (LEFT, RIGHT, REPEAT),
// bounded so that a large count neither overflows 32 bits nor asks for
// memory no string can use: the result never passes kMaxStringValueSize, or
// the operand's own size when that is larger (a concatenation may be). A
// negative count is taken as 0. Exact for every count a LARGEINT holds.
//
// LEFT and RIGHT of Count characters of a value of SourceSize bytes
// (terminator included): Count + 1.
int32_t LeftRightResultSize(int32_t SourceSize, int64_t Count);
// REPEAT of Count copies of a value of PieceSize bytes: (PieceSize - 1) x
// Count + 1.
int32_t RepeatResultSize(int32_t PieceSize, int64_t Count);

class TExpressionVerifier {
 public:
  // Owner: the statement object (SQL) or the cursor (filter); not owned.
  explicit TExpressionVerifier(void* Owner) : FOwner(Owner) {}
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  void SetFieldCallback(void* ClientData, pVerifyFieldCallback* FieldCallback);

  // Verifies the whole tree from its root. Filters pass True and True.
  void VerifyExpression(TExpToken* Expression, bool TransformBooleans, bool AllowUnknownTypes);

  // ---- Type checks: ExpectedTypesError unless the node passes ----
  // A node passes when its data type is in ValidDataTypes and its subtype in
  // ValidSubTypes, or, with AllowUnknownTypes, when its data type is 0.
  void CheckTypes(TExpToken* ExpToken, const TDataTypeSet& ValidDataTypes,
                  const TSubTypeSet& ValidSubTypes, bool AllowUnknownTypes) const;
  void CheckStringTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckBlobTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckStringNumericDateTimeTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckBooleanTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckNumericTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckNumericDateTimeTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckIntegerTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void CheckDateTimeTypes(TExpToken* ExpToken, bool AllowUnknownTypes) const;

  void CheckUnaryTypes(TExpOperator Operator, TExpToken* LeftExpToken,
                       bool AllowUnknownTypes) const;
  // The left operand against the operator's left sets, then the right one
  // against the sets that the left operand's type selects.
  void CheckBinaryTypes(TExpOperator Operator, TExpToken* LeftExpToken, TExpToken* RightExpToken,
                        bool AllowUnknownTypes) const;
  // Whether RightExpToken may stand where LeftExpToken's type is expected
  // (function parameters, the branches of IF, CASE and the like, SQL).
  void CheckArgumentTypes(TExpToken* LeftExpToken, TExpToken* RightExpToken,
                          bool AllowUnknownTypes) const;
  // DestToken carries the target type; SourceToken the value cast.
  void CheckCastTypes(TExpToken* SourceToken, TExpToken* DestToken, bool AllowUnknownTypes) const;

  // Size and decimals of a type-name node (a CAST, or an SQL column
  // definition) from its data type and its length or precision (argument 1)
  // and scale (argument 2).
  void VerifyDataTypeToken(TExpToken* ExpToken) const;
  // When LeftToken is a date, time or timestamp and RightToken a string
  // constant, converts RightToken in place to LeftToken's type.
  void VerifyDateTimeLiteral(TExpToken* LeftToken, TExpToken* RightToken) const;

  void CheckFieldTokenType(TExpToken* ExpToken) const;
  void CheckConstantTokenType(TExpToken* ExpToken) const;
  void CheckFieldConstantTokenType(TExpToken* ExpToken) const;

  // ---- Result types ----
  // Data type of a binary operator's result; 0 when the pair has none.
  static uint8_t GetBinaryResultType(TExpOperator Operator, uint8_t LeftDataType,
                                     uint8_t RightDataType);
  static uint8_t GetBinaryResultSubType(TExpOperator Operator, const TExpToken& Left,
                                        const TExpToken& Right);

  // ---- Texts ----
  // "NULL, Date, Time, or Timestamp expression" and the like.
  static std::string DataTypesToText(const TDataTypeSet& DataTypes, const TSubTypeSet& SubTypes);
  // "column name or constant value" and the like.
  static std::string TokenTypesToText(TExpTokenTypeSet TokenTypes);

  // ---- Errors ----
  [[noreturn]] void ExpectedTypesError(const TExpToken* ExpToken,
                                       const TDataTypeSet& ExpectedDataTypes,
                                       const TSubTypeSet& ExpectedSubTypes) const;
  [[noreturn]] void ExpectedTokenTypesError(const TExpToken* ExpToken,
                                            TExpTokenTypeSet ExpectedTokenTypes) const;
  [[noreturn]] void ExpectedExpressionError(const TExpToken* ExpToken,
                                            std::string_view ExpectedExpression) const;
  [[noreturn]] void GeneralError(int32_t Line, int32_t Column, std::string_view ErrorMessage) const;
  // At the node written last in the text within ExpToken.
  [[noreturn]] void GeneralError(TExpToken* ExpToken, std::string_view ErrorMessage) const;

  // ---- Predicates ----
  static bool IsUpperLowerExpToken(const TExpToken* ExpToken);
  static bool IsUpperLowerFieldExpToken(const TExpToken* ExpToken);
  static bool IsTextSearchExpToken(const TExpToken* ExpToken);

  void* FOwner;
  uint16_t FErrorCode = 0;  // set by the owner (10051 for filters)
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;  // the tail of every message
  void* FFieldClientData = nullptr;
  pVerifyFieldCallback* FFieldCallback = nullptr;

 private:
  void VerifyExpToken(TExpToken* ExpToken, TExpToken* Parent, bool AllowUnknownTypes,
                      bool TransformBooleans);
  void VerifyUnary(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void VerifyBinary(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void VerifyExtBinary(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  // Returns whether the function's result is to be transformed into a
  // comparison with TRUE.
  bool VerifyFunction(TExpToken* ExpToken, bool AllowUnknownTypes);
  void VerifyCast(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void VerifyCustomFunction(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  void VerifyExtractArgument(TExpToken* ExpToken, bool AllowUnknownTypes) const;
  // The result rule of IF, IFNULL, NULLIF, COALESCE and CASE over
  // Arguments, stored in Result.
  void VerifyResultArguments(std::string_view Name, std::span<TExpToken* const> Arguments,
                             TExpToken* Result) const;
  void TransformBoolean(TExpToken* ExpToken, bool TransformBooleans) const;
  void CheckTokenTypes(TExpToken* ExpToken, TExpTokenTypeSet Valid) const;
};

}  // namespace kolvex
