// One table's entry in its database directory's lock file, and the table
// read, write and transaction locks taken through it.
//
// The entry's table id (its 1-based position in the lock file) picks the
// table's lock bytes (see lock_file.h). Lock states say what this process
// holds; other processes' locks show only as refused attempts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/lock/change_counts.h"

namespace kolvex {

class TDataDirectoryLocks;

enum TLockState : uint8_t { lsReadLocked, lsWriteLocked, lsTransLocked };

// Longest table name a lock-file entry keeps; an entry is a length byte and
// the name.
inline constexpr std::size_t kMaxLockEntryNameLength = 255;

// A set of lock states.
class TLockStates {
 public:
  bool Contains(TLockState State) const { return (FBits & Bit(State)) != 0; }
  void Include(TLockState State) { FBits = static_cast<uint8_t>(FBits | Bit(State)); }
  void Exclude(TLockState State) { FBits = static_cast<uint8_t>(FBits & ~Bit(State)); }
  bool Empty() const { return FBits == 0; }

 private:
  static uint8_t Bit(TLockState State) { return static_cast<uint8_t>(1u << State); }
  uint8_t FBits = 0;
};

class TDataTableLocks {
 public:
  TDataTableLocks(TDataDirectoryLocks& Owner, int32_t TableID, std::string TableName = {});
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // Appends the entry: a length byte, at most 255, then that many characters.
  void EncodeTo(std::vector<uint8_t>& Image) const;
  // Takes the name from the entry at the start of Image and moves Image past
  // it. False, leaving both as they were, when Image does not hold it whole.
  bool DecodeFrom(std::span<const uint8_t>& Image);

  // False, taking nothing, when any lock of the table is held already.
  // Otherwise locks a random read byte of the table, trying another byte
  // after each refusal (read retries and wait of the engine).
  bool ReadLock();
  void ReadUnlock();
  // False when write-locked already. With TransLock, first takes the table's
  // transaction byte unless it is held. True only when this call took the
  // transaction byte: other writers may have changed the table since this
  // process last held it.
  bool WriteLock(bool TransLock);
  // The write lock alone, without the transaction byte, at one attempt;
  // false, taking nothing, when this entry holds any lock already or another
  // holder refuses it.
  bool TryWriteLock();
  // Releases the write lock and, with TransUnlock, the transaction byte when
  // this entry took it itself (not when the database transaction lock of its
  // directory covers it).
  void WriteUnlock(bool TransUnlock);
  // False when the transaction byte is held already.
  bool TransLock();
  // Gives back the transaction byte this entry took itself.
  void TransUnlock();
  // Records that the database transaction lock, which its directory holds,
  // covers this entry's transaction byte: an entry added to the lock file
  // after that lock was taken is not yet marked.
  void MarkTransLocked() { FLockStates.Include(lsTransLocked); }

  // The table's change count, shared by every process with the lock file
  // open (change_counts.h); empty where the directory shares none.
  TChangeCount ChangeCount() const;

  TDataDirectoryLocks& DataDirectoryLocks() const { return FDataDirectoryLocks; }
  int32_t TableID() const { return FTableID; }
  const std::string& TableName() const { return FTableName; }
  TLockStates LockStates() const { return FLockStates; }
  std::string ProperDataDirectoryName() const;

 private:
  friend class TDataDirectoryLocks;  // sets the states of the database-wide locks

  // First byte of the table's read and write area, and its transaction byte.
  int64_t ReadWriteAreaStart() const;
  int64_t TransLockByte() const;
  [[noreturn]] void RaiseTableError(uint16_t ErrorCode) const;
  [[noreturn]] void RaiseDatabaseError(uint16_t ErrorCode) const;

  TDataDirectoryLocks& FDataDirectoryLocks;
  int32_t FTableID;
  std::string FTableName;
  TLockStates FLockStates;
  // The transaction byte is locked through this entry, not through the
  // directory's lock on all of them; only then does the entry unlock it.
  bool FOwnsTransByte = false;
  uint16_t FReadLockSlot = 0;
};

}  // namespace kolvex
