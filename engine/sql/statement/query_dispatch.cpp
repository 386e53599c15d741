#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_dispatch.h"

#include <chrono>
#include <string>

#include "engine/sql/execute/data_change_execution.h"
#include "engine/sql/execute/plan_sections.h"
#include "engine/sql/execute/select_execution.h"
#include "engine/sql/execute/table_statements.h"
#include "engine/sql/execute/transaction_statements.h"
#include "engine/sql/prepare/data_change_preparation.h"
#include "engine/sql/prepare/result_table.h"
#include "engine/sql/prepare/select_preparation.h"
#include "engine/sql/prepare/table_definition_preparation.h"
#include "engine/sql/query/source_table.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// CREATE TABLE to DROP INDEX: kinds that work on one table as a whole.
bool IsTableStatement(uint8_t QueryType) {
  return QueryType >= kQueryCreateTable && QueryType <= kQueryDropIndex;
}

bool IsTransactionStatement(uint8_t QueryType) {
  return QueryType == kQueryStartTransaction || QueryType == kQueryRollback ||
         QueryType == kQueryCommit;
}

[[noreturn]] void CannotRun(const TDataQuery& Query) {
  Query.QueryStatement().ExecuteError(std::string(QueryTypeName(Query.QueryType())) +
                                      " statements cannot be run");
}

// A statement run again answers from its tables as other processes left
// them. Its source cursors may hold every block they read last time, and a
// cursor finds another process's change only where it takes the table's
// read lock (a cache miss, a filter build): a table is looked at once per
// run, under the lock only where the shared change count shows a change.
void SeeOtherProcessesChanges(TDataQuery& Query) {
  for (const auto* tables : {&Query.FSourceTables, &Query.FExtraTables})
    for (const auto& Source : *tables) {
      if (!Source->IsOpen()) continue;
      TDataCursor& cursor = *Source->DataCursor();
      cursor.ReadLockUnlessUnchanged();
      cursor.ReadUnlockTable();
    }
  for (const auto& SubQuery : Query.FSubQueries) SeeOtherProcessesChanges(*SubQuery);
  for (const auto& MergeQuery : Query.FMergeQueries) SeeOtherProcessesChanges(*MergeQuery);
}

}  // namespace

void PrepareQuery(TDataQuery& Query) {
  for (const auto& SubQuery : Query.FSubQueries) PrepareQuery(*SubQuery);
  for (const auto& MergeQuery : Query.FMergeQueries) PrepareQuery(*MergeQuery);
  switch (Query.QueryType()) {
    case kQuerySelect:
      PrepareSelect(Query);
      break;
    case kQueryInsert:
      PrepareInsert(Query);
      break;
    case kQueryUpdate:
      PrepareUpdate(Query);
      break;
    case kQueryDelete:
      PrepareDelete(Query);
      break;
    case kQueryCreateTable:
      PrepareCreateTable(Query);
      break;
    case kQueryAlterTable:
      PrepareAlterTable(Query);
      break;
    case kQueryCreateIndex:
      PrepareCreateIndex(Query);
      break;
    case kQueryEmptyTable:
    case kQueryOptimizeTable:
    case kQueryExportTable:
    case kQueryImportTable:
    case kQueryVerifyTable:
    case kQueryRepairTable:
    case kQueryUpgradeTable:
    case kQueryDropTable:
    case kQueryRenameTable:
    case kQueryDropIndex:
      // Binding the target is the whole preparation.
      OpenResultDirectory(Query);
      break;
    default:
      if (!IsTransactionStatement(Query.QueryType())) CannotRun(Query);
  }
}

bool ExecuteQuery(TDataQuery& Query, TDataCursor*& ResultSet) {
  ResultSet = nullptr;
  const auto Start = std::chrono::steady_clock::now();
  Query.FRowsAffected = 0;
  WritePlanHeader(Query);
  SeeOtherProcessesChanges(Query);
  bool Finished = true;
  switch (Query.QueryType()) {
    case kQuerySelect:
      Finished = ExecuteSelect(Query, ResultSet);
      break;
    case kQueryInsert:
    case kQueryUpdate:
    case kQueryDelete:
      Finished = ExecuteDataChange(Query);
      break;
    default:
      if (IsTableStatement(Query.QueryType()))
        ExecuteTableStatement(Query);
      else if (IsTransactionStatement(Query.QueryType()))
        ExecuteTransactionStatement(Query);
      else
        CannotRun(Query);
  }
  Query.FExecutionTime =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  WritePlanFooter(Query);
  return Finished;
}

}  // namespace kolvex
