// The evaluator: computes the value of a verified expression tree for one
// record, in place. Each node's own value buffer receives its result, so one
// tree is evaluated row after row without new nodes; fixed-size values
// allocate nothing.
//
// The tree must have passed the verifier: each node's data type, subtype,
// size and decimals are fixed, and the values written here are of exactly
// those types, whichever argument a value comes from: an operator reads its
// operand in the operand's type (a debug check holds every node to its type;
// an aggregate's node alone carries the row's value in its argument's type,
// for the statement to fold). Before a node is evaluated its FInvalidValue is
// cleared, and its FIsNull too unless it is a constant, a tuple or an untyped
// node, which keep their values.
//
// Null rules: a NULL operand reads as 0, false or the empty text; the empty
// text and NULL are one value for strings, so a string function whose result
// is empty is NULL. AND and OR evaluate their right operand only when the
// left does not decide (NULL AND x is false without x).
//
// Errors: a column node without a field callback raises KOLVEX_SQLPARSE
// "Internal error: Column "<name>" specified illegally"; arithmetic without a
// representable result raises the domain error (domain_error.h) or the
// operators' overflow error. A failed evaluation leaves the tree's values
// partly updated; the next evaluation overwrites them.
//
// Threading: no state between calls; a tree is evaluated by one thread at a
// time.
#pragma once

#include <cstdint>

#include "engine/expr/token/exp_token.h"

namespace kolvex {

// Fills a column node's FValue and FIsNull from RecordBuffer, and for strings
// and BLOBs its FDataSize; the result is ignored.
using pEvaluateFieldCallback = bool(void* ClientData, const uint8_t* RecordBuffer,
                                    TExpToken* FieldToken);

struct TEvaluationServices;

// Evaluates the tree rooted at ExpToken for the record image RecordBuffer
// (null when the tree reads no column); the value is in the root's FValue
// and FIsNull. LocaleID orders and cases strings (LIKE, UPPER, comparisons).
// Services answer for the statement objects the tree links to (none for a
// filter).
void EvaluateExpToken(TExpToken* ExpToken, const uint8_t* RecordBuffer, void* ClientData,
                      int32_t LocaleID, pEvaluateFieldCallback* FieldCallback,
                      const TEvaluationServices* Services = nullptr);

// A custom function node: its arguments described to the engine's
// custom-function hook as a record with field definitions. No result, or an
// exception from the hook, makes the node NULL.
void EvaluateCustomFunction(TExpToken* ExpToken, const uint8_t* RecordBuffer, void* ClientData,
                            int32_t LocaleID, pEvaluateFieldCallback* FieldCallback,
                            const TEvaluationServices* Services = nullptr);

// Stores Source's value in Target converted to Target's type (CAST and every
// result choice: IF, IFNULL, COALESCE, NULLIF, CASE). A value that does not
// convert makes Target NULL. A Boolean target is 0 or 1.
void AssignConvertedValue(TExpToken& Target, const TExpToken& Source);

// The EXTRACT part named by Target's operator of the Date, Time or Timestamp
// Source, as Target's 32-bit value; NULL for a NULL source.
void EvaluateExtract(const TExpToken& Source, TExpToken& Target);

// SmallInt, Word and Integer as a 32-bit integer, LargeInt by its low 32
// bits; 0 for other types.
int32_t ValueAsInteger(uint8_t DataType, const uint8_t* Buffer);
// SmallInt, Integer, Word, LargeInt and Float as an extended float, BCD as
// its value (Currency / 10,000); 0 for other types.
long double ValueAsFloat(uint8_t DataType, const uint8_t* Buffer);

}  // namespace kolvex
