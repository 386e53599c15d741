/*
 * Ownership is settled at construction, and FOwnTransaction carries the answer through the later
 * calls. RowChanged calls CommitBatch when the count reaches a multiple of the interval. Finish
 * and Abandon clear the flag, which keeps the destructor from rolling back again; without an own
 * transaction Finish only records the count and Abandon does nothing.
 */
#include "engine/sql/execute/statement_transaction.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

int32_t ComputedCommitInterval(int32_t RecordSize, int32_t MaxDataBufferSize,
                               int32_t MaxDataBufferCount) {
  // Widened to 64 bits before doubling, so a large buffer size cannot overflow. A 32768-byte
  // buffer and 100-byte records give 65536 / 100 = 655 rows, unless the maximum count is lower.
  const int64_t Rows = 2 * static_cast<int64_t>(MaxDataBufferSize) / std::max(RecordSize, 1);
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(Rows, MaxDataBufferCount), 1));
}

TStatementTransaction::TStatementTransaction(TDataQuery& Query)
    : FQuery(Query),
      FDirectory(*Query.MasterSourceTable()->DataDirectory()),
      FTarget(*Query.MasterSourceTable()->DataCursor()) {
  FQuery.FRowsAffected = 0;
  if (FDirectory.InTransaction()) return;
  if (!FQuery.FCommitIntervalSet) {
    const TDataEngine& Engine = GetDataEngine();
    FQuery.FCommitInterval = ComputedCommitInterval(
        FTarget.PhysicalRecordSize(), Engine.FMaxDataBufferSize, Engine.FMaxDataBufferCount);
  }
  FQuery.FTransactionTables = std::vector<std::string>{FQuery.MasterSourceTable()->TableName()};
  FDirectory.StartTransaction(&*FQuery.FTransactionTables);
  FOwnTransaction = true;
}

TStatementTransaction::~TStatementTransaction() {
  if (!FOwnTransaction) return;
  try {
    FDirectory.RollbackTransaction();
  } catch (...) {
    // The failure that brought us here is the one the caller hears of.
  }
}

void TStatementTransaction::RowChanged() {
  ++FCount;
  // Tested before the division: in a user's transaction without COMMIT INTERVAL the constructor
  // computed no interval to divide by.
  const bool Batches = FOwnTransaction || FQuery.FCommitIntervalSet;
  if (!FOwnTransaction) FQuery.FRowsAffected = FCount;
  if (Batches && FCount % FQuery.FCommitInterval == 0) CommitBatch();
}

void TStatementTransaction::CommitBatch() {
  FDirectory.CommitTransaction(FQuery.FCommitFlush, false);
  FTarget.SynchLastUpdateStamps();
  FQuery.FRowsAffected = FCount;
}

void TStatementTransaction::Finish() {
  if (FOwnTransaction) {
    // A commit that fails leaves the transaction open, for the destructor
    // to roll back.
    FDirectory.CommitTransaction(FQuery.FCommitFlush, true);
    FOwnTransaction = false;
  }
  FQuery.FRowsAffected = FCount;
}

void TStatementTransaction::Abandon() {
  if (!FOwnTransaction) return;
  // Cleared first, so that a rollback that throws is not tried again by the destructor.
  FOwnTransaction = false;
  FDirectory.RollbackTransaction();
}

}  // namespace kolvex
