// UNION, INTERSECT and EXCEPT: the operands of a SELECT run before its own
// rows (each a block of its own, live where it can be), then fold into the
// first block's result table strictly from left to right: A UNION B EXCEPT
// C is (A UNION B) EXCEPT C. The rows end in the result's own order (its
// primary index); TOP is the caller's, after the merge.
//
// Rows compare through the record hash: the digest of their visible,
// non-BLOB columns over canonical images (a NULL's image and the bytes
// after a text's terminator zeroed, a float's -0 stored as 0), so that
// hidden columns and stale bytes never keep equal rows apart. While an
// operand other than UNION ALL merges, a temporary index "Merge" on the
// hash serves the look-ups: unique for UNION, INTERSECT and EXCEPT (the
// left side is made distinct as it is built), non-unique for their ALL
// forms. INTERSECT marks each left row an operand row matches in the
// result's hidden BOOLEAN mark column (one left row per operand row for
// INTERSECT ALL), then deletes the unmarked rows; EXCEPT deletes one left
// row per matching operand row (EXCEPT: the one distinct row).
//
// BLOB columns, allowed with the ALL forms only, take no part in the
// comparison of INTERSECT ALL and EXCEPT ALL.
//
// Errors: KOLVEX_SQLEXEC "Internal error: type mismatch between columns in
// UNION, INTERSECT, or EXCEPT operation" when an operand's value does not
// convert to the first block's column type; the Merge index is dropped on
// the way out however the merge ends.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// Runs every operand of Query, each framed by its plan sections; false
// when one was aborted.
bool ExecuteMergeOperands(TDataQuery& Query);

// Folds the executed operands into Query's generated result table; nothing
// without operands.
void MergeResults(TDataQuery& Query);

}  // namespace kolvex
