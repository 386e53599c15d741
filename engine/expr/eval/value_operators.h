// One operator applied to evaluated operand tokens, its value written into
// the result token: unary minus, plus and NOT; the six comparisons; AND and
// OR; addition (with string concatenation and date and time arithmetic),
// subtraction, multiplication, division and modulo; and the partial-length,
// case-insensitive string equality of rewritten filters and locates.
//
// The result token already carries the data type, size and decimals that the
// verifier chose for the operand types; these routines read FValue, FIsNull,
// FDataType, FDataSize and FDataDecimals of the operands and write only
// FValue and FIsNull of the result. Pairs the verifier does not admit leave
// the result unchanged.
//
// Rules:
// - A NULL operand reads as 0, false or the empty text.
// - Comparisons: = and <> treat NULL as a value (NULL = NULL is true, NULL =
//   1 false); <, >, <=, >= give false when exactly one side is NULL, and <=,
//   >= true when both are; but when the left operand is a String or BLOB the
//   ordering operators apply no null rule: NULL orders as the empty text.
// - Arithmetic: a NULL operand makes the result NULL, zero-filled over its
//   size; concatenation reads NULL as the empty text and is never NULL.
//   Integer results wrap (32 bits for Integer, 64 for LargeInt). Division and
//   modulo by zero give NULL. Dates count in days, times and timestamps in
//   milliseconds; a time is not reduced modulo a day.
// - BCD arithmetic runs on the Currency scale (value x 10,000, int64); each
//   result is rounded to the nearest Currency unit, halves to the even one,
//   and written with precision 32 and the scale of the BCD operand (the left
//   one when both are BCD). A Currency result outside int64 raises the engine
//   error KOLVEX_SQLEXEC "SQL execution error - Numeric overflow in decimal
//   arithmetic" and leaves the result unwritten.
// - A Boolean result is 0 or 1 on every exit.
// - Concatenation writes at most the result's FDataSize bytes, terminator
//   included: a text longer than the result is cut, never written past it.
//
// The result token is never the right operand of the same call.
//
// Threading: no state; a token is used by one thread at a time.
#pragma once

#include <cstdint>

#include "engine/expr/token/exp_token.h"

namespace kolvex {

// 0 stays 0, 1 stays 1, anything else gives 1.
uint16_t NormalizeBooleanWord(uint16_t W);
// -1, 0 or 1 by the sign of N.
int32_t NormalizeCompareResult(int64_t N);

// eoNOT, eoMINUS, eoPLUS.
void EvaluateUnaryOperator(TExpOperator Operator, const TExpToken& Operand, TExpToken& Result);

// eoEQ, eoNE, eoGT, eoLT, eoGE, eoLE, eoAND, eoOR, eoADD, eoSUB, eoMUL,
// eoDIV, eoMOD. LocaleID orders strings (0: unsigned bytes).
void EvaluateBinaryOperator(TExpOperator Operator, const TExpToken& Left, const TExpToken& Right,
                            int32_t LocaleID, TExpToken& Result);

// Whether Left Operator Right holds for two Float operands, neither NULL, as
// EvaluateBinaryOperator decides it: one of the six comparisons.
bool FloatComparisonHolds(TExpOperator Operator, double Left, double Right);

// eoEQ and eoNE of a String or BLOB left operand with the null rules of = and
// <>; PartialLength > 0 compares only that many leading characters of each
// side, CaseInsensitive ignores letter case. Other operators leave the result
// unchanged.
void EvaluateStringCompare(TExpOperator Operator, int32_t PartialLength, bool CaseInsensitive,
                           int32_t LocaleID, TExpToken& Result, const TExpToken& Right,
                           const TExpToken& Left);

// The size, terminator included, that the evaluator gives a concatenation of
// operands of LeftSize and RightSize bytes (each terminator included):
// LeftSize + RightSize - 1, computed without overflow, and at least either
// size (an untyped NULL operand has size 0) and 1. A String
// result is at most kMaxStringValueSize, the engine's longest string; a BLOB
// result at most the largest int32.
int32_t ConcatenationResultSize(uint8_t ResultType, int32_t LeftSize, int32_t RightSize);

}  // namespace kolvex
