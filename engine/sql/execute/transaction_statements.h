// START TRANSACTION, ROLLBACK and COMMIT: a user's transaction on the
// statement's database, over the tables START TRANSACTION names or over all
// of them.
//
// Errors: starting while a transaction is open, or ending one when none is,
// raises KOLVEX_SQLEXEC naming the database; the directory's own failures
// (a listed table that cannot be opened, locks not granted) pass unchanged
// and leave no transaction open.
#pragma once

#include "engine/sql/query/data_query.h"

namespace kolvex {

// Runs a block of kind kQueryStartTransaction, kQueryRollback or
// kQueryCommit.
void ExecuteTransactionStatement(TDataQuery& Query);

}  // namespace kolvex
