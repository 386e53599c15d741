/*
 * Computes an expression tree bottom-up for one record, writing results into the nodes' own
 * buffers. EvaluateExpToken resets a node's flags and dispatches on its type; the case routines
 * evaluate operands through the context, then hand the values to the shared operator routines.
 * Predicates return a plain bool, so their negated forms just invert it, and one place stores the
 * result. AssignConvertedValue, EvaluateExtract and the ValueAs functions work on values that have
 * already been evaluated and do not descend into the tree.
 */
#include "engine/expr/eval/expression_evaluator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/expr/eval/date_time_functions.h"
#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/eval/evaluation_values.h"
#include "engine/expr/eval/function_evaluation.h"
#include "engine/expr/eval/like_pattern.h"
#include "engine/core/table_file/value_conversion.h"
#include "engine/expr/eval/value_operators.h"
#include "engine/expr/token/exp_token_conditions.h"

namespace kolvex {

namespace {

// Bytes of the work buffer a conversion gets at least: any value but a BLOB
// and any text it converts to fit.
constexpr std::size_t kConversionBufferSize = 513;

[[noreturn]] void RaiseColumnWithoutCallback(const TExpToken& Token) {
  TErrorContext Context;
  Context.Message = "Internal error: Column \"" + Token.FFieldName + "\" specified illegally";
  Context.Line = Token.FLine;
  Context.Column = Token.FColumn;
  RaiseEngineError(KOLVEX_SQLPARSE, Context);
}

// Leaves FIsNull alone; EvaluateExpToken has already cleared it for predicate nodes.
void SetBooleanValue(TExpToken& Token, bool Value) {
  WriteImage<uint16_t>(Token.Value(), NormalizeBooleanWord(Value ? 1 : 0));
}

// AND and OR: the right operand only when the left does not decide.
void EvaluateAndOr(TExpToken& Token, const TEvaluationContext& Context) {
  TExpToken& Left = *Token.FLeftExpToken;
  Context.Evaluate(&Left);
  // A NULL left operand counts as 0, so it decides an AND but leaves an OR to its right operand.
  const uint16_t LeftWord = Left.FIsNull ? 0 : ReadImage<uint16_t>(Left.Value());
  // True when the left side settles the result: AND with 0 (true == true) or OR with a nonzero
  // word (false == false). The left word is then the answer.
  if ((Token.FTokenOperator == eoAND) == (LeftWord == 0)) {
    WriteImage<uint16_t>(Token.Value(), NormalizeBooleanWord(LeftWord));
    return;
  }
  Context.Evaluate(Token.FRightExpToken);
  EvaluateBinaryOperator(Token.FTokenOperator, Left, *Token.FRightExpToken, Context.LocaleID,
                         Token);
}

void EvaluateBinary(TExpToken& Token, const TEvaluationContext& Context) {
  KOLVEX_DEBUG_CHECK(Token.FLeftExpToken != nullptr && Token.FRightExpToken != nullptr);
  if (Token.FTokenOperator == eoAND || Token.FTokenOperator == eoOR) {
    EvaluateAndOr(Token, Context);
    return;
  }
  TExpToken& Left = *Token.FLeftExpToken;
  TExpToken& Right = *Token.FRightExpToken;
  Context.Evaluate(&Left);
  Context.Evaluate(&Right);
  if (Token.FTokenOperator == eoADD && IsStringOrBlobType(Left.FDataType) &&
      IsStringOrBlobType(Right.FDataType)) {
    // The operands' sizes can change from row to row, so the result is resized after they are
    // evaluated and before the operator writes into it.
    Token.SetDataSize(ConcatenationResultSize(Token.FDataType, Left.DataSize(), Right.DataSize()));
    Token.FDataDecimals = 0;
  }
  EvaluateBinaryOperator(Token.FTokenOperator, Left, Right, Context.LocaleID, Token);
}

void EvaluateCompare(TExpToken& Token, const TEvaluationContext& Context) {
  KOLVEX_DEBUG_CHECK(Token.FLeftExpToken != nullptr && Token.FRightExpToken != nullptr);
  TExpToken& Left = *Token.FLeftExpToken;
  TExpToken& Right = *Token.FRightExpToken;
  Context.Evaluate(&Left);
  Context.Evaluate(&Right);
  // The left operand's type alone picks the comparison. Mind the argument order: the string
  // routine takes the result first and then Right before Left, unlike EvaluateBinaryOperator.
  if (IsStringOrBlobType(Left.FDataType))
    EvaluateStringCompare(Token.FTokenOperator, Token.FPartialLength, Token.FCaseInsensitive,
                          Context.LocaleID, Token, Right, Left);
  else
    EvaluateBinaryOperator(Token.FTokenOperator, Left, Right, Context.LocaleID, Token);
}

// Returns false for a NULL or empty value or pattern, and NOT LIKE inverts that, so NULL NOT LIKE
// 'a%' comes out true.
bool EvaluateLike(TExpToken& Token, const TEvaluationContext& Context) {
  // The value and the pattern; the escape is optional.
  KOLVEX_DEBUG_CHECK(Token.GetArgumentExpToken(0) != nullptr &&
                     Token.GetArgumentExpToken(1) != nullptr);
  TExpToken& Value = *Token.GetArgumentExpToken(0);
  TExpToken& Pattern = *Token.GetArgumentExpToken(1);
  Context.Evaluate(&Value);
  Context.Evaluate(&Pattern);
  // The escape is a constant, never evaluated.
  const TExpToken* EscapeToken = Token.GetArgumentExpToken(2);
  // A missing escape and a NULL or empty one all end up as '\0', because TextPointer reads NULL as
  // "".
  const char Escape = EscapeToken != nullptr ? TextPointer(*EscapeToken)[0] : '\0';
  // The empty text is NULL too, and the matcher is never asked about it.
  if (TextValue(Value).empty() || TextValue(Pattern).empty()) return false;
  return MatchLikePattern(Context.LocaleID, TextPointer(Value), TextPointer(Pattern), Escape);
}

// Evaluates the list items in order and stops at the first match, so later items keep the values
// of an earlier evaluation. A list without items gives false.
bool EvaluateIn(TExpToken& Token, const TEvaluationContext& Context) {
  TExpToken& Value = *Token.GetArgumentExpToken(0);
  Context.Evaluate(&Value);
  for (std::size_t i = 1; i < Token.ArgumentCount(); ++i) {
    TExpToken& Item = *Token.GetArgumentExpToken(i);
    Context.Evaluate(&Item);
    // The node's own value serves as scratch space for the comparison; SetBooleanValue overwrites
    // it with the final result.
    EvaluateBinaryOperator(eoEQ, Value, Item, Context.LocaleID, Token);
    if (ReadImage<uint16_t>(Token.Value()) != 0) return true;
  }
  return false;
}

// The left value is not evaluated here: the hook receives the whole condition and counts matching
// records. Without a sub-query object or a hook the answer is false, which makes NOT IN true.
bool EvaluateSubIn(TExpToken& Token, const TEvaluationServices* Services) {
  const TExpToken* SubSelect = Token.GetArgumentExpToken(1);
  const auto Count = Services != nullptr ? Services->SubSelectRecordCount : nullptr;
  if (SubSelect == nullptr || SubSelect->FSourceObject == nullptr || Count == nullptr) return false;
  return Count(SubSelect->FSourceObject, Token) > 0;
}

// Both bounds are inclusive and are not swapped when reversed: 5 BETWEEN 10 AND 1 fails at 5 >=
// 10. All three operands are evaluated before the first comparison, and the node's value holds the
// intermediate results.
bool EvaluateBetween(TExpToken& Token, const TEvaluationContext& Context) {
  KOLVEX_DEBUG_CHECK(Token.ArgumentCount() == 3);
  TExpToken& Value = *Token.GetArgumentExpToken(0);
  TExpToken& Low = *Token.GetArgumentExpToken(1);
  TExpToken& High = *Token.GetArgumentExpToken(2);
  Context.Evaluate(&Value);
  Context.Evaluate(&Low);
  Context.Evaluate(&High);
  EvaluateBinaryOperator(eoGE, Value, Low, Context.LocaleID, Token);
  if (ReadImage<uint16_t>(Token.Value()) == 0) return false;
  EvaluateBinaryOperator(eoLE, Value, High, Context.LocaleID, Token);
  return ReadImage<uint16_t>(Token.Value()) != 0;
}

void EvaluateExtendedPredicate(TExpToken& Token, const TEvaluationContext& Context) {
  bool Result;
  switch (Token.FTokenOperator) {
    case eoLIKE:
      Result = EvaluateLike(Token, Context);
      break;
    case eoNOTLIKE:
      Result = !EvaluateLike(Token, Context);
      break;
    case eoIN:
      Result = EvaluateIn(Token, Context);
      break;
    case eoNOTIN:
      Result = !EvaluateIn(Token, Context);
      break;
    case eoSUBIN:
      Result = EvaluateSubIn(Token, Context.Services);
      break;
    case eoNOTSUBIN:
      Result = !EvaluateSubIn(Token, Context.Services);
      break;
    case eoBETWEEN:
      Result = EvaluateBetween(Token, Context);
      break;
    case eoNOTBETWEEN:
      Result = !EvaluateBetween(Token, Context);
      break;
    // Returns before SetBooleanValue, since Result has no value for an operator not listed above.
    default:
      return;
  }
  SetBooleanValue(Token, Result);
}

}  // namespace

void EvaluateExpToken(TExpToken* ExpToken, const uint8_t* RecordBuffer, void* ClientData,
                      int32_t LocaleID, pEvaluateFieldCallback* FieldCallback,
                      const TEvaluationServices* Services) {
  TExpToken& Token = *ExpToken;
  const TEvaluationContext Context{RecordBuffer, ClientData, LocaleID, FieldCallback, Services};
  Token.FInvalidValue = false;
  // Nodes are reused from row to row, so a NULL left by the previous record has to be cleared
  // here. For constants, untyped NULLs and tuples the flag is part of the value, and they return
  // untouched.
  switch (Token.FTokenType) {
    case etNULL:
    case etCONST:
    case etTUPLE:
      return;
    default:
      Token.FIsNull = false;
  }
  // Remembered before dispatch, because a function or field callback gets the node itself and
  // could change its type; the check at the end compares the two.
  const uint8_t VerifiedType = Token.FDataType;
  switch (Token.FTokenType) {
    case etUNARY:
      KOLVEX_DEBUG_CHECK(Token.FLeftExpToken != nullptr);
      Context.Evaluate(Token.FLeftExpToken);
      EvaluateUnaryOperator(Token.FTokenOperator, *Token.FLeftExpToken, Token);
      break;
    case etBINARY:
      EvaluateBinary(Token, Context);
      break;
    case etCOMPARE:
      EvaluateCompare(Token, Context);
      break;
    case etFIELD:
      // Raised when evaluation reaches the column, so one in the skipped right operand of an AND
      // or OR does not raise.
      if (FieldCallback == nullptr) RaiseColumnWithoutCallback(Token);
      FieldCallback(ClientData, RecordBuffer, &Token);
      break;
    case etEXTBINARY:
      EvaluateExtendedPredicate(Token, Context);
      break;
    case etFUNC:
      EvaluateFunction(Token, Context);
      break;
    default:
      break;
  }
  // The operators above read a node's value in the type it was verified
  // with; only an aggregate's node carries the row's value, for the statement.
  KOLVEX_DEBUG_CHECK(Token.FDataType == VerifiedType ||
                     (Token.FTokenType == etFUNC && IsAggregateOperator(Token.FTokenOperator)));
}

// Takes one of three routes: a NULL source, a conversion between two non-BLOB types, or a byte
// copy when either side is a BLOB. Source must already be evaluated. Target keeps its type, and
// its size changes just in the NULL and byte copy routes for BLOBs.
void AssignConvertedValue(TExpToken& Target, const TExpToken& Source) {
  const bool TargetIsBlob = Target.FDataType == kDataTypeBlob;
  if (Source.FIsNull) {
    // A NULL BLOB shrinks to one byte, which SetNullValue then zeroes, so it also reads as an
    // empty terminated text.
    if (TargetIsBlob) Target.SetDataSize(1);
    SetNullValue(Target);
  } else if (!TargetIsBlob && Source.FDataType != kDataTypeBlob) {
    // The work buffer holds the source image and the target image; values
    // longer than the usual buffer (long concatenations) get their own.
    const std::size_t WorkSize =
        std::max({kConversionBufferSize, static_cast<std::size_t>(std::max(Source.DataSize(), 0)),
                  static_cast<std::size_t>(std::max(Target.DataSize(), 0))});
    std::array<uint8_t, kConversionBufferSize> Small{};
    std::vector<uint8_t> Large;
    std::span<uint8_t> Work(Small);
    if (WorkSize > Small.size()) {
      Large.resize(WorkSize);
      Work = Large;
    }
    // Converting a copy leaves Source unchanged, which matters because it is a node of the tree in
    // its own right.
    std::memcpy(Work.data(), Source.Value(),
                static_cast<std::size_t>(std::max(Source.DataSize(), 0)));
    Target.FIsNull = false;
    if (ConvertFieldValue(Source.FDataType, Source.DataSize(), Source.FDataDecimals,
                          Target.FDataType, Target.DataSize(), Target.FDataDecimals, Work)) {
      std::memcpy(Target.Value(), Work.data(),
                  static_cast<std::size_t>(std::max(Target.DataSize(), 0)));
      // The size of a string includes its terminator, so text that fills the target loses its last
      // byte to the zero.
      if (Target.FDataType == kDataTypeString && Target.DataSize() > 0)
        Target.Value()[Target.DataSize() - 1] = 0;
    } else {
      SetNullValue(Target);
    }
  } else if (Target.FDataType == kDataTypeString) {
    // The source is a BLOB here, and its bytes are cut to the target: 20 bytes into a size of 11
    // copy 11, and the last becomes the terminator, leaving 10.
    Target.FIsNull = false;
    std::memcpy(
        Target.Value(), Source.Value(),
        static_cast<std::size_t>(std::max(std::min(Source.DataSize(), Target.DataSize()), 0)));
    if (Target.DataSize() > 0) Target.Value()[Target.DataSize() - 1] = 0;
  } else {
    // A BLOB target takes the source's bytes whole; a Memo stays terminated.
    const bool AddTerminator = Target.FSubType == kSubTypeMemo && Source.FSubType != kSubTypeMemo;
    const int32_t SourceSize = std::max(Source.DataSize(), 0);
    Target.FIsNull = false;
    // The size is set before the copy so that the value can hold the bytes. A 5-byte source that
    // is not a Memo gives a Memo of 6, the extra byte being its terminator; a Memo source keeps
    // its size.
    Target.SetDataSize(SourceSize + (AddTerminator ? 1 : 0));
    std::memcpy(Target.Value(), Source.Value(), static_cast<std::size_t>(SourceSize));
    if (Target.FSubType == kSubTypeMemo && Target.DataSize() > 0)
      Target.Value()[Target.DataSize() - 1] = 0;
  }
  // Runs after whichever route was taken, so a Boolean copied from another word value still ends
  // up as 0 or 1.
  if (Target.FDataType == kDataTypeBoolean)
    WriteImage<uint16_t>(Target.Value(), NormalizeBooleanWord(ReadImage<uint16_t>(Target.Value())));
}

void EvaluateExtract(const TExpToken& Source, TExpToken& Target) {
  // Tested first because ExtractDateTimePart sees just the bytes and could not tell a NULL from a
  // stored zero.
  if (Source.FIsNull) {
    SetNullValue(Target);
    return;
  }
  WriteImage<int32_t>(Target.Value(),
                      ExtractDateTimePart(Target.FTokenOperator, Source.FDataType, Source.Value()));
}

// The cast drops the high half of a LargeInt: 4,294,967,301 (2^32 + 5) gives 5. For a type that is
// not an integer Buffer is not read.
int32_t ValueAsInteger(uint8_t DataType, const uint8_t* Buffer) {
  return IsIntegerType(DataType) ? static_cast<int32_t>(ReadIntegerImage(DataType, Buffer)) : 0;
}

// The type is tested before Buffer is touched, so a non-numeric value gives 0 without being read.
long double ValueAsFloat(uint8_t DataType, const uint8_t* Buffer) {
  return IsNumericType(DataType) ? ReadFloatImage(DataType, Buffer) : 0;
}

}  // namespace kolvex
