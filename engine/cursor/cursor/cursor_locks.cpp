// The cursor's side of the table's locks: which cursors take none, when a
// lock shows that other users changed the table and how the cursor then
// re-synchronises before it goes on; the flushes of the table's buffers and
// the sizes of its files.
//
// The locks themselves, their retries and their release at a transaction's
// end are the shared table's: a lock belongs to the table of the process,
// not to the cursor that took it.
#include <functional>

#include "engine/core/database/data_table.h"
#include "engine/core/lock/table_locks.h"
#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex {

// ---- Re-synchronisation under a lock ----

bool TDataCursor::TableReadLocked() const {
  const TDataTableLocks* locks = Table().DataTableLocks();
  return locks != nullptr && locks->LockStates().Contains(lsReadLocked);
}

bool TDataCursor::TableWriteLocked() const {
  const TDataTableLocks* locks = Table().DataTableLocks();
  return locks != nullptr && locks->LockStates().Contains(lsWriteLocked);
}

void TDataCursor::ResynchronizeUnderLock(bool Changed, bool LockTaken,
                                         const std::function<void()>& Release) {
  try {
    if (Changed || PerformChangeDetection()) ForceRefresh();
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

// ---- Table read and write locks ----

void TDataCursor::ReadLockTable() {
  if (TakesNoLocks()) return;
  const bool heldBefore = TableReadLocked();
  const bool changed = Table().ReadLockTable();
  // Filters whose result may depend on anything (callback filters) are the
  // filter code's to rebuild at every locked read.
  ResynchronizeUnderLock(changed, !heldBefore, [this] { ReadUnlockTable(); });
}

void TDataCursor::ReadUnlockTable() {
  if (TakesNoLocks()) return;
  Table().ReadUnlockTable();
}

bool TDataCursor::ReadLockTableNoRefresh() {
  if (TakesNoLocks()) return false;
  return Table().ReadLockTable();
}

void TDataCursor::WriteLockTable() {
  if (TakesNoLocks()) return;
  const bool heldBefore = TableWriteLocked();
  const bool changed = Table().WriteLockTable();
  ResynchronizeUnderLock(changed, !heldBefore, [this] { WriteUnlockTable(); });
}

void TDataCursor::WriteUnlockTable() {
  if (TakesNoLocks()) return;
  Table().WriteUnlockTable();
}

// ---- Record and table locks ----

int32_t TDataCursor::CurrentPositionRecordNumber() const {
  if (IsPhysicalNavigation()) return FCurRecordNumber;
  if (FCurrentPage == nullptr || FCurKeyCounter < 1 ||
      FCurKeyCounter > FCurrentPage->NumberOfKeys())
    return 0;
  return FCurrentPage->GetRecordNumber(FCurKeyCounter);
}

void TDataCursor::LockRecord(int32_t RecordToLock) {
  if (TakesNoLocks()) return;
  const int32_t record = RecordToLock == 0 ? CurrentPositionRecordNumber() : RecordToLock;
  const bool changed = Table().LockRecord(record);
  // Under the table lock the record is covered and no lock of its own taken.
  ResynchronizeUnderLock(changed, Table().CheckForRecordLock(record),
                         [this, record] { UnlockRecord(record); });
}

void TDataCursor::UnlockRecord(int32_t RecordToUnlock) {
  if (TakesNoLocks()) return;
  Table().UnlockRecord(RecordToUnlock);
}

void TDataCursor::LockTable() {
  if (TakesNoLocks()) return;
  const bool changed = Table().LockTable();
  ResynchronizeUnderLock(changed, true, [this] { UnlockTable(); });
}

void TDataCursor::UnlockTable() {
  if (TakesNoLocks()) return;
  Table().UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t SemaphoreToLock) {
  return Table().LockSemaphore(SemaphoreToLock);
}

bool TDataCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return Table().UnlockSemaphore(SemaphoreToUnlock);
}

bool TDataCursor::RecordIsLocked() const {
  return Table().RecordIsLocked(CurrentPositionRecordNumber());
}

bool TDataCursor::TableIsLocked() const {
  return Table().TableIsLocked();
}

// ---- Buffers ----

void TDataCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader,
                               bool ForceIndexHeader, bool ForceBlobHeader) {
  TDataTable& table = Table();
  if (ForceFlush || !FExclusive)
    table.FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, false);
  else
    table.UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() {
  Table().FlushOSBuffers();
}

void TDataCursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  Table().FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
}

// ---- File sizes ----

int64_t TDataCursor::TableSize() const {
  if (!FIsOpen) return 0;
  return DataFileSize() + IndexFileSize() + BlobFileSize();
}

int64_t TDataCursor::DataFileSize() const {
  return Table().DataFileSize();
}

int64_t TDataCursor::IndexFileSize() const {
  return Table().IndexFileSize();
}

int64_t TDataCursor::BlobFileSize() const {
  return Table().BlobFileSize();
}

}  // namespace kolvex
