// The verifier's rules as data: type groups, the operand rules and result
// types of the operators, argument and CAST compatibility, and the argument
// and result rules of every function. The routines of expression_verifier.cpp
// and function_rules.cpp only read these tables.
#pragma once

#include <cstdint>
#include <span>

#include "engine/core/base/data_types.h"
#include "engine/core/table_file/field_types.h"
#include "engine/expr/token/exp_token_types.h"

namespace kolvex::verifier_tables {

// A pair of sets a node's data type and subtype must both belong to.
struct TTypeSets {
  TDataTypeSet DataTypes;
  TSubTypeSet SubTypes;
};

// ---- Type groups ----
inline constexpr uint8_t S = kDataTypeString, D = kDataTypeDate, B = kDataTypeBlob,
                         BO = kDataTypeBoolean, SI = kDataTypeSmallInt, I = kDataTypeInteger,
                         F = kDataTypeFloat, BCD = kDataTypeBcd, BY = kDataTypeBytes,
                         T = kDataTypeTime, TS = kDataTypeTimestamp, W = kDataTypeWord,
                         VB = kDataTypeVarBytes, LI = kDataTypeLargeInt;

inline constexpr TDataTypeSet kIntegerTypes{SI, I, W, LI};
inline constexpr TDataTypeSet kNumericTypes{SI, I, F, BCD, W, LI};
inline constexpr TDataTypeSet kBooleanIntegerTypes{BO, SI, I, W, LI};
inline constexpr TDataTypeSet kBooleanNumericTypes{BO, SI, I, F, BCD, W, LI};
inline constexpr TDataTypeSet kDateTimeTypes{D, T, TS};
inline constexpr TDataTypeSet kDateTimestampTypes{D, TS};
inline constexpr TDataTypeSet kNumericDateTimeTypes{D, SI, I, F, BCD, T, TS, W, LI};
inline constexpr TDataTypeSet kStringNumericDateTimeTypes{S, D, SI, I, F, BCD, T, TS, W, LI};
inline constexpr TDataTypeSet kBytesTypes{BY, VB};
inline constexpr TDataTypeSet kStringBlobTypes{S, B};
// The fourteen data types with a behaviour of their own.
inline constexpr TDataTypeSet kAllTypes{S, D, B, BO, SI, I, F, BCD, BY, T, TS, W, VB, LI};
inline constexpr TDataTypeSet kAllButBooleanTypes{S, D, B, SI, I, F, BCD, BY, T, TS, W, VB, LI};

inline constexpr TSubTypeSet kNoSubType{kSubTypeNone};
inline constexpr TSubTypeSet kIntegerSubTypes{kSubTypeNone, kSubTypeAutoInc};
inline constexpr TSubTypeSet kNumericSubTypes{kSubTypeNone, kSubTypeMoney, kSubTypeAutoInc};
inline constexpr TSubTypeSet kStringSubTypes{kSubTypeNone, kSubTypeFixedChar, kSubTypeGuid};
inline constexpr TSubTypeSet kStringMemoSubTypes{kSubTypeNone, kSubTypeMemo, kSubTypeFixedChar,
                                                 kSubTypeGuid};
inline constexpr TSubTypeSet kAllSubTypes{kSubTypeNone,    kSubTypeMoney,   kSubTypeMemo,
                                          kSubTypeGraphic, kSubTypeAutoInc, kSubTypeFixedChar,
                                          kSubTypeGuid};
inline constexpr TSubTypeSet kAllButGraphicSubTypes{
    kSubTypeNone, kSubTypeMoney, kSubTypeMemo, kSubTypeAutoInc, kSubTypeFixedChar, kSubTypeGuid};
inline constexpr TSubTypeSet kNumericStringSubTypes{kSubTypeNone, kSubTypeMoney, kSubTypeAutoInc,
                                                    kSubTypeFixedChar, kSubTypeGuid};
inline constexpr TSubTypeSet kStringFixedSubTypes{kSubTypeNone, kSubTypeFixedChar};
inline constexpr TSubTypeSet kNumericFixedSubTypes{kSubTypeNone, kSubTypeMoney, kSubTypeAutoInc,
                                                   kSubTypeFixedChar};
inline constexpr TSubTypeSet kBlobSubTypes{kSubTypeNone, kSubTypeMemo, kSubTypeGraphic};
inline constexpr TSubTypeSet kMemoSubType{kSubTypeMemo};

// ---- Right-operand rules ----

// Which left operands a rule row applies to.
enum class TRightOperand : uint8_t { AnyRight, RightIsString, RightIsNotString };
enum class TLeftSubType : uint8_t { AnySubType, MemoOnly, NotMemo };

struct TOperandRule {
  TDataTypeSet LeftTypes;
  TLeftSubType LeftSubType;
  TRightOperand Right;
  bool Checked;      // False: the right operand is not checked
  TTypeSets Expect;  // what the right operand must be; empty: nothing passes
};

// The operand rules of one group of binary operators: the sets every left
// operand must pass, then the first row matching the left operand decides
// the right one (no row: not checked).
struct TBinaryOperandRules {
  std::span<const TExpOperator> Operators;
  TTypeSets Left;
  std::span<const TOperandRule> Rows;
};

std::span<const TBinaryOperandRules> BinaryOperandRules();
// Argument compatibility: every left must pass kAllTypes with kAllSubTypes.
std::span<const TOperandRule> ArgumentRules();

// ---- Binary result types ----
enum class TResultKind : uint8_t {
  FixedType,         // ResultType
  LeftType,          // the left operand's type
  NumericPromotion,  // FLOAT, else DECIMAL, else LARGEINT, else INTEGER
  DivideResult,      // DECIMAL with a DECIMAL and no FLOAT, else FLOAT
  ModuloResult,      // LARGEINT with a LARGEINT, else INTEGER
};

struct TBinaryResultRule {
  std::span<const TExpOperator> Operators;
  TDataTypeSet LeftTypes;  // empty: any type, known or not
  TDataTypeSet RightTypes;
  TResultKind Kind;
  uint8_t ResultType;
};

std::span<const TBinaryResultRule> BinaryResultRules();

// ---- CAST ----
struct TCastRule {
  TDataTypeSet Targets;
  bool Checked;  // False: any source; the evaluator's conversion decides
  TTypeSets Sources;
};

std::span<const TCastRule> CastRules();

// ---- Functions ----

// The check an argument passes.
enum class TArgumentCheck : uint8_t {
  None,
  String,
  Integer,
  Numeric,
  BooleanInteger,
  NumericDateTime,
  StringNumericDateTime,
  ExtractDateTime,  // a string constant is converted first
  Column,           // a string column
  Constant,         // a string constant
};

enum class TFunctionResult : uint8_t {
  Fixed,           // ResultType and ResultSubType with the type's default size, decimals 0
  LikeArgument,    // data type, subtype and size of argument Argument; a BLOB is a memo
  SameAsArgument,  // data type, subtype, size and decimals of argument 0
  Repeat,          // like argument 0, size from the constant count
  Concat,          // the + rule over arguments 0 and 1
  Modulo,          // INTEGER, LARGEINT with a LARGEINT
  Sum,             // the aggregate rule of SUM and AVG
  MinMax,          // argument 0 without AUTOINC; unknown gives FLOAT
};

struct TFunctionRule {
  std::span<const TExpOperator> Operators;
  std::span<const TArgumentCheck> Arguments;  // by argument index; missing ones are skipped
  TFunctionResult Result;
  uint8_t ResultType;     // for Fixed
  uint8_t ResultSubType;  // for Fixed
  uint8_t Argument;       // for LikeArgument
  bool TransformResult;   // the result is transformed into a comparison with TRUE
};

// The rule of Operator; nullptr for the operators with their own routine
// (CAST, the conditional forms and CASE's parts, custom functions) and for
// unknown ones.
const TFunctionRule* FindFunctionRule(TExpOperator Operator);

}  // namespace kolvex::verifier_tables
