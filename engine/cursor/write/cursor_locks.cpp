// The cursor's side of the table's write, record and table locks (the
// re-synchronisation a lock may call for: read/read_locks.cpp); the flushes
// of the table's buffers and the sizes of its files.
//
// The locks themselves, their retries and their release at a transaction's
// end are the shared table's: a lock belongs to the table of the process,
// not to the cursor that took it.
#include <functional>

#include "engine/core/base/error_codes.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/lock/table_locks.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// The server's bytes of the table's files (REQUEST_TABLESIZE).
int64_t RequestRemoteTableSize(const TDataCursor& Cursor) {
  int64_t size = 0;
  Cursor.DataSession().RemoteChannel().Exchange(
      REQUEST_TABLESIZE, [&](TRemotePacker& Request) { Request.PackInteger(Cursor.RemoteID()); },
      [&](TRemoteUnpacker& Reply) { size = Reply.UnpackInt64(); });
  if (size < 0)
    RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                         .TableName = Cursor.ProperTableName(),
                                         .Message = "negative table size"});
  return size;
}

}  // namespace

// ---- Table write locks ----

void TDataCursor::WriteLockTable() {
  CheckLocalOperation();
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

void TDataCursor::LockRecord(int32_t RecordToLock) {
  if (TakesNoLocks()) return;
  const int32_t record = RecordToLock == 0 ? CurrentPositionRecordNumber() : RecordToLock;
  const bool changed = Table().LockRecord(record);
  // A remote cursor notes the lock the server took; it has nothing to
  // bring up to date.
  if (IsRemote()) return;
  // Under the table lock the record is covered and no lock of its own taken.
  ResynchronizeUnderLock(changed, Table().CheckForRecordLock(record),
                         [this, record] { UnlockRecord(record); });
}

void TDataCursor::UnlockRecord(int32_t RecordToUnlock) {
  if (IsRemote())
    RemoteExchange(REQUEST_UNLOCKRECORD, [&](TRemotePacker& Request) {
      PackRemotePosition(Request);
      Request.PackInteger(RecordToUnlock);
    });
  if (TakesNoLocks()) return;
  Table().UnlockRecord(RecordToUnlock);
}

void TDataCursor::CheckRecordLockHeld(int32_t RecordNum) const {
  if (TakesNoLocks()) return;
  if (!Table().HoldsRecordLock(RecordNum)) RaiseCursorError(KOLVEX_UNLOCKFAILED);
}

void TDataCursor::LockTable() {
  if (IsRemote()) RemoteExchange(REQUEST_LOCKTABLE, {});
  if (TakesNoLocks()) return;
  const bool changed = Table().LockTable();
  if (IsRemote()) return;
  ResynchronizeUnderLock(changed, true, [this] { UnlockTable(); });
}

void TDataCursor::UnlockTable() {
  if (IsRemote()) RemoteExchange(REQUEST_UNLOCKTABLE, {});
  if (TakesNoLocks()) return;
  Table().UnlockTable();
}

bool TDataCursor::LockSemaphore(int32_t SemaphoreToLock) {
  if (IsRemote()) return RemoteSemaphoreRequest(REQUEST_LOCKSEMAPHORE, SemaphoreToLock);
  return Table().LockSemaphore(SemaphoreToLock);
}

bool TDataCursor::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  if (IsRemote()) return RemoteSemaphoreRequest(REQUEST_UNLOCKSEMAPHORE, SemaphoreToUnlock);
  return Table().UnlockSemaphore(SemaphoreToUnlock);
}

bool TDataCursor::RemoteSemaphoreRequest(uint16_t Code, int32_t Semaphore) {
  bool granted = false;
  RemoteExchange(
      Code, [Semaphore](TRemotePacker& Request) { Request.PackInteger(Semaphore); },
      [&granted](TRemoteUnpacker& Reply) { granted = Reply.UnpackBoolean(); });
  return granted;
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
  if (IsRemote()) {
    RemoteExchange(REQUEST_FLUSHBUFFERS, [&](TRemotePacker& Request) {
      for (const bool flag :
           {ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader})
        Request.PackBoolean(flag);
    });
    return;
  }
  TDataTable& table = Table();
  if (ForceFlush || !FExclusive)
    table.FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, false);
  else
    table.UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  SynchLastUpdateStamps();
}

void TDataCursor::FlushOSBuffers() {
  if (IsRemote()) {
    RemoteExchange(REQUEST_FLUSHOSBUFFERS, {});
    return;
  }
  Table().FlushOSBuffers();
}

void TDataCursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  CheckLocalOperation();
  Table().FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
}

// ---- File sizes ----

int64_t TDataCursor::TableSize() const {
  if (!FIsOpen) return 0;
  if (IsRemote()) return RequestRemoteTableSize(*this);
  return DataFileSize() + IndexFileSize() + BlobFileSize();
}

int64_t TDataCursor::DataFileSize() const {
  CheckLocalOperation();
  return Table().DataFileSize();
}

int64_t TDataCursor::IndexFileSize() const {
  CheckLocalOperation();
  return Table().IndexFileSize();
}

int64_t TDataCursor::BlobFileSize() const {
  CheckLocalOperation();
  return Table().BlobFileSize();
}

}  // namespace kolvex
