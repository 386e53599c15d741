// The lock file of a database directory and the locks taken on it.
//
// Several processes share one database directory without a server. They
// coordinate through non-blocking byte-range locks on the directory's hidden
// lock file (the engine's FLockFileName, "kolvex.lck" by default), retried
// with sleeps. The file lists the directory's tables; a table's id is its
// 1-based position in the list and picks the table's lock bytes.
//
// File layout (little-endian):
//
//   offset 0  int32  update count: 1 for a new file, +1 at every rewrite,
//                    wrapping from 2147483647 to 1
//   offset 4  int32  size: 4 + the total length of the entries
//   offset 8         the entries in table-id order, each a length byte (at
//                    most 255) and the table name's characters, no terminator
//
//   offset 2,097,152 (TChangeCountArea::kOffset)
//                    the change counts: 4,096 uint64 words in host order,
//                    the word of table id i at 8 * (i - 1); read and
//                    written only through a shared mapping (change_counts.h),
//                    never by the list's writes. The first process that
//                    finds the file short of them extends it under the
//                    write lock, and the counts start at zero.
//
// Entries are only ever appended; the file is rewritten from offset 0 and
// never truncated; the entries are written before the header that counts
// them, so a write cut short leaves the previous list. It holds at most 4,096
// entries, the table ids the lock layout has room for. An empty file, or one
// whose header is still zero, is one whose creator has not yet filled it:
// whoever next holds the write lock fills it.
//
// A file that fails its checks (an update count below 1, a size that claims
// more entries or more bytes than it has, an entry running past the size) is
// rebuilt like a new file when no other process has it open: ids matter only
// to processes that hold locks by them. While others have it open it is
// refused as corrupt.
//
// Lock bytes: see lock_layout.h.
//
// A write lock covers every read byte of its area, so it excludes the area's
// readers and writers; readers coexist on distinct random bytes, and a
// collision is retried on another byte. Locks also conflict between two
// holders in one process (the file layer keeps a list of its own).
//
// The transaction gate keeps a database transaction lock that waits from
// starving behind table writers: each takes its table's transaction byte
// for a moment, and together they would hold one at almost every moment.
// A process that holds no transaction byte of the database takes one random
// byte of the gate for each attempt at its first, and gives it back at once;
// a database transaction lock holds the whole gate while it waits. Writers
// that hold a transaction byte already go on without the gate: the waiter
// waits for them anyway, and they may not wait for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/file/engine_file.h"
#include "engine/core/lock/change_counts.h"
#include "engine/core/lock/table_locks.h"

namespace kolvex {

// The lock file's first 8 bytes; the entries follow (TDataTableLocks).
struct TLockFileHeader {
  static constexpr int32_t kEncodedLength = 8;

  int32_t UpdateCount = 0;
  int32_t EntriesLength = 0;  // stored as the size field: 4 + this

  void EncodeTo(std::span<uint8_t, kEncodedLength> Image) const;
  // False, leaving the header as it was, when the size field is below 4, the
  // bytes it counts of itself. Whether the file holds the entries is the
  // reader's to judge.
  bool DecodeFrom(std::span<const uint8_t, kEncodedLength> Image);
};

// The database directory whose lock file a TDataDirectoryLocks manages, as
// the manager sees it.
class TLockFileOwner {
 public:
  virtual ~TLockFileOwner() = default;
  // The directory's path with its trailing separator.
  virtual std::string Directory() const = 0;
  virtual bool InMemory() const = 0;
  // The database's name in errors.
  virtual std::string ProperDataDirectoryName() const = 0;
  // The directory's tables, in the order a new lock file lists them.
  virtual std::vector<std::string> ListTableNames() = 0;
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TLockFileOwner& Owner);
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Creates the lock file when the directory has none, opens it and reads
  // its table list. Where the file cannot be created or opened for writing
  // (a read-only medium, a file or folder nobody may write, something other
  // than a regular file), a caller that asked for read-only use gets a
  // read-only manager, which locks, reads and writes nothing; any other
  // caller gets the error (KOLVEX_OSEACCES, or the system's) naming the lock
  // file. A lock file that opens but cannot be read raises, and so does
  // one whose change counts cannot be mapped: a writer that moves no count
  // would leave other processes trusting caches it made stale.
  void Open(bool ReadOnlyRequested = false);

  // Raises KOLVEX_DATABASEFULL when every table id is given out.
  void CheckTableLimit() const;
  // Index into DataTableLocksList() of the entry named TableName (names
  // compare without regard to case), -1 when none.
  int32_t FindDataTable(const std::string& TableName) const;
  // The entry of TableName, appended to the lock file when it has none.
  TDataTableLocks& AddDataTable(const std::string& TableName);

