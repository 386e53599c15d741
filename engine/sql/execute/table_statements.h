// Execution of the statements that work on a table or an index as a whole:
// CREATE, ALTER, EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE,
// DROP and RENAME TABLE, CREATE and DROP INDEX. Each calls one maintenance
// operation of the target's cursor (FResultTable, bound at preparation);
// this layer adds IF [NOT] EXISTS, the rows affected and the callbacks.
//
// Callbacks: the statement's progress, stepped-progress, log and data-lost
// callbacks reach the cursor through forwarders installed for the one
// operation, and only those the statement has. A data change that nobody
// was asked about is therefore the cursor's error (a unique index over
// colliding rows raises KOLVEX_KEYVIOL and adds nothing) rather than rows
// dropped without a word.
//
// Errors: every failure of the cursor or database (table exists, table in
// use, key violation, file errors) passes up unchanged; a cursor opened here
// is closed again however the operation ends.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// Runs a prepared block of kind kQueryCreateTable to kQueryDropIndex;
// FRowsAffected is set for EMPTY, OPTIMIZE, EXPORT and IMPORT TABLE.
void ExecuteTableStatement(TDataQuery& Query);

}  // namespace kolvex
