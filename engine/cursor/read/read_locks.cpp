// The cursor's side of the table's read lock: which cursors take none, when
// a lock shows that other users changed the table and how the cursor then
// re-synchronises before it goes on.
//
// The locks themselves, their retries and their release at a transaction's
// end are the shared table's: a lock belongs to the table of the process,
// not to the cursor that took it.
#include <functional>

#include "engine/core/database/data_table.h"
#include "engine/core/lock/table_locks.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// ---- Re-synchronisation under a lock ----

bool TCursorCore::TableReadLocked() const {
  const TDataTableLocks* locks = Table().DataTableLocks();
  return locks != nullptr && locks->LockStates().Contains(lsReadLocked);
}

bool TCursorCore::TableWriteLocked() const {
  const TDataTableLocks* locks = Table().DataTableLocks();
  return locks != nullptr && locks->LockStates().Contains(lsWriteLocked);
}

void TCursorCore::ResynchronizeUnderLock(bool Changed, bool LockTaken,
                                         const std::function<void()>& Release) {
  try {
    if (Changed || PerformChangeDetection()) ForceRefresh();
    RepositionIfPending();
  } catch (...) {
    // The caller learns of no lock when this raises: give back one taken
    // here. The re-synchronisation's failure is the one reported.
    if (LockTaken) {
      try {
        Release();
      } catch (...) {
      }
    }
    throw;
  }
}

// ---- The table read lock ----

void TCursorCore::ReadLockTable() {
  CheckLocalOperation();
  if (TakesNoLocks()) return RepositionIfPending();
  const bool heldBefore = TableReadLocked();
  const bool changed = Table().ReadLockTable();
  // Filters whose result may depend on anything (callback filters) are the
  // filter code's to rebuild at every locked read.
  ResynchronizeUnderLock(changed, !heldBefore, [this] { ReadUnlockTable(); });
}

void TCursorCore::ReadLockUnlessUnchanged() {
  CheckLocalOperation();
  if (TakesNoLocks()) return RepositionIfPending();
  if (!DataSession().StrictChangeDetection() && Table().UnchangedWhileUnlocked()) {
    // Another cursor of this process may still have changed the table.
    if (PerformChangeDetection()) ForceRefresh();
    return RepositionIfPending();
  }
  ReadLockTable();
}

TCursorCore::TTableStateProof TCursorCore::ProveTableState() {
  if (TakesNoLocks() || TableReadLocked()) return TTableStateProof::tpCurrent;
  TDataTable& table = Table();
  // Any write of another process moves the count: one load proves that the
  // headers and caches are still the files'.
  if (table.InStepWithFiles()) return TTableStateProof::tpCurrent;
  return table.ReadLockTable() ? TTableStateProof::tpChangeFound : TTableStateProof::tpLockTaken;
}

std::optional<TTableState> TCursorCore::ProvenTableState() {
  const TTableStateProof Proof = ProveTableState();
  struct TGiveBack {
    TCursorCore& Cursor;
    bool LockTaken;
    ~TGiveBack() {
      if (LockTaken) Cursor.ReadUnlockTable();
    }
  } GiveBack{*this, Proof != TTableStateProof::tpCurrent};
  if (Proof == TTableStateProof::tpChangeFound) return std::nullopt;
  return TableState();
}

void TCursorCore::ReadUnlockTable() {
  if (TakesNoLocks()) return;
  Table().ReadUnlockTable();
}

bool TCursorCore::ReadLockTableNoRefresh() {
  if (TakesNoLocks()) return false;
  return Table().ReadLockForMiss();
}

// ---- The record of the position, which record locks name ----

int32_t TCursorCore::CurrentPositionRecordNumber() const {
  // A remote cursor's record number is the server's.
  if (IsRemote()) return FPosition.FCurRecordNumber;
  SettlePosition();
  if (IsPhysicalNavigation()) return FPosition.FCurRecordNumber;
  if (FCurrentPage == nullptr || FPosition.FCurKeyCounter < 1 ||
      FPosition.FCurKeyCounter > FCurrentPage->NumberOfKeys())
    return 0;
  return FCurrentPage->GetRecordNumber(FPosition.FCurKeyCounter);
}

}  // namespace kolvex