  // One table's transaction byte at Offset, with Retries further attempts
  // WaitTime ms apart after a refusal; through the gate when this process
  // holds no transaction byte of the database yet. True at once when
  // read-only.
  bool LockTransByte(int64_t Offset, int32_t Retries, int32_t WaitTime);
  // Every table's transaction byte at once, holding the gate while it waits.
  void TransLockDataDirectory();
  void TransUnlockDataDirectory();
  // Every table's read and write area at once.
  void TransWriteLockDataDirectory();
  void TransWriteUnlockDataDirectory();

  // Locks Length bytes from Offset of the lock file, with Retries further
  // attempts WaitTime ms apart after a refusal. True at once when read-only.
  bool LockRange(int64_t Offset, int64_t Length, int32_t Retries, int32_t WaitTime);
  // Locks one byte of the slots of the 65,535-byte area at AreaStart, a new
  // random slot for every attempt. The slot locked (1-65,534), 0 when every
  // attempt was refused. A random slot, locking nothing, when read-only.
  uint16_t LockRandomSlot(int64_t AreaStart, int32_t Retries, int32_t WaitTime);
  // Unlock never retries. True at once when read-only.
  bool UnlockRange(int64_t Offset, int64_t Length);

  TLockFileOwner& DataDirectory() const { return FDataDirectory; }
  TEngineFile& LockFile() { return FLockFile; }
  const std::vector<std::unique_ptr<TDataTableLocks>>& DataTableLocksList() const {
    return FDataTableLocksList;
  }
  bool ReadOnly() const { return FReadOnly; }
  std::string ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }
  // The change count of table TableID; empty for a lock file in memory or
  // a read-only manager, which share none.
  TChangeCount ChangeCount(int32_t TableID) const { return FChangeCounts.Count(TableID); }

 private:
  // One attempt at getting the lock file open: false when it does not exist
  // and cannot be made here; raises when it may work on another attempt.
  bool TryOpenLockFile();
  // Creates the empty lock file on disk unless one exists; false when the
  // directory does not allow it.
  bool CreatePhysicalLockFile();
  // What reading the file's list found.
  enum class TListState {
    Read,      // the list, or no change since it was last read (always when read-only)
    Unfilled,  // no header yet: its creator has not filled it
    Damaged,   // a header or entries that fail the checks
  };

  // Reads the list under the lock-file read lock; one that is unfilled or
  // damaged is dealt with under the write lock.
  void LoadTableList();
  // Maps the change counts of a lock file on disk, extending the file over
  // them first (under the write lock) when it is short of them.
  void MapChangeCounts();
  // Runs Body under the lock-file write lock (ForWriting) or a read lock, and
  // releases the lock also when Body raises.
  void WhileLockFileLocked(bool ForWriting, const std::function<void()>& Body);
  void LockLockFile(bool ForWriting);
  bool UnlockLockFile(bool ForWriting);
  // Updates the entry list from the file unless its update count is the one
  // last seen; a file that is unfilled or damaged leaves the list as it is.
  TListState ReadTableList();
  // Under the write lock: reads the list, filling an unfilled file and
  // rebuilding a damaged one that no other handle or process has open (a
  // damaged file open elsewhere raises KOLVEX_HEADERCORRUPT).
  void ReadOrRepairTableList();
  // Writes the entry list followed by the directory's tables it lacks, as
  // many as there are ids: a new file's list, or a damaged file's anew.
  void FillTableList();
  // Rewrites the file from the entry list with the next update count.
  void WriteTableList();
  // Whether this process holds a transaction byte of the database.
  bool HoldsTransByte() const;
  [[noreturn]] void RaiseDatabaseError(uint16_t ErrorCode) const;
  // Raises ErrorCode naming the database and the lock file.
  [[noreturn]] void RaiseLockFileError(uint16_t ErrorCode) const;

  TLockFileOwner& FDataDirectory;
  TEngineFile FLockFile;
  std::vector<uint8_t> FLockFileBuffer;  // scratch for the file's content
  int32_t FUpdateCount = 0;              // the update count last read or written
  uint16_t FLockSlot = 0;                // slot of this manager's lock-file read lock
  std::vector<std::unique_ptr<TDataTableLocks>> FDataTableLocksList;  // in id order
  bool FReadOnly = false;
  TChangeCountArea FChangeCounts;
};

}  // namespace kolvex
