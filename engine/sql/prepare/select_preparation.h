// Preparation of a parsed SELECT block: its source tables opened, the
// select list built (result_fields.h), the shape of the result decided
// (single aggregate row, grouped, distinct, ordered through an index of the
// master table), and then either a live result, the master table's own
// cursor seen through the WHERE condition and a field map, or a canned
// result table for execution to fill. Everything rejected is rejected here,
// before a row is read.
//
// Errors: KOLVEX_SQLPARSE from the statement's verifier at the offending
// item; the table errors of opening the source tables and the result table
// pass unchanged. Queries over more than one table raise KOLVEX_SQLEXEC:
// their joins are not built yet.
#pragma once

#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

void PrepareSelect(TDataQuery& Query);

// The block is an IN (SELECT ...) or an operand of a set operation: its
// result feeds its parent's, in no order of its own (physical order).
bool FeedsParent(const TDataQuery& Query);

// Opens every source table, each numbered by its place in the list and
// live as the block wants its result; the first table's locale becomes the
// block's unless the statement gave LOCALE.
void OpenSourceTables(TDataQuery& Query);
// A zeroed current record buffer in each source table.
void InitializeRecordBuffers(TDataQuery& Query);
// Opens the tables named by LASTAUTOINC() and IDENT_CURRENT(), read-only.
void OpenExtraTables(TDataQuery& Query);
// Verifies a condition (WHERE, HAVING) of the block as a Boolean, its
// columns resolved by Resolve; columns of unknown type are allowed.
void VerifyCondition(TDataQuery& Query, TExpToken* Condition, pVerifyFieldCallback* Resolve);

}  // namespace kolvex
