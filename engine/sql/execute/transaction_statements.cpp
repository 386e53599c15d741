/*
 * Each action first checks whether the directory is in a transaction, so a statement that comes at
 * the wrong time ends in ExecuteError before anything is started, committed or rolled back.
 */
#include "engine/sql/execute/transaction_statements.h"

#include <string>

#include "engine/core/database/data_directory.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

void ExecuteTransactionStatement(TDataQuery& Query) {
  const TStatementContext& Statement = Query.QueryStatement();
  TDataDirectory& Directory = *Statement.DataDirectory();
  const std::string DatabaseName = Statement.ProperDataDirectoryName();
  if (Query.QueryType() == kQueryStartTransaction) {
    if (Directory.InTransaction())
      Statement.ExecuteError("Transaction already in progress for " + DatabaseName + " database");
    // Null stands for all tables; a list that is set is passed on by pointer.
    Directory.StartTransaction(Query.FTransactionTables ? &*Query.FTransactionTables : nullptr);
    return;
  }
  if (!Directory.InTransaction())
    Statement.ExecuteError("No transaction in progress for " + DatabaseName + " database");
  if (Query.QueryType() == kQueryRollback)
    Directory.RollbackTransaction();
  else
    Directory.CommitTransaction(Query.FCommitFlush, true);
}

}  // namespace kolvex
