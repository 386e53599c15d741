// Where each WHERE condition of a prepared block acts at one execution: as
// a filter on its table's cursor (answered through the indexes before any
// row is read), or on the candidate rows (the temporary scan expression);
// and the order in which the joined tables are read.
//
// A canned result places conditions in two passes: pass 1 sets the
// conditions the indexes serve, so that the record counts that choose the
// driver (OptimizeJoinOrder) already reflect them; pass 0, after the join
// order is fixed, decides for the rest. A live result runs pass 0 only and
// filters by every condition.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// A parameter's type is known only when the statement runs: with
// parameters, the WHERE condition, the scan expression and the join
// conditions are verified again, unless this block verified them at an
// earlier run with parameters of the same types (numbers, dates and times
// alone: a string's or a BLOB's verification may hang on its value) and
// has no sub-query.
void VerifyConditionsWithParameters(TDataQuery& Query);
// Drops what the last execution set up: join filters, the source cursors'
// filters (but the WHERE filters a simple function result keeps, see
// kept_where_filters.h, and those a canned SELECT keeps, below), the
// temporary scan expression and the cost total.
//
// A canned SELECT keeps the filter that its first pass set for a condition
// building the same filter tree at every execution (no `?`, no function),
// with the filter's cost, while its table stays in the state the filter's
// bitmap was built at: the stamps and rewinds of TTableState move with any
// change of the table by this process or another and with a rollback, so
// that a kept filter never answers for another state. The state is proven
// current without a lock while the shared change count stays in step.
void ResetForExecution(TDataQuery& Query);
void ApplyWhereConditions(TDataQuery& Query, int Pass);
// Moves the smallest eligible table first when that keeps the joins as
// well served by indexes as before (not with NOJOINOPTIMIZE, nor when some
// table has scan conditions of its own). A join tree's rating is kept by
// its shape for the next executions while its tables' states stay; so is a
// tree the trials left as they found it, with its tables' record counts,
// which an execution finding the same tree and counts keeps without
// trials.
void OptimizeJoinOrder(TDataQuery& Query);
// After the join order is fixed, for a SELECT of inner and cartesian joins
// alone: each part of the scan expression (its terms under AND) that reads
// only columns, constants and operators is tested on the records of the
// last table it reads in reading order as well (TSourceTable's early scan
// conditions), so that a combination it fails is dropped before the tables
// read after that one multiply it. Only when every other table it reads
// leads to that one through the joins: the rows a table passes then hang
// on its source's rows alone, as the joins' reading expects (a combination
// found for a source row is found again for it whatever its other targets
// read). The scan expression still tests every candidate row: a part met
// early holds there alike.
void PlaceEarlyScanConditions(TDataQuery& Query);
// The scan expression and the temporary scan expression on the current
// candidate row: true when both hold (or there are none).
bool PassesScanExpressions(const TDataQuery& Query);
// Condition (the WHERE condition or a part of it) on the current candidate
// row, evaluated as a scan expression is: true when it holds (or there is
// none).
bool PassesCondition(const TDataQuery& Query, TExpToken* Condition);
// A scan expression that reads no column and is false: no row can pass.
bool ScanExpressionsExcludeEveryRow(const TDataQuery& Query);

// Plan sections written as the candidate rows start: the scan expression
// and, for a joined block, how the joins run.
void WriteScanAndJoinPlan(TDataQuery& Query);

}  // namespace kolvex
