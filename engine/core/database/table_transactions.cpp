// The shared table's locks, change detection and transactions (see
// data_table.h for the lock model).
#include <exception>
#include <utility>

#include "engine/core/database/data_directory.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/base/error_codes.h"

namespace kolvex {

namespace {

// Runs every step, also past one that fails, then raises the first failure:
// releases that must all happen even when one of them fails.
template <typename... Steps>
void RunAll(Steps&&... Actions) {
  std::exception_ptr failure;
  const auto attempt = [&failure](auto& Action) {
    try {
      Action();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  (attempt(Actions), ...);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

bool TDataTable::WaitForLockRetry(int32_t Failures) const {
  const TDataSession& session = DataSession();
  if (Failures > session.LockRetries()) return false;
  GetDataEngine().PauseBeforeLockRetry(session.LockWait());
  return true;
}

void TDataTable::SetLockBit(TDataBitmap& Bitmap, int32_t RecordNum) {
  if (Bitmap.BitCount() < RecordNum) Bitmap.SetBitCount(RecordNum);
  Bitmap.SetBit(RecordNum);
}

// ---- Change detection ----

bool TDataTable::PerformChangeDetection() {
  if (!FDataFile->CheckForChanges()) return false;
  FDataFile->FreeBuffers();
  FIndexFile->ReadHeader();
  FIndexFile->FreeBuffers();
  if (BlobFileOpen()) {
    FBlobFile->ReadHeader();
    FBlobFile->FreeBuffers();
  }
  return true;
}

// ---- Lock-file locks ----
//
// The table lock does not stand in for these: appends take no record lock,
// so another process may append under the table's write lock while this one
// holds the table lock, and a holder that skipped the change detection here
// would write back the header it cached over that append.

bool TDataTable::ReadLockTable() {
  if (FDataTableLocks == nullptr) return false;
  if (!FDataTableLocks->ReadLock()) return false;
  try {
    // Whole and unchanged since the caches were in step: nothing to undo,
    // nothing to detect.
    if (InStepWithFiles()) return false;
    // No writer is at work now: a flush one left half-way is undone first.
    const bool rolledBack = RollBackInterruptedFlush();
    const bool changed = PerformChangeDetection();
    SyncChangeCount();
    return changed || rolledBack;
  } catch (...) {
    // The caller learns of no lock when this raises: give back the one
    // taken here. The detection's failure is the one reported.
    try {
      FDataTableLocks->ReadUnlock();
    } catch (...) {
    }
    throw;
  }
}

void TDataTable::ReadUnlockTable() {
  if (FDataTableLocks == nullptr) return;
  FDataTableLocks->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
  if (FDataTableLocks == nullptr) return false;
  if (FDataTableLocks->LockStates().Contains(lsWriteLocked)) return false;
  // Inside a transaction the transaction byte is held from its start, so no
  // other writer can have changed the table since.
  const bool lockedAfresh = FDataTableLocks->WriteLock(!FInTransaction);
  try {
    const bool changed = BringInStepForWriting(lockedAfresh);
    // In step and alone with the files: the clean cached blocks are the
    // files' bytes until this process writes them, so a shared table's
    // caches keep them as its flush's before-images. (A transaction's
    // blocks wait in the caches for its commit, an exclusive table's for
    // its flush: kept that long, the images would be a second cache.)
    if (FJournaled && !FExclusive && !FInTransaction)
      for (TBufferedFile* file : OpenFiles())
        if (file != nullptr) file->StartKeepingImages();
    return changed;
  } catch (...) {
    // This call took the write lock and, outside a transaction, the
    // transaction byte: give both back, as the caller learns of neither.
    try {
      FDataTableLocks->WriteUnlock(lockedAfresh);
    } catch (...) {
    }
    throw;
  }
}

bool TDataTable::BringInStepForWriting(bool LockedAfresh) {
  // Whole and unchanged since the caches were in step, with nothing left
  // to cut (see below): nothing to undo, detect or cut.
  if (InStepWithFiles() && (!LockedAfresh || (FJournaled && FLeftoverSlotsCut))) return false;
  // No other writer is at work now: a flush one left half-way (or one of
  // this process that failed and could not be undone) is undone first.
  const bool rolledBack = RollBackInterruptedFlush();
  if (!LockedAfresh) {
    SyncChangeCount();
    return rolledBack;
  }
  const bool changed = PerformChangeDetection();
  // A writer that died part-way through an append left its record beyond
  // the header's end. A journaled table's flushes leave none: the undo of
  // a flush cuts each file back to its length before it. What a write
  // without the journal left (an unsynced journal lost with the machine,
  // files written before the journal came) dates from before the files
  // opened here: the first write lock cuts it, and later ones spare the
  // look at each file's size.
  if (!FJournaled || !FLeftoverSlotsCut) {
    CutUnwrittenBlocks();
    FLeftoverSlotsCut = true;
  }
  SyncChangeCount();
  return changed || rolledBack;
}

void TDataTable::WriteUnlockTable() {
  if (FDataTableLocks == nullptr) return;
  for (TBufferedFile* file : OpenFiles())
    if (file != nullptr) file->StopKeepingImages();
  FDataTableLocks->WriteUnlock(!FInTransaction);
}

// ---- Record locks ----

bool TDataTable::LockRecord(int32_t RecordToLock) {
  // The table lock covers every record.
  if (FTableLock || FTransactionTableLock) return false;
  if (RecordToLock <= 0 || CheckForRecordLock(RecordToLock)) RaiseTableError(KOLVEX_RECLOCKFAILED);
  bool changed = false;
  // A record whose unlock the transaction deferred is still locked; a
  // remote table's records are locked on the server, the table only notes
  // them.
  if (!CheckForTransactionRecordLock(RecordToLock) && !IsRemote()) {
    // With the table read lock taken alongside, a change by the process that
    // held the record is seen now.
    if (!DataSession().StrictChangeDetection()) changed = ReadLockTable();
    for (int32_t failures = 0; !FDataFile->LockRecord(RecordToLock);) {
      // The holder may need the table's write lock to finish: wait without
      // the read lock.
      ReadUnlockTable();
      if (!WaitForLockRetry(++failures)) RaiseTableError(KOLVEX_RECLOCKFAILED);
      const bool changedMeanwhile = ReadLockTable();
      changed = changed || changedMeanwhile;
    }
  }
  SetLockBit(FRecordLocks, RecordToLock);
  if (FTransactionRecordLocks.BitCount() < RecordToLock)
    FTransactionRecordLocks.SetBitCount(RecordToLock);
  FTransactionRecordLocks.ClearBit(RecordToLock);
  return changed;
}

void TDataTable::UnlockRecord(int32_t RecordToUnlock) {
  if (FTableLock || FTransactionTableLock) return;
  if (RecordToUnlock <= 0 || !HoldsRecordLock(RecordToUnlock)) RaiseTableError(KOLVEX_UNLOCKFAILED);
  if (FInTransaction) {
    // Kept locked until the commit or rollback: another process must not
    // change a record this transaction changed.
    SetLockBit(FTransactionRecordLocks, RecordToUnlock);
  } else {
    if (!IsRemote() && !FDataFile->UnlockRecord(RecordToUnlock))
      RaiseTableError(KOLVEX_UNLOCKFAILED);
    FTransactionRecordLocks.ClearBit(RecordToUnlock);
  }
  FRecordLocks.ClearBit(RecordToUnlock);
}

void TDataTable::UnlockAll(bool TransactionLocks) {
  const TDataBitmap& records = TransactionLocks ? FTransactionRecordLocks : FRecordLocks;
  for (int32_t record = 0; records.NextBitSet(record);) UnlockRecord(record);
  if (TransactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

// ---- The table lock ----

bool TDataTable::LockTable() {
  if (FTableLock || FRecordLocks.TotalBitsSet() > 0 || FTransactionRecordLocks.TotalBitsSet() > 0)
    RaiseTableError(KOLVEX_LOCKED);
  bool changed = false;
  // A release the transaction deferred leaves the lock held: it goes back to
  // the caller, so that the transaction's end does not release it under them.
  if (FTransactionTableLock) {
    FTransactionTableLock = false;
  } else if (!IsRemote()) {
    for (int32_t failures = 0; !FDataFile->LockTable();)
      if (!WaitForLockRetry(++failures)) RaiseTableError(KOLVEX_LOCKED);
    // Under a lock-file lock the table is in step with the other processes
    // already.
    if (FDataTableLocks != nullptr && FDataTableLocks->LockStates().Empty())
      changed = PerformChangeDetection();
  }
  FTableLock = true;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) RaiseTableError(KOLVEX_UNLOCKFAILED);
  if (FInTransaction) {
    FTransactionTableLock = true;
  } else {
    if (!IsRemote() && !FDataFile->UnlockTable()) RaiseTableError(KOLVEX_UNLOCKFAILED);
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

// ---- Semaphores ----

bool TDataTable::LockSemaphore(int32_t SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > FSemaphoreLocks.BitCount()) return false;
  for (int32_t failures = 0; !FDataFile->LockSemaphore(SemaphoreToLock);)
    if (!WaitForLockRetry(++failures)) return false;
  FSemaphoreLocks.SetBit(SemaphoreToLock);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > FSemaphoreLocks.BitCount()) return false;
  if (!FDataFile->UnlockSemaphore(SemaphoreToUnlock)) return false;
  FSemaphoreLocks.ClearBit(SemaphoreToUnlock);
  return true;
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t semaphore = 0; FSemaphoreLocks.NextBitSet(semaphore);) UnlockSemaphore(semaphore);
}

// ---- Transactions ----

void TDataTable::StartTransaction() {
  if (FReadOnly || FInTransaction) return;
  // Exclusive tables keep dirty blocks cached between operations; the
  // transaction must start from what is on disk.
  if (FExclusive) FlushBuffers();
  if (FDataTableLocks != nullptr) {
    if (RestrictedTransaction()) {
      if (FDataTableLocks->TransLock()) {
        try {
          // With the transaction byte no writer is at work: the blocks the
          // transaction reads must not be a flush left half-way.
          RollBackInterruptedFlush();
          PerformChangeDetection();
        } catch (...) {
          // The table is not in the transaction, so no rollback would give
          // back the byte taken here. The detection's failure is reported.
          try {
            FDataTableLocks->TransUnlock();
          } catch (...) {
          }
          throw;
        }
      }
    } else {
      // The directory holds every transaction byte of the database (and
      // gives them back when its start fails).
      FDataTableLocks->MarkTransLocked();
      RollBackInterruptedFlush();
      PerformChangeDetection();
    }
  }
  FInTransaction = true;
}

void TDataTable::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  // No deferred lock or transaction byte may outlive the transaction, also
  // when dropping its blocks fails.
  RunAll([this] { DiscardUnwrittenChanges(); }, [this] { UnlockAll(true); },
         [this] {
           if (FDataTableLocks != nullptr && RestrictedTransaction())
             FDataTableLocks->TransUnlock();
         });
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  LockForCommit();
  try {
    WriteBuffers(false, false, false, false, ForceFlush);
  } catch (...) {
    AbandonCommit();
    throw;
  }
  EndCommit(ReleaseLocks);
}

void TDataTable::LockForCommit() {
  if (FReadOnly || !FInTransaction) return;
  // A whole-database commit runs under the directory's write lock over
  // every table; a restricted one locks its own tables. A write lock the
  // caller holds already stays the caller's.
  FCommitWriteLock = RestrictedTransaction() && FDataTableLocks != nullptr &&
                     !FDataTableLocks->LockStates().Contains(lsWriteLocked);
  if (FCommitWriteLock) FDataTableLocks->WriteLock(false);
}

bool TDataTable::JournaledCommitWrites() {
  return FJournaled && !FReadOnly && FInTransaction && !PlanWrites(false, false, false).Empty();
}

void TDataTable::WriteCommitPart(const std::string& TransactionJournal, bool ForceFlush) {
  if (FReadOnly || !FInTransaction) return;
  WriteBuffers(false, false, false, false, ForceFlush, TransactionJournal);
}

void TDataTable::UndoCommitPart() {
  if (!FCommitFlush) return;
  const TCommitFlush flush = std::move(*FCommitFlush);
  FCommitFlush.reset();
  UndoFailedFlush(flush.Images, flush.Writes, flush.ToDisk);
}

void TDataTable::AbandonCommit() {
  // A failed commit leaves the table in the transaction, its unwritten
  // blocks dirty and its transaction byte and deferred locks held, so that
  // a retried commit writes them or a rollback drops them. Only the write
  // lock this commit took goes. The commit's failure is the one reported.
  if (!FCommitWriteLock) return;
  FCommitWriteLock = false;
  try {
    FDataTableLocks->WriteUnlock(false);
  } catch (...) {
  }
}

void TDataTable::EndCommit(bool ReleaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  if (FCommitFlush) {
    const bool toDisk = FCommitFlush->ToDisk;
    FCommitFlush.reset();
    // Committed already: a journal left whole names a transaction journal
    // that is gone, so that whoever finds it empties it rather than undoing.
    try {
      FJournal.Invalidate(toDisk);
      AnnounceFilesWhole();
    } catch (const std::exception&) {
    }
  }
  // Only now: a block trimmed from the cache before the commit was through
  // could not wait to be written again after an undo.
  if (ReleaseLocks) AdjustFileBuffers();
  TDataTableLocks* ownLocks = FCommitWriteLock ? FDataTableLocks : nullptr;
  FCommitWriteLock = false;
  if (!ReleaseLocks) {
    // Written, but the transaction and its deferred locks go on.
    if (ownLocks != nullptr) ownLocks->WriteUnlock(false);
    return;
  }
  // The changes are on disk: every lock of the transaction goes, even when
  // releasing one of them fails.
  FInTransaction = false;
  TDataTableLocks* transLocks = RestrictedTransaction() ? FDataTableLocks : nullptr;
  RunAll(
      [ownLocks] {
        if (ownLocks != nullptr) ownLocks->WriteUnlock(false);
      },
      [transLocks] {
        if (transLocks != nullptr) transLocks->TransUnlock();
      },
      [this] { UnlockAll(true); });
}

}  // namespace kolvex
