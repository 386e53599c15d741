// Running a prepared INSERT, UPDATE or DELETE block over one target table
// (the block's master table), through the target's own cursor.
//
// INSERT ... VALUES appends one record, in no transaction of its own.
// INSERT ... SELECT appends one record per row of its source query's
// result; UPDATE and DELETE change the target's rows that pass the WHERE
// condition. These three run in the statement's transaction
// (statement_transaction.h): committed in batches, rolled back to the last
// batch when the abort-progress callback aborts or an error passes.
// FRowsAffected counts the rows inserted, updated or deleted.
//
// Progress: INSERT ... SELECT reports the share of the source's rows read,
// UPDATE and DELETE that of the target's candidate rows, every
// ProgressPercent percent, then 100 percent at the end.
//
// Errors: KOLVEX_SQLEXEC for values that do not convert to their columns
// (target_values.h); the cursor's errors (key violations, validity checks,
// locks, a record changed by another user) pass unchanged and end the
// statement as above. Not run yet (KOLVEX_SQLEXEC): IN (SELECT ...)
// sub-queries of UPDATE and DELETE.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// Runs Query, of kind kQueryInsert, kQueryUpdate or kQueryDelete; false
// when the abort-progress callback aborted it.
bool ExecuteDataChange(TDataQuery& Query);

}  // namespace kolvex
