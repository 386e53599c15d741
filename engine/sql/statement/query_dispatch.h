// Preparation and execution of a parsed query block by its kind: child
// blocks first (sub-queries in order, then set-operation operands), then the
// block itself.
//
// A kind that no statement text produces (BACKUP, RESTORE) raises
// KOLVEX_SQLEXEC ("... statements cannot be run"), so that no caller takes
// such a block for run.
#pragma once

#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

class TDataCursor;

void PrepareQuery(TDataQuery& Query);

// Runs a prepared block and measures its FExecutionTime; ResultSet is the
// result cursor of a SELECT, nullptr for every other kind. False when the
// abort-progress callback stopped the run.
bool ExecuteQuery(TDataQuery& Query, TDataCursor*& ResultSet);

}  // namespace kolvex
