// The shared table's locks, change detection and transactions (see
// data_table.h for the lock model).
#include <chrono>
#include <thread>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/error_codes.h"

namespace kolvex {

bool TDataTable::WaitForLockRetry(int32_t Failures) const {
  const TDataSession& session = DataSession();
  if (Failures > session.LockRetries()) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(session.LockWait()));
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

bool TDataTable::ReadLockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return false;
  return FDataTableLocks->ReadLock() && PerformChangeDetection();
}

void TDataTable::ReadUnlockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return;
  FDataTableLocks->ReadUnlock();
}

bool TDataTable::WriteLockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return false;
  // Inside a transaction the transaction byte is held from its start, so no
  // other writer can have changed the table since.
  return FDataTableLocks->WriteLock(!FInTransaction) && PerformChangeDetection();
}

void TDataTable::WriteUnlockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return;
  FDataTableLocks->WriteUnlock(!FInTransaction);
}

// ---- Record locks ----

bool TDataTable::LockRecord(int32_t RecordToLock) {
  // The table lock covers every record.
  if (FTableLock || FTransactionTableLock) return false;
  if (RecordToLock <= 0 || CheckForRecordLock(RecordToLock)) RaiseTableError(KOLVEX_RECLOCKFAILED);
  bool changed = false;
  // A record whose unlock the transaction deferred is still locked.
  if (!CheckForTransactionRecordLock(RecordToLock)) {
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
  if (RecordToUnlock <= 0 ||
      (!CheckForRecordLock(RecordToUnlock) && !CheckForTransactionRecordLock(RecordToUnlock)))
    RaiseTableError(KOLVEX_UNLOCKFAILED);
  if (FInTransaction) {
    // Kept locked until the commit or rollback: another process must not
    // change a record this transaction changed.
    SetLockBit(FTransactionRecordLocks, RecordToUnlock);
  } else {
    if (!FDataFile->UnlockRecord(RecordToUnlock)) RaiseTableError(KOLVEX_UNLOCKFAILED);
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
  // A release the transaction deferred leaves the lock held.
  if (!FTransactionTableLock) {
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
    if (!FDataFile->UnlockTable()) RaiseTableError(KOLVEX_UNLOCKFAILED);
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
      if (FDataTableLocks->TransLock()) PerformChangeDetection();
    } else {
      // The directory holds every transaction byte of the database.
      FDataTableLocks->MarkTransLocked();
      PerformChangeDetection();
    }
  }
  FInTransaction = true;
}

void TDataTable::RollbackTransaction() {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  FreeBuffers(true, true);
  UnlockAll(true);
  if (FDataTableLocks != nullptr && RestrictedTransaction()) FDataTableLocks->TransUnlock();
}

void TDataTable::CommitTransaction(bool ForceFlush, bool ReleaseLocks) {
  if (FReadOnly || !FInTransaction) return;
  FInTransaction = false;
  // A whole-database commit runs under the directory's write lock over
  // every table; a restricted one locks its own tables.
  TDataTableLocks* ownLocks = RestrictedTransaction() ? FDataTableLocks : nullptr;
  if (ownLocks != nullptr) {
    try {
      ownLocks->WriteLock(false);
    } catch (...) {
      FInTransaction = true;
      throw;
    }
  }
  const auto releaseOwnLocks = [&] {
    if (ownLocks == nullptr) return;
    ownLocks->WriteUnlock(false);
    if (ReleaseLocks) ownLocks->TransUnlock();
  };
  try {
    FlushBuffers(ReleaseLocks, false, false, false, ForceFlush);
  } catch (...) {
    // The flush's failure is the one to report.
    try {
      releaseOwnLocks();
    } catch (...) {
    }
    if (!ReleaseLocks) FInTransaction = true;
    throw;
  }
  releaseOwnLocks();
  if (ReleaseLocks)
    UnlockAll(true);
  else
    FInTransaction = true;  // written, but the transaction and its deferred locks go on
}

}  // namespace kolvex
