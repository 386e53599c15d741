// The shared table's side of its change count (change_counts.h): when the
// caches are in step with the files, the count's moves around this
// process's flushes, and the reads of cache misses without the lock.
#include "engine/core/database/data_table.h"

namespace kolvex {

TChangeCount TDataTable::ChangeCount() const {
  return FDataTableLocks != nullptr ? FDataTableLocks->ChangeCount() : TChangeCount();
}

std::optional<uint64_t> TDataTable::CountInStep() const {
  const TChangeCount count = ChangeCount();
  if (!count.Shared() || !FSyncedChangeCount) return std::nullopt;
  const uint64_t now = count.Load();
  if (!TChangeCount::Whole(now) || now != *FSyncedChangeCount) return std::nullopt;
  return now;
}

void TDataTable::SyncChangeCount() {
  FWritingInStep = false;
  const TChangeCount count = ChangeCount();
  if (!count.Shared()) return;
  if (!FReadOnly) count.MarkWhole();
  // Odd only for a read-only table that found a flush to put back: then
  // never in step, and every read goes through the lock.
  FSyncedChangeCount = count.Load();
}

void TDataTable::AnnounceWriteInPlace() {
  const TChangeCount count = ChangeCount();
  if (!count.Shared()) return;
  const uint64_t before = count.Load();
  if (!TChangeCount::Whole(before)) {
    // A flush of this process that failed and could not be undone: the
    // caches went through its discard, and only the next sync trusts them.
    FWritingInStep = false;
    return;
  }
  FWritingInStep = FSyncedChangeCount == before;
  count.MarkWriting();
}

void TDataTable::AnnounceFilesWhole() {
  const TChangeCount count = ChangeCount();
  if (!count.Shared()) return;
  count.MarkWhole();
  // Under the write lock nobody else moves it now.
  if (FWritingInStep) {
    FSyncedChangeCount = count.Load();
    FFilesKnownAt = FSyncedChangeCount;
  }
  FWritingInStep = false;
}

// ---- Cache misses without the lock ----

bool TDataTable::ReadLockForMiss() {
  if (FMissRead == TMissRead::mrMayGoUnlocked && FDataTableLocks != nullptr &&
      FDataTableLocks->LockStates().Empty()) {
    if (const std::optional<uint64_t> count = CountInStep()) {
      FMissRead = TMissRead::mrUnlocked;
      FMissReadCount = *count;
      return false;
    }
  }
  return ReadLockTable();
}

bool TDataTable::TReaderFetch::CountMovedSinceMiss() const {
  return !FTable.ChangeCount().Still(FTable.FMissReadCount);
}

void TDataTable::DropBlocksReadUnlocked() {
  if (FDataFile->IsOpen()) FDataFile->FreeBuffers();
  if (FIndexFile->IsOpen()) FIndexFile->FreeBuffers();
  if (BlobFileOpen()) FBlobFile->FreeBuffers();
}

}  // namespace kolvex
