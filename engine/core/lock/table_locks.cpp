/*
 * Maps one table's id to byte ranges in the shared lock file and has the directory's manager lock
 * or release them, retries included. A reader holds one random byte of the table's area and a
 * writer the whole area, so either shuts the other out. FLockStates is checked before a lock is
 * requested and gains a state only after the range is granted. A transactional writer takes the
 * transaction byte before the area.
 */
#include "engine/core/lock/table_locks.h"

#include <algorithm>
#include <utility>

#include "engine/core/lock/lock_layout.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/lock/lock_file.h"

namespace kolvex {

TDataTableLocks::TDataTableLocks(TDataDirectoryLocks& Owner, int32_t TableID, std::string TableName)
    : FDataDirectoryLocks(Owner), FTableID(TableID), FTableName(std::move(TableName)) {}

void TDataTableLocks::EncodeTo(std::vector<uint8_t>& Image) const {
  const std::size_t length = std::min(FTableName.size(), kMaxLockEntryNameLength);
  Image.push_back(static_cast<uint8_t>(length));
  Image.insert(Image.end(), FTableName.begin(), FTableName.begin() + length);
}

bool TDataTableLocks::DecodeFrom(std::span<const uint8_t>& Image) {
  if (Image.empty() || Image.size() < 1u + Image[0]) return false;
  // The name is copied before Image moves on, because afterwards Image[0] is the next entry's
  // length. Length byte 5 uses up 6 bytes; length 0 uses 1 and gives an empty name.
  FTableName.assign(reinterpret_cast<const char*>(Image.data() + 1), Image[0]);
  Image = Image.subspan(1u + Image[0]);
  return true;
}

std::string TDataTableLocks::ProperDataDirectoryName() const {
  return FDataDirectoryLocks.ProperDataDirectoryName();
}

TChangeCount TDataTableLocks::ChangeCount() const {
  return FDataDirectoryLocks.ChangeCount(FTableID);
}

int64_t TDataTableLocks::ReadWriteAreaStart() const {
  const TLockLayout& layout = EngineLockLayout();
  // Areas are stacked downwards by id without gaps. With 32-bit limits ReadLockByte is
  // 4,294,897,664, so table 1 starts at 4,294,832,129 and table 2 at 4,294,766,594, ending one
  // byte below table 1.
  return layout.ReadLockByte - FTableID * layout.ReadLockRange;
}

int64_t TDataTableLocks::TransLockByte() const {
  return EngineLockLayout().TransLockByte - FTableID;
}

void TDataTableLocks::RaiseTableError(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(ErrorCode,
                             {.DatabaseName = ProperDataDirectoryName(), .TableName = FTableName});
}

void TDataTableLocks::RaiseDatabaseError(uint16_t ErrorCode) const {
  GetDataEngine().RaiseError(ErrorCode, {.DatabaseName = ProperDataDirectoryName()});
}

bool TDataTableLocks::ReadLock() {
  if (!FLockStates.Empty()) return false;
  const TDataEngine& engine = GetDataEngine();
  const uint16_t slot = FDataDirectoryLocks.LockRandomSlot(
      ReadWriteAreaStart(), engine.FReadLockRetries, engine.FReadLockWaitTime);
  if (slot == 0) RaiseTableError(KOLVEX_READLOCK);
  FReadLockSlot = slot;
  FLockStates.Include(lsReadLocked);
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!FLockStates.Contains(lsReadLocked)) return;
  // Slots count from 1, so slot 1 is the area's first byte. A failed release raises before the
  // state is cleared, and the entry still counts as read-locked.
  if (!FDataDirectoryLocks.UnlockRange(ReadWriteAreaStart() + FReadLockSlot - 1, 1))
    RaiseTableError(KOLVEX_READUNLOCK);
  FLockStates.Exclude(lsReadLocked);
}

bool TDataTableLocks::WriteLock(bool TransLock) {
  if (FLockStates.Contains(lsWriteLocked)) return false;
  const TDataEngine& engine = GetDataEngine();
  const TLockLayout& layout = EngineLockLayout();
  bool tookTransLock = false;
  // Tests the state, not FOwnsTransByte: a byte covered by the database transaction lock is marked
  // too and is not requested again.
  if (TransLock && !FLockStates.Contains(lsTransLocked)) {
    if (!FDataDirectoryLocks.LockTransByte(TransLockByte(), engine.FWriteLockRetries,
                                           engine.FWriteLockWaitTime))
      RaiseTableError(KOLVEX_WRITELOCK);
    FLockStates.Include(lsTransLocked);
    FOwnsTransByte = tookTransLock = true;
  }
  if (!FDataDirectoryLocks.LockRange(ReadWriteAreaStart(), layout.WriteLockRange,
                                     engine.FWriteLockRetries, engine.FWriteLockWaitTime)) {
    // Only the transaction byte this call took is given back: one held
    // before belongs to a transaction that still relies on it.
    if (tookTransLock) {
      FDataDirectoryLocks.UnlockRange(TransLockByte(), 1);
      FLockStates.Exclude(lsTransLocked);
      FOwnsTransByte = false;
    }
    RaiseTableError(KOLVEX_WRITELOCK);
  }
  FLockStates.Include(lsWriteLocked);
  // False here still means the write lock was taken; a refusal raises instead.
  return tookTransLock;
}

bool TDataTableLocks::TryWriteLock() {
  if (!FLockStates.Empty()) return false;
  if (!FDataDirectoryLocks.LockRange(ReadWriteAreaStart(), EngineLockLayout().WriteLockRange, 0, 0))
    return false;
  FLockStates.Include(lsWriteLocked);
  return true;
}

// The two releases are independent: without a write lock the call can still give back the
// transaction byte. If releasing the area fails, the raise leaves that byte held.
void TDataTableLocks::WriteUnlock(bool TransUnlock) {
  if (FLockStates.Contains(lsWriteLocked)) {
    if (!FDataDirectoryLocks.UnlockRange(ReadWriteAreaStart(), EngineLockLayout().WriteLockRange))
      RaiseTableError(KOLVEX_WRITEUNLOCK);
    FLockStates.Exclude(lsWriteLocked);
  }
  if (TransUnlock && FOwnsTransByte) {
    if (!FDataDirectoryLocks.UnlockRange(TransLockByte(), 1)) RaiseTableError(KOLVEX_WRITEUNLOCK);
    FLockStates.Exclude(lsTransLocked);
    FOwnsTransByte = false;
  }
}

bool TDataTableLocks::TransLock() {
  if (FLockStates.Contains(lsTransLocked)) return false;
  const TDataEngine& engine = GetDataEngine();
  // WriteLock takes this same byte with the write retry settings and reports a refusal against the
  // table, not the database.
  if (!FDataDirectoryLocks.LockTransByte(TransLockByte(), engine.FTransLockRetries,
                                         engine.FTransLockWaitTime))
    RaiseDatabaseError(KOLVEX_TRANSLOCK);
  FLockStates.Include(lsTransLocked);
  FOwnsTransByte = true;
  return true;
}

void TDataTableLocks::TransUnlock() {
  if (!FOwnsTransByte) return;
  if (!FDataDirectoryLocks.UnlockRange(TransLockByte(), 1)) RaiseDatabaseError(KOLVEX_TRANSUNLOCK);
  FLockStates.Exclude(lsTransLocked);
  FOwnsTransByte = false;
}

}  // namespace kolvex
