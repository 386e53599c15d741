// The filter tree of a condition: a copy of a verified tree in the form that
// evaluates fast record after record and that the optimiser matches against
// indexes.
//
// - Every sub-tree that reads no column is evaluated once, when the tree is
//   built, and replaced by a constant; an operand compared with a column
//   takes the column's type (a number beyond the type's range is clamped and
//   marked FInvalidValue). CURRENT_DATE, RAND and the like therefore keep the
//   value they had when the filter was built.
// - A value the column's type holds only approximately (clamped, cut to a
//   whole number or to a whole day) leaves the comparison true for the same
//   records: its operator moves to the other side of the converted constant
//   (Qty < 70000 on a SmallInt becomes Qty <= 32767), = becomes TRUE <> TRUE
//   and <> TRUE = TRUE; IN drops such items, and a bound of BETWEEN keeps
//   its own type.
// - = and <> against a text ending in a run of "*" compare only the text
//   before the run (FPartialLength); a text of "*" only makes the comparison
//   TRUE = TRUE (<>: TRUE <> TRUE), so it holds for every record or none.
//   The filter's NoPartialMatch option compares such texts whole; its
//   CaseInsensitive option compares every text of = and <> without regard to
//   case. Such comparisons become etCOMPARE nodes.
// - LIKE and NOT LIKE with a pattern that is a literal prefix followed by
//   one "%" (no "_") become = and <> on that prefix, escapes resolved. A
//   prefix followed by two or more "%" stays LIKE: the matcher then wants a
//   character after the prefix ('a' LIKE 'a%%' is false).
// - Comparisons, LIKE, IN and BETWEEN of UPPER (or LOWER) of a column with
//   UPPER (or LOWER) of values are marked FCaseInsensitive for the optimiser.
//
// Ownership: the source tree is only read and stays its caller's. The result
// is a tree of new nodes, owned by the holder returned; every parent link
// (FUpperExpToken) of the new tree points inside it. Links that are never
// owned (data source, source object, parameter expression) are kept.
//
// Errors: an evaluation error while folding (a value arithmetic cannot give)
// propagates as the engine error it is, and nothing of the new tree is left.
//
// Threading: no state between calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// The filter tree of the verified condition ExpToken; empty when ExpToken is
// null or holds a node that is not an expression of the language (a tuple,
// an untyped node, an already rewritten comparison). ClientData,
// FieldCallback and LocaleID go to the evaluator for folding, which reads no
// column.
TExpTokenHolder BuildFilterExpTokenTree(const TExpToken* ExpToken, void* ClientData,
                                        pEvaluateFieldCallback* FieldCallback, bool NoPartialMatch,
                                        bool CaseInsensitive, int32_t LocaleID);

// A new constant holding the value of ValueToken (evaluated on a copy, so
// ValueToken's tree keeps its values) in TypeToken's type: a String value,
// a value already of that type, and any value when TypeToken has no type yet
// keep their own type; others are converted by CoerceConstantValue and take
// TypeToken's type, subtype, size and decimals, with FInvalidValue when the
// number was clamped (a pair without a conversion gives the zero value).
// The literal is the SQL text of ValueToken; a constant ValueToken passes on
// its parameter expression.
TExpTokenHolder FoldConstantExpToken(const TExpToken& TypeToken, const TExpToken& ValueToken,
                                     const uint8_t* RecordBuffer, int32_t LocaleID,
                                     pEvaluateFieldCallback* FieldCallback, void* ClientData);

// True when the unescaped Wildcard characters of Pattern form one run at its
// end: a literal prefix (possibly empty) followed by Wildcard at least once.
// Escape (0 for none) makes the character after it literal, a wildcard or
// an escape included, as the LIKE matcher reads it; a pattern whose last
// escape has nothing after it is not a prefix pattern.
bool IsPrefixPattern(std::string_view Pattern, char Wildcard, char Escape);

}  // namespace kolvex
