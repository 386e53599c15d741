// Running a prepared SELECT block over one table. A live result is the
// master table's cursor with the WHERE condition as its filter. A canned
// result table is emptied and filled anew on every run by one of the
// generators: plain rows (TOP kept in the result's order), one row of
// aggregates (COUNT(*) and indexed MIN or MAX answered without a scan: from
// the WHERE filter's count and the indexes' ends, MIN and MAX alone first
// from a few records read at their index's end; the WHERE filters kept
// from the last execution where they still hold, kept_where_filters.h),
// grouped rows folded on the GroupBy index then finished (running sums,
// averages, deviations, aggregate expressions, HAVING), distinct rows by
// record hash, or SELECT @@IDENTITY's one row.
//
// Progress goes to the statement's abort-progress callback every
// ProgressPercent percent of the master's records; an abort ends the run,
// and ExecuteSelect answers false.
//
// Not run yet (KOLVEX_SQLEXEC): IN (SELECT ...) sub-queries, UNION,
// INTERSECT and EXCEPT.
#pragma once

#include <string>

#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

class TDataCursor;

// Runs Query and hands back its result cursor, positioned before its first
// row; FRowsAffected is the result's record count.
bool ExecuteSelect(TDataQuery& Query, TDataCursor*& ResultSet);

// Copies the executed result, its rows in its order and its indexes, into a
// new table NewTableName of the database NewDataDirectoryName (empty: the
// statement's; "Memory": the in-memory one; else a path), reporting progress
// to the statement's progress callback. KOLVEX_SQLEXEC when Query holds no
// result.
void SaveResultToTable(TDataQuery& Query, const std::string& NewDataDirectoryName,
                       const std::string& NewTableName);

}  // namespace kolvex
