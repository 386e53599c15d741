// IN (SELECT ...): the sub-query blocks of a statement run once per
// execution, before any outer row is read, and each IN condition is
// answered per outer row from the sub-query's result cursor.
//
// The answer is a filter "column = value" on that cursor: the sub-query's
// column, and the outer expression folded to a constant of the column's
// type that remembers the expression. The first outer row adds the filter
// (and writes its plan section); every later one only resets the constant,
// so the filter keeps its index ranges and costs one reset per outer row,
// not a scan. IN holds when the filtered result has a record, NOT IN when
// it has none. A sub-query reads only its own tables: it is uncorrelated.
//
// The filter lives on the sub-query's result cursor until the sub-query is
// run again; its handle is the block's FSubSelectFilterHandle.
//
// Errors: those of running the sub-query and of building its filter, as
// they come.
#pragma once

#include <cstdint>

#include "engine/expr/eval/evaluation_services.h"
#include "engine/expr/token/exp_token.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

// Runs Child, a block that feeds Query's result (an IN sub-query or a
// set-operation operand), framed by its plan header and footer, its
// execution time and rows kept; false when it was aborted.
bool ExecuteChildSelect(TDataQuery& Child);

// Runs every IN (SELECT ...) sub-query of Query (not the source of INSERT
// ... SELECT), dropping the filter the last execution left on it first;
// false when one was aborted.
bool ExecuteSubQueries(TDataQuery& Query);

// The IN filter of SubQuery for the current outer row: added on the first
// call, reset on the later ones. The filtered result's record count.
int64_t SubSelectRecordCount(TDataQuery& SubQuery, TExpToken& Condition);

// The services with which a block's conditions are evaluated on its
// candidate rows: the source tables' cursors, and IN (SELECT ...)
// answered through SubSelectRecordCount.
const TEvaluationServices& CandidateRowServices();

}  // namespace kolvex
