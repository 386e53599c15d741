// Database transactions: restricted ones over listed tables, whole-database
// ones over every shared table. The per-table work (deferred unlocks, dirty
// blocks kept until the commit) is the shared table's.
#include <algorithm>
#include <exception>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/session_hooks.h"
#include "engine/core/database/transaction_journal.h"
#include "engine/core/text/locale_compare.h"

namespace kolvex {

namespace {

// Lock order of a restricted transaction: tables without a lock-file entry
// first, then ascending table id.
bool LocksBefore(const TDataTable* Table1, const TDataTable* Table2) {
  const TDataTableLocks* locks1 = Table1->DataTableLocks();
  const TDataTableLocks* locks2 = Table2->DataTableLocks();
  if (locks1 == nullptr || locks2 == nullptr) return locks1 == nullptr && locks2 != nullptr;
  return locks1->TableID() < locks2->TableID();
}

// Runs Step on every table from the last to the first, also past a table
// that fails; the first failure is raised once all have run.
template <typename Step>
void ForEachTableBackwards(const std::vector<TDataTable*>& Tables, Step&& Action) {
  std::exception_ptr failure;
  for (auto table = Tables.rbegin(); table != Tables.rend(); ++table) {
    try {
      Action(**table);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void TDataDirectory::CheckTransaction() {
  if (FInTransaction) CommitTransaction(true, true);
}

std::vector<TDataTable*> TDataDirectory::TransactionTables() const {
  return FRestrictedTransaction ? FTransactionDataTableList : ListedTables();
}

void TDataDirectory::StartTransaction(const std::vector<std::string>* TablesList) {
  if (FReadOnly || FInTransaction) return;
  if (IsRemote()) return StartRemoteTransaction(TablesList);
  if (TablesList != nullptr && !TablesList->empty())
    StartRestrictedTransaction(*TablesList);
  else
    StartWholeTransaction();
}

void TDataDirectory::StartRestrictedTransaction(const std::vector<std::string>& TablesList) {
  FRestrictedTransaction = true;
  try {
    for (const std::string& name : TablesList)
      if (FindDataTable(ListedTableName(name, false)) == nullptr)
        OpenDataTable(name, {}, false, false, false, false, true, true);
    FTransactionDataTableList.clear();
    for (TDataTable* table : ListedTables()) {
      const std::string tableName = ListedTableName(*table);
      const bool listed = std::any_of(TablesList.begin(), TablesList.end(), [&](const auto& Name) {
        return CompareNoCase(ListedTableName(Name, false), tableName) == 0;
      });
      if (listed) FTransactionDataTableList.push_back(table);
    }
    std::stable_sort(FTransactionDataTableList.begin(), FTransactionDataTableList.end(),
                     LocksBefore);
    for (TDataTable* table : FTransactionDataTableList) table->StartTransaction();
  } catch (...) {
    AbandonStart();
    throw;
  }
  FInTransaction = true;
  FireStartTrigger();
}

void TDataDirectory::StartWholeTransaction() {
  FRestrictedTransaction = false;
  FTransactionDataTableList.clear();
  FLocks->TransLockDataDirectory();
  try {
    for (TDataTable* table : ListedTables()) table->StartTransaction();
  } catch (...) {
    AbandonStart();
    throw;
  }
  FInTransaction = true;
  FireStartTrigger();
}

void TDataDirectory::FireStartTrigger() {
  try {
    FireTransactionTrigger(kTransactionStarted);
  } catch (...) {
    // A start its trigger refused does not happen: nothing of it may stay
    // held.
    AbandonStart();
    throw;
  }
}

void TDataDirectory::AbandonStart() {
  // The start's own failure is the one reported; what goes wrong while
  // undoing it comes second.
  try {
    ForEachTableBackwards(TransactionTables(),
                          [](TDataTable& Table) { Table.RollbackTransaction(); });
  } catch (const std::exception&) {
  }
  try {
    if (!FRestrictedTransaction) FLocks->TransUnlockDataDirectory();
  } catch (const std::exception&) {
  }
  FInTransaction = false;
  FTransactionDataTableList.clear();
  CloseUnusedTables();
}

void TDataDirectory::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote()) return CommitRemoteTransaction(ForceFlush, ReleaseLocks);
  if (FRestrictedTransaction) {
    CommitTables(FTransactionDataTableList, ForceFlush, ReleaseLocks);
  } else {
    // Holding every table's read and write area keeps other processes from
    // reading a database that is half committed.
    FLocks->TransWriteLockDataDirectory();
    try {
      CommitTables(ListedTables(), ForceFlush, ReleaseLocks);
    } catch (...) {
      FLocks->TransWriteUnlockDataDirectory();
      throw;
    }
    FLocks->TransWriteUnlockDataDirectory();
    if (ReleaseLocks) FLocks->TransUnlockDataDirectory();
  }
  if (!ReleaseLocks) return;
  EndTransaction(kTransactionCommitted);
}

void TDataDirectory::CommitTables(const std::vector<TDataTable*>& Tables, bool ForceFlush,
                                  bool ReleaseLocks) {
  const auto journaledWriters = std::count_if(
      Tables.begin(), Tables.end(), [](TDataTable* Table) { return Table->JournaledCommitWrites(); });
  if (journaledWriters >= 2) {
    CommitTablesAsOne(Tables, ForceFlush, ReleaseLocks);
    return;
  }
  // A table's own journal keeps its flush whole.
  ForEachTableBackwards(Tables, [&](TDataTable& Table) {
    Table.CommitTransaction(ForceFlush, ReleaseLocks);
  });
}

void TDataDirectory::CommitTablesAsOne(const std::vector<TDataTable*>& Tables, bool ForceFlush,
                                       bool ReleaseLocks) {
  const bool toDisk = ForceFlush || FDataSession.ForceBufferFlush();
  std::size_t locked = 0;
  try {
    // Every table is held before the first is written, in the lock order of
    // the transaction's start, so that no other process reads one table
    // committed and another not.
    for (; locked < Tables.size(); ++locked) Tables[locked]->LockForCommit();
    std::vector<std::string> tableJournals;
    for (const TDataTable* table : Tables)
      if (!table->JournalName().empty()) tableJournals.push_back(table->JournalName());
    TTransactionJournal journal(FDirectory, tableJournals);
    journal.Begin(toDisk);
    try {
      for (TDataTable* table : Tables) table->WriteCommitPart(journal.Name(), ForceFlush);
      journal.Commit(toDisk);
    } catch (...) {
      // The table that failed is back already; the others written so far go
      // back now, and with them the transaction journal.
      for (TDataTable* table : Tables) table->UndoCommitPart();
      journal.Abandon(toDisk);
      throw;
    }
  } catch (...) {
    for (std::size_t i = 0; i < locked; ++i) Tables[i]->AbandonCommit();
    throw;
  }
  ForEachTableBackwards(Tables, [&](TDataTable& Table) { Table.EndCommit(ReleaseLocks); });
}

void TDataDirectory::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote()) return RollbackRemoteTransaction();
  std::exception_ptr failure;
  try {
    ForEachTableBackwards(TransactionTables(),
                          [](TDataTable& Table) { Table.RollbackTransaction(); });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!FRestrictedTransaction) {
    try {
      FLocks->TransUnlockDataDirectory();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) {
    FInTransaction = false;
    FTransactionDataTableList.clear();
    CloseUnusedTables();
    std::rethrow_exception(failure);
  }
  EndTransaction(kTransactionRolledBack);
}

void TDataDirectory::EndTransaction(uint8_t TriggerType) {
  FInTransaction = false;
  const std::vector<std::string> tableNames = TransactionTableNames();
  FTransactionDataTableList.clear();
  FireTransactionTrigger(TriggerType, tableNames);
  CloseUnusedTables();
}

std::vector<std::string> TDataDirectory::TransactionTableNames() const {
  std::vector<std::string> names;
  for (const TDataTable* table : FTransactionDataTableList) names.push_back(table->TableName());
  return names;
}

void TDataDirectory::FireTransactionTrigger(uint8_t TriggerType) {
  FireTransactionTrigger(TriggerType, TransactionTableNames());
}

void TDataDirectory::FireTransactionTrigger(uint8_t TriggerType,
                                            const std::vector<std::string>& TableNames) {
  if (FSuppressTriggers) return;
  kolvex::FireTransactionTrigger(FDataSession.DataEngine(), TriggerType, &FDataSession, this,
                                 FRestrictedTransaction ? &TableNames : nullptr);
}

void TDataDirectory::CloseUnusedTables() {
  for (TDataTable* table : ListedTables())
    if (HeldByNothing(*table)) TakeDataTable(*table);
}

}  // namespace kolvex
