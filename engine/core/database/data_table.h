// The shared table: one object per physical table per open database
// directory, shared by every cursor of the process that works on the table.
//
// It owns the table's three files (data, index and, when the table has BLOB
// fields, BLOB), its entry in the directory's lock file, the bitmaps of the
// record, deferred-record and semaphore locks this process holds, and the
// password entry through which an encrypted table is read.
//
// Locks (table_transactions.cpp):
// - Record locks and the table lock are byte-range locks on the data file:
//   one byte per record, the table lock over every record byte. FRecordLocks
//   holds what this process locked, so a second lock of the same record in
//   one process is an error rather than a silent success.
// - Table read and write locks and the transaction byte live in the lock
//   file, through FDataTableLocks (none for an exclusive or marked
//   read-only table).
// - Inside a transaction an unlock is deferred: the record stays in
//   FTransactionRecordLocks (the table lock in FTransactionTableLock) and
//   physically locked until the commit or rollback; dirty blocks stay in the
//   caches, and the flush only advances the header stamps.
//
// Change detection: other processes learn of a change only through the data
// header's update stamp, which every flush that writes any header rewrites.
// The table's change count in the lock file (change_counts.h) spares the
// look at it: a flush makes the count odd before its first write and even
// once its journal is empty, so while the count is even and the one at
// which this process's caches and headers were last in step with the files
// (FSyncedChangeCount), nothing changed and no flush is left half-way. Then
// a read lock needs neither the stat of the journal nor the header read,
// and a cache miss of a cursor's fetch reads without the lock at all,
// checking after the read that the count did not move meanwhile.
//
// Flushes (table_flush.cpp) of a table that lives on disk under its own name
// (not temporary, not a result set, not in memory) go through the table's
// rollback journal (rollback_journal.h): the bytes a flush overwrites within
// the files' lengths are written there before the first write in place, and
// the journal is emptied once every write is done. A flush that fails puts
// them back at once; one whose process dies is put back by the next process
// that takes the table's read or write lock (or opens it), before it reads
// anything. So each flush reaches the files whole or not at all. With the
// session's ForceBufferFlush the journal and the files are flushed to disk
// at each step, which holds against a power loss too; without it nothing is
// synced, which holds against a killed process. A temporary table (a
// result set's, a cached-updates copy) lives only as long as its process,
// so nothing of it is ever synced.
//
// A database is used by one thread at a time: nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/md5.h"
#include "engine/core/cache/buffered_file_owner.h"
#include "engine/core/database/kept_record_sets.h"
#include "engine/core/lock/table_locks.h"
#include "engine/core/table_file/blob_file.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/index_file.h"
#include "engine/core/table_file/rollback_journal.h"

namespace kolvex {

class TDataDirectory;
class TDataPassword;
class THeldFiles;
class TRemoteUnpacker;
class TDataSession;

// Bits the record-lock bitmaps start with; they grow to the highest record
// locked.
inline constexpr int32_t kInitialRecordLockBits = 8192;

class TDataTable;
// Writes into a table being created, before it takes its name, or into one
// being emptied, before the emptying is written.
using TNewTableFiller = std::function<void(TDataTable&)>;

class TDataTable final : public TBufferedFileOwner {
 public:
  // A closed table of Owner's session; the files are made, not opened.
  explicit TDataTable(TDataDirectory& Owner);
  // Closes the table (freeing a temporary one's buffers), then frees it.
  ~TDataTable();
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;

  // ---- Files ----
  // Does nothing: a shared table holds nothing a directory reset must drop
  // beyond what closing it drops.
  void Reset() {}
  // Names and sharing flags of the three files: directory path + table name
  // with the kind's extension (the temporary ones for a temporary table).
  // UseTemporaryFlag passes the table's Temporary flag on to the files;
  // IsResultSet keeps every index page of an exclusive result set cached.
  void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
  // Counts a use unless SystemOpen; opens the files when closed. A missing
  // index file is recreated empty (MissingIndex() reports it); any other
  // failure to open a file closes the table again and propagates. A shared
  // open checks the headers, and refuses an index file that lacks pages its
  // header counts with KOLVEX_INDEXCORRUPT before any page is read. Without
  // DoHeaderChecks (a repair) the data file opens even when its record
  // geometry is not sound: see TDataFile::RecordGeometrySound.
  void OpenTable(bool SystemOpen, bool DoHeaderChecks);
  // Drops a use unless SystemOpen; the files close with the last use outside
  // a transaction unless the directory keeps shared tables open.
  void CloseTable(bool FreeIfTemporary, bool SystemOpen);
  // Creates the files of a new table under staged names and moves them into
  // place once all are complete, the data file last; when that fails, no
  // file of the table was made or replaced (unless the system's rename fails
  // between two of them). A temporary table's files, which no other process
  // looks for, are written under their own names with nothing staged,
  // synced or journaled; when that fails, those it made are deleted.
  // NewLastAutoIncID -1 is stored as 0. IndexDefinitions holds the primary
  // index (none: the automatic one), then the secondary
  // ones; the full-text slot takes TextIndexDefinition (null: no text
  // index). FillNewTable, when given, writes what the table must hold from
  // its first moment (its full-text word parameters) while the files are
  // still staged; its blocks are written with the rest before the move. An
  // encrypted table's password joins the session's passwords. Files of a
  // shared table that the new ones replace are held from the start
  // (HoldFiles): another process's open of them refuses the create
  // (KOLVEX_OSEACCES) before anything is written.
  void CreateTable(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                   bool NewEncrypted, const std::string& NewPassword,
                   const std::string& NewDescription, int32_t NewIndexPageSize,
                   int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                   std::span<const TFieldDefinition> FieldDefinitions,
                   std::span<const TIndexDefinition> IndexDefinitions, bool UseTemporaryFlag,
                   bool IsResultSet, const TIndexDefinition* TextIndexDefinition = nullptr,
                   const TNewTableFiller& FillNewTable = nullptr);
  // Deletes the data file, then the index and BLOB files; the ones missing
  // are passed over. Raises KOLVEX_OSENOENT only when none of them exists.
  // The files are held across the deletes (HoldFiles): while another open,
  // of this process or another, has any of them, KOLVEX_OSEACCES is raised
  // and nothing is deleted.
  void DeleteTable();
  // Gives each existing file the name NewTableName (path and data extension
  // dropped) in NewDataDirectory, with the backup extensions when asked
  // (replacing existing backups). Within this database the files move as
  // one (TStagedFiles): a process killed at any moment leaves the table
  // whole under the old name or the new, and the next open of either or of
  // the folder finishes the move. Without the backup extensions a file
  // that exists under a new name refuses the rename (KOLVEX_OSEACCES naming
  // it) before anything moves. The files are held across the move, as
  // DeleteTable holds them.
  void RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName,
                   bool BackupExtensions);
  // Puts this closed table's files in place of those of OldTable, a closed
  // table of the same database, the data file last and, where old files
  // are replaced, through a move journal, so that a process killed at any
  // moment leaves either the old table or this one whole under OldTable's
  // name. With KeepBackups the old files stay under the backup extensions
  // (replacing existing backups). An old file this table has none of (the
  // BLOB file) goes. OldTable's files are held in Held (those it holds
  // already stay held) from before the backups are made, as DeleteTable
  // holds them.
  void ReplaceTable(TDataTable& OldTable, bool KeepBackups, THeldFiles& Held);
  // Copies this closed table's files to those of Copy, a closed table of
  // the same database, replacing any of that name: the copies take Copy's
  // names together once all are complete (TStagedFiles). The files of both
  // tables are held in Held from the start, as DeleteTable holds them, and
  // this table's are read through it: the caller may keep them held, no
  // other open between, until it replaces them (ReplaceTable).
  void CopyFiles(TDataTable& Copy, THeldFiles& Held);
  // Empties the open table: no records, no index keys, no BLOB blocks; the
  // definitions stay. FillEmptiedTable, when given, writes what the emptied
  // table must hold (its full-text word parameters). The emptied headers
  // and what the filler wrote reach the files in one journaled flush, after
  // a flush of what waited before; when that fails, the table is as before
  // the emptying and the failure is raised. The blocks past the emptied ends
  // are cut off afterwards (a cut that fails leaves them, uncounted); an
  // unjournaled table on disk keeps them, uncounted and never read.
  void EmptyTable(const TNewTableFiller& FillEmptiedTable);
  void EmptyIndex();
  // Copies the index file into TempDataDirectory with the index-backup
  // extension, after a flush.
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  // Puts the index backup of TempDataDirectory back (unless RemoveOnly),
  // then deletes it (RemoveBackup) or moves it into the table's directory.
  // The backup replaces the index file whole, through a staged copy moved
  // onto its name: a process killed or a write refused part-way leaves the
  // index file as it was or as the backup, never a mix. The cached blocks
  // and headers are the caller's to drop.
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup);
  // Copies the index file, after a flush, into a new temporary file of the
  // table's folder and returns its name: a process killed while it exists
  // leaves it for the next open of the folder to remove, never a backup
  // file under the table's name.
  std::string BackupIndexToTemporaryFile();
  // Puts the backup BackupName back as InternalRestoreIndex does (unless
  // RemoveOnly), then deletes it.
  void RestoreIndexFromTemporaryFile(const std::string& BackupName, bool RemoveOnly);

  // Writes the dirty blocks and headers; inside a transaction only the header
  // stamps move. A written index or BLOB header rewrites the data header too.
  // A flush that fails leaves the files as they were before it (see
  // WriteBuffers); a shared table then drops what it holds unwritten
  // (DiscardUnwrittenChanges): the change never returned to its caller and
  // is not committed. An exclusive table keeps it for a later flush. A
  // change waiting in a read-only table raises the write error.
  void FlushBuffers(bool AdjustBuffers = false, bool ForceDataHeader = false,
                    bool ForceIndexHeader = false, bool ForceBlobHeader = false,
                    bool ForceOSFlush = false);
  void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
  // Drops every cached block, dirty ones included; KeepBlocks keeps their
  // memory for the blocks cached next (TBufferedFile::FreeBuffers).
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders = false, bool ReadIndexes = false,
                   bool KeepBlocks = false);
  // Flushes the system's buffers of the open files unless every write was
  // flushed already (the session's ForceBufferFlush).
  void FlushOSBuffers();
  // Puts back what a flush that did not complete left in the files, when
  // the journal holds it (one stat of the journal's name when it does not);
  // then, outside a transaction, drops the cached blocks and reads the
  // headers and definitions again. Called under the table's read or write
  // lock, or holding the table exclusively, where no writer is at work: a
  // journal that holds bytes then is a dead writer's, or a failed flush's
  // of this process. A flush of a commit over several tables is put back
  // only while the transaction journal it names exists; once that is gone
  // the commit is complete, and the journal is only emptied
  // (transaction_journal.h). True when something was put back. A journal
  // that names a file the table does not have, bytes beyond a file's old
  // length or a transaction journal by a name no such journal has raises
  // KOLVEX_FILECORRUPT naming the journal, and nothing is written.
  bool RollBackInterruptedFlush();

  // ---- Headers ----
  void ReadHeaders();
  void CheckHeaders();
  void ClearIndexHeader();
  void RepairHeaders(bool VerifyOnly, bool& DataValid, bool& IndexValid, bool& BlobValid);
  void GetDataHeader(TDataHeader& Header) const { FDataFile->GetHeader(Header); }
  void GetIndexHeader(TIndexHeader& Header) const { FIndexFile->GetHeader(Header); }
  // Only for a table with BLOB fields.
  void GetBlobHeader(TBlobHeader& Header) const;
  // The stored digest is GetDigestForPassword(NewPassword) when NewEncrypted,
  // else zero.
  void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion,
                        uint16_t NewUserMinorVersion, bool NewEncrypted,
                        const std::string& NewPassword, const std::string& NewDescription,
                        int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
                        int32_t NewLastAutoIncID);

  // ---- Passwords and encryption ----
  // The text of the table's password; empty when none is known.
  std::string Password() const;
  // The session's entry for Value; null when none.
  TDataPassword* GetDataPassword(const std::string& Value) const;
  // True when the session's owner supplied a new password.
  bool AskForPassword();
  // The session's entry whose encrypted digest matches Digest; null when none.
  TDataPassword* CheckForDigest(const TMD5Digest& Digest) const;
  // Takes the session's entry for Value as the table's password and returns
  // the value an encrypted table stores: the password's digest encrypted
  // with its own key. Asks for passwords while none fits; then raises
  // KOLVEX_NOTSUFFTABLERIGHTS.
  TMD5Digest GetDigestForPassword(const std::string& Value);
  // Takes the session's entry that matches a stored Digest as the table's
  // password, asking while none does; then raises KOLVEX_NOTSUFFTABLERIGHTS.
  void VerifyDigest(const TMD5Digest& Digest) override;
  // An exclusive table's cache writes blocks in place before the table's
  // flush: through the journal, which then stays open over them until the
  // next complete flush, so that a writer dying in between leaves the files
  // as that flush finds them in the journal: as the last complete flush
  // left them. A failed write is undone, and its blocks wait to be written
  // again.
  bool WriteToMakeRoom(TBufferedFile& File) override;
  // Whole 8-byte units with the password's cipher context, in place.
  void Encrypt(void* Buffer, int32_t BufferSize);
  void Decrypt(void* Buffer, int32_t BufferSize);
  // The password's cipher context; null while none is known.
  void* CryptoData() const;

  // ---- Cursor access to the caches ----
  // The block held in the hold, which first puts back what it held and puts
  // the block back when it goes out of scope (TBufferedFile::GetBuffer).
  // False (and the hold empty) when a cache miss found another process's
  // change, or read without the lock while another process wrote: the
  // caller refreshes and asks again, and the read lock is then held for it
  // to release.
  bool GetRecord(TCacheReader* Reader, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                 TRecordHold& RecordToGet) {
    return FetchForReader(RecordToGet, [&] {
      return FDataFile->GetBuffer(Reader, 0, RecordNum, ReadAhead, Direction, RecordToGet);
    });
  }
  // Record RecordNum copied into Target, a free-standing record of the
  // table, without holding a cached block (TBufferedFile::CopyBlock); false
  // as GetRecord.
  bool CopyRecord(TCacheReader* Reader, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                  TRecord& Target) {
    TRecordHold none;
    return FetchForReader(none, [&] {
      return FDataFile->CopyBlock(Reader, 0, RecordNum, ReadAhead, Direction, Target);
    });
  }
  bool GetPage(TCacheReader* Reader, uint8_t DefinitionPos, int32_t PageNum, TPageHold& PageToGet) {
    return FetchForReader(PageToGet, [&] {
      return FIndexFile->GetBuffer(Reader, DefinitionPos, PageNum, false, kReadNoDirection,
                                   PageToGet);
    });
  }
  // Page PageNum reached along a leaf chain from page FromNum, with runs of
  // up to RunPages pages read ahead (TBufferedFile::GetChainedBuffer); false
  // as GetPage.
  bool GetChainedPage(TCacheReader* Reader, uint8_t DefinitionPos, int32_t PageNum,
                      int32_t FromNum, int32_t RunPages, TPageHold& PageToGet) {
    return FetchForReader(PageToGet, [&] {
      return FIndexFile->GetChainedBuffer(Reader, DefinitionPos, PageNum, FromNum, RunPages,
                                          PageToGet);
    });
  }
  bool GetBlock(TCacheReader* Reader, int32_t BlockNum, bool ReadAhead, uint8_t Direction,
                TBlockHold& BlockToGet) {
    return FetchForReader(BlockToGet, [&] {
      return FBlobFile->GetBuffer(Reader, 0, BlockNum, ReadAhead, Direction, BlockToGet);
    });
  }
  // What a reader's cache miss asks for (TCacheReader::ReadLockTableNoRefresh):
  // inside GetRecord, GetPage or GetBlock, holding no lock of the table,
  // with the change count even and the one the caches are in step with,
  // nothing: the miss reads without the lock, and the fetch checks the
  // count after the read. Otherwise ReadLockTable.
  bool ReadLockForMiss();
  // ---- A table of a remote session (remote_table.cpp) ----
  // Its files are never opened: opening and closing only count uses, and
  // the header values and definitions mirror the server's table, read from
  // the reply that opens a cursor on it. Records, pages and blocks are never
  // fetched through the caches. Its record and table locks are the
  // server's: the lock calls only note them, taking no file locks.
  bool IsRemote() const;
  // The flags (ReadOnly, MarkedReadOnly; marked forces read-only), then the
  // data file's header with the password text (from servers of 4.16 on),
  // which becomes the table's password, and its field definitions, the
  // index file's header and definitions, and the BLOB file's header when
  // the table has BLOB fields. The reply's errors (TDataFile and the other
  // files' UnpackStaticTableInfo) name this table.
  void UnpackStaticTableInfo(TRemoteUnpacker& Reply);
  // The data header's changing values, sent with every cursor state.
  void UnpackVariableTableInfo(TRemoteUnpacker& Reply);

  // Free-standing, initialised buffers outside the caches.
  std::unique_ptr<TRecord> CreateRecord();
  std::unique_ptr<TPage> CreatePage(uint8_t IndexPos);

  // ---- Change detection and locks ----
  // True when another process changed the table since its header was read:
  // the caches are emptied and the index and BLOB headers re-read.
  bool PerformChangeDetection();
  // Lock-file locks; nothing (and false) without an entry. Taken under the
  // table lock too, which keeps out record locks but not appends. The Lock
  // calls return whether they detected a change; with the change count in
  // step with the caches they look at neither the journal nor the headers.
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // Whether this process holds none of the table's lock-file locks and the
  // shared change count shows the files whole and unchanged since the
  // caches were last in step with them: one load from memory. The read
  // lock would then detect nothing, and a cache miss reads without it
  // under the count's watch (ReadLockForMiss).
  bool UnchangedWhileUnlocked() const {
    return FDataTableLocks != nullptr && FDataTableLocks->LockStates().Empty() &&
           InStepWithFiles();
  }
  // The shared change count, when it is even and the one FSyncedChangeCount
  // holds: the files are whole and unchanged since the caches were in step
  // with them, so the headers and the cached blocks are the files' state.
  std::optional<uint64_t> CountInStep() const;
  bool InStepWithFiles() const { return CountInStep().has_value(); }

  bool CheckForRecordLock(int32_t RecordNum) const { return FRecordLocks.BitSet(RecordNum); }
  bool CheckForTransactionRecordLock(int32_t RecordNum) const {
    return FTransactionRecordLocks.BitSet(RecordNum);
  }
  bool RecordIsLocked(int32_t RecordNum) const {
    return RecordNum != 0 && CheckForRecordLock(RecordNum);
  }
  bool TableIsLocked() const { return FTableLock; }
  // Whether UnlockRecord of RecordNum would succeed: this process holds the
  // record's lock or the table lock, or a transaction keeps either held.
  bool HoldsRecordLock(int32_t RecordNum) const {
    return FTableLock || FTransactionTableLock || CheckForRecordLock(RecordNum) ||
           CheckForTransactionRecordLock(RecordNum);
  }
  // True when it took the table read lock and that showed another process's
  // change; the read lock then stays held for the caller to release. Raises
  // KOLVEX_RECLOCKFAILED for record 0, a record this process holds, or one
  // another process keeps locked through every retry.
  bool LockRecord(int32_t RecordToLock);
  // Deferred to the transaction's end inside one. Raises
  // KOLVEX_UNLOCKFAILED for a record not held.
  void UnlockRecord(int32_t RecordToUnlock);
  // Every record lock and the table lock; with TransactionLocks the deferred
  // ones instead.
  void UnlockAll(bool TransactionLocks);
  // True when the lock showed another process's change. Raises KOLVEX_LOCKED
  // when held already, while records are locked, or when another process
  // keeps it through every retry.
  bool LockTable();
  void UnlockTable();
  // Semaphores 1..1024; false when out of range or refused.
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  void UnlockAllSemaphores();

  // ---- Transactions ----
  void StartTransaction();
  // Drops every uncommitted change and releases the deferred locks.
  void RollbackTransaction();
  // Writes the transaction's changes; with ReleaseLocks the transaction ends
  // and the deferred locks go, without it the table stays in it. A commit
  // that fails leaves the table in the transaction with its unwritten
  // blocks, transaction byte and deferred locks, for a retried commit or a
  // rollback.
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  // A commit over several tables is CommitTransaction in steps that the
  // directory runs over all of them (directory_transactions.cpp): every
  // table's LockForCommit, then each one's WriteCommitPart, then, once the
  // commit point is passed, each one's EndCommit; a failure before the
  // commit point runs each one's UndoCommitPart and AbandonCommit instead.
  //
  // Takes the write lock the commit needs: a restricted transaction's own
  // (unless the caller holds it), none for a whole-database one, which runs
  // under the directory's.
  void LockForCommit();
  // Whether the commit writes anything through the journal.
  bool JournaledCommitWrites();
  // Writes the transaction's changes through the journal, which names the
  // transaction journal TransactionJournal and stays whole for the commit
  // point to empty or an undo to put back. A failure puts this table's
  // files back as they were and raises.
  void WriteCommitPart(const std::string& TransactionJournal, bool ForceFlush);
  // Puts back what WriteCommitPart wrote, which waits in the caches again
  // as before the commit. Never raises: a journal that cannot be put back
  // stays, naming the transaction journal, for the next lock or flush.
  void UndoCommitPart();
  // After a failed commit: gives back the write lock LockForCommit took; the
  // table stays in the transaction (see CommitTransaction).
  void AbandonCommit();
  // The changes are committed: empties the journal (one that cannot be
  // emptied names a transaction journal that is gone, and the next lock
  // empties it), then ends the commit as CommitTransaction does.
  void EndCommit(bool ReleaseLocks);
  // The rollback journal's path; empty for a table without one.
  std::string JournalName() const { return FJournaled ? FJournal.FileName() : std::string(); }

  // ---- Properties ----
  TDataDirectory& DataDirectory() const { return FDataDirectory; }
  TDataSession& DataSession() const;
  std::string ProperDataDirectoryName() const;
  TDataFile& DataFile() const { return *FDataFile; }
  TIndexFile& IndexFile() const { return *FIndexFile; }
  TBlobFile& BlobFile() const { return *FBlobFile; }
  TDataTableLocks* DataTableLocks() const { return FDataTableLocks; }
  // The latest index range scans of the table's cursors.
  TKeptRecordSets& KeptRecordSets() { return FKeptRecordSets; }
  // How often this process put its view of the table back to an earlier
  // state, or to none (a rollback, a flush undone, an emptying): whatever
  // was derived from the table before one is stale, even where the update
  // stamps reach the same numbers again. Only goes up.
  uint32_t Rewinds() const { return FRewinds; }
  TDataPassword& DataPassword() const { return *FDataPassword; }
  // Takes over Value's text, digest and cipher context (not owned).
  void SetDataPassword(const TDataPassword& Value);

  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value) { FTableName = Value; }
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
  // The name errors report: ErrorTableName when set, else TableName.
  const std::string& ProperTableName() const;
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool IsOpen() const { return FIsOpen; }
  bool MissingIndex() const { return FMissingIndex; }
  bool InTransaction() const override { return FInTransaction; }
  bool WrittenTo() const override { return FWrittenTo; }
  void SetWrittenTo(bool Value) override { FWrittenTo = Value; }
  // The session's settings, which its tables' files follow; a temporary
  // table, gone with its process, never syncs a write.
  bool ForceBufferFlush() const override;
  bool StrictChangeDetection() const override;
  uint16_t UseCount() const { return FUseCount; }
  uint16_t ClientUseCount() const { return FClientUseCount; }
  void IncUseCount();
  void DecUseCount();
  void IncClientUseCount();
  void DecClientUseCount();

  // ---- Header values, forwarded to the files ----
  int32_t RecordCount() const { return FDataFile->RecordCount(); }
  void SetRecordCount(int32_t Value) { FDataFile->SetRecordCount(Value); }
  void IncRecordCount() { FDataFile->IncRecordCount(); }
  void DecRecordCount() { FDataFile->DecRecordCount(); }
  uint16_t FieldCount() const { return FDataFile->FieldCount(); }
  uint16_t BlobFieldCount() const { return FDataFile->BlobFieldCount(); }
  int32_t BlobBlockSize() const { return FDataFile->BlobBlockSize(); }
  int32_t IndexPageSize() const { return FDataFile->IndexPageSize(); }
  int32_t LocaleID() const { return FDataFile->LocaleID(); }
  uint16_t UserMajorVersion() const { return FDataFile->UserMajorVersion(); }
  uint16_t UserMinorVersion() const { return FDataFile->UserMinorVersion(); }
  uint8_t VersionNum() const { return FDataFile->VersionNum(); }
  const std::string& Description() const { return FDataFile->Description(); }
  double LastUpdated() const { return FDataFile->LastUpdated(); }
  bool Encrypted() const { return FDataFile->Encrypted(); }

  int32_t GetLastRecordID() const { return FDataFile->GetLastRecordID(); }
  void SetLastRecordID(int32_t Value) { FDataFile->SetLastRecordID(Value); }
  int32_t GetNextRecordID() { return FDataFile->GetNextRecordID(); }
  int32_t GetLastAutoIncID() const { return FDataFile->GetLastAutoIncID(); }
  void SetLastAutoIncID(int32_t Value) { FDataFile->SetLastAutoIncID(Value); }
  int32_t GetLastBlobSignature() const { return FDataFile->GetLastBlobSignature(); }
  void SetLastBlobSignature(int32_t Value) { FDataFile->SetLastBlobSignature(Value); }
  int32_t GetNextBlobSignature() { return FDataFile->GetNextBlobSignature(); }
  int32_t GetNextFreeRecordNumber() const { return FDataFile->GetNextFreeRecordNumber(); }
  void SetNextFreeRecordNumber(int32_t Value) { FDataFile->SetNextFreeRecordNumber(Value); }

  TFieldDefinition* GetFieldDefinitionByPos(int32_t FieldIndex) {
    return FDataFile->GetFieldDefinitionByPos(FieldIndex);
  }
  void UpdateFieldDefinitionByPos(int32_t FieldIndex, const TFieldDefinition& Buffer) {
    FDataFile->UpdateFieldDefinitionByPos(FieldIndex, Buffer);
  }
  TFieldDefinition* GetFieldDefinitionByNumber(int32_t FieldNum) {
    return FDataFile->GetFieldDefinitionByNumber(FieldNum);
  }
  TFieldDefinition* GetFieldDefinitionByName(std::string_view NameOfField) {
    return FDataFile->GetFieldDefinitionByName(NameOfField);
  }
  int32_t GetFieldNumber(std::string_view NameOfField) const {
    return FDataFile->GetFieldNumber(NameOfField);
  }

  uint8_t IndexCount() const { return FIndexFile->IndexCount(); }
  void SetIndexCount(uint8_t Value) { FIndexFile->SetIndexCount(Value); }
  bool AutoPrimaryIndex() const { return FIndexFile->AutoPrimaryIndex(); }
  TIndexDefinition& GetIndexDefinition(uint8_t IndexPos) {
    return FIndexFile->GetIndexDefinition(IndexPos);
  }
  void SetIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Buffer) {
    FIndexFile->SetIndexDefinition(IndexPos, Buffer);
  }
  void UpdateIndexDefinition(uint8_t IndexPos, const TIndexDefinition& Buffer) {
    FIndexFile->UpdateIndexDefinition(IndexPos, Buffer);
  }
  bool IndexExists(std::string_view NewName) const { return FIndexFile->IndexExists(NewName); }
  void AddPrimaryIndex(const TIndexDefinition& Definition) {
    FIndexFile->AddPrimaryIndex(Definition);
  }
  void AddSecondaryIndex(const TIndexDefinition& Definition) {
    FIndexFile->AddSecondaryIndex(Definition);
  }
  void DeleteIndex(uint8_t IndexPos, bool AdjustIndexDefinitions) {
    FIndexFile->DeleteIndex(IndexPos, AdjustIndexDefinitions);
  }
  int32_t GetRootPageNumber(uint8_t IndexPos) const {
    return FIndexFile->GetRootPageNumber(IndexPos);
  }
  void SetRootPageNumber(uint8_t IndexPos, int32_t Value) {
    FIndexFile->SetRootPageNumber(IndexPos, Value);
  }
  int32_t GetDataRootPageNumber(uint8_t IndexPos) const {
    return FIndexFile->GetDataRootPageNumber(IndexPos);
  }
  void SetDataRootPageNumber(uint8_t IndexPos, int32_t Value) {
    FIndexFile->SetDataRootPageNumber(IndexPos, Value);
  }
  int32_t GetNextFreePageNumber() const { return FIndexFile->GetNextFreePageNumber(); }
  void SetNextFreePageNumber(int32_t Value) { FIndexFile->SetNextFreePageNumber(Value); }

  int32_t GetNextFreeBlockNumber() const { return FBlobFile->GetNextFreeBlockNumber(); }
  void SetNextFreeBlockNumber(int32_t Value) { FBlobFile->SetNextFreeBlockNumber(Value); }

  int32_t RecordSize() const { return FDataFile->IOBlockSize(); }
  int32_t RecordBufferSize() const { return FDataFile->BufferSize(); }
  int32_t BlobBlockBufferSize() const { return FBlobFile->BufferSize(); }
  int32_t IndexPageBufferSize() const { return FIndexFile->BufferSize(); }
  int32_t PhysicalRecordsUsed() const { return FDataFile->IOBlocksUsed(); }
  int32_t PhysicalPagesUsed() const { return FIndexFile->IOBlocksUsed(); }
  int32_t PhysicalBlocksUsed() const { return FBlobFile->IOBlocksUsed(); }
  int32_t LastDataUpdateStamp() const { return FDataFile->LastUpdateStamp(); }
  int32_t LastIndexUpdateStamp() const { return FIndexFile->LastUpdateStamp(); }
  // 0 without BLOB fields.
  int32_t LastBlobUpdateStamp() const;

  int32_t DataCacheHits() const { return FDataFile->CacheHits(); }
  int32_t DataCacheMisses() const { return FDataFile->CacheMisses(); }
  int32_t DataReads() const { return FDataFile->Reads(); }
  int32_t DataWrites() const { return FDataFile->Writes(); }
  int32_t IndexCacheHits() const { return FIndexFile->CacheHits(); }
  int32_t IndexCacheMisses() const { return FIndexFile->CacheMisses(); }
  int32_t IndexReads() const { return FIndexFile->Reads(); }
  int32_t IndexWrites() const { return FIndexFile->Writes(); }
  int32_t BlobCacheHits() const { return FBlobFile->CacheHits(); }
  int32_t BlobCacheMisses() const { return FBlobFile->CacheMisses(); }
  int32_t BlobReads() const { return FBlobFile->Reads(); }
  int32_t BlobWrites() const { return FBlobFile->Writes(); }

  int64_t DataFileSize() const { return FDataFile->FileSize(); }
  int64_t IndexFileSize() const { return FIndexFile->FileSize(); }
  // 0 without BLOB fields.
  int64_t BlobFileSize() const;

 private:
  bool HasBlobFields() const { return FDataFile->BlobFieldCount() > 0; }
  bool BlobFileOpen() const { return HasBlobFields() && FBlobFile->IsOpen(); }
  // Directory + table name with Extension in place of the data extension
  // (the temporary one for a temporary table) or appended.
  std::string TableFileName(const std::string& Directory, const std::string& Extension) const;
  // Opens the index file; a missing one is recreated empty with the
  // automatic primary index, and MissingIndex set. Any other failure raises.
  void OpenIndexFile();
  // Creates the index file with the primary index (the automatic one when
  // IndexDefinitions is empty), the secondary ones after it and the
  // full-text slot (empty when TextIndexDefinition is null), and writes its
  // header and definitions.
  void CreateIndexFile(std::span<const TIndexDefinition> IndexDefinitions,
                       const TIndexDefinition* TextIndexDefinition);
  // Closes each open file, and the journal.
  void CloseFiles();
  // Holds in Held each of the table's files that exists under the names
  // AssignTableParams gave, so that no other open has them while they are
  // removed, renamed or replaced (held_files.h). A file another open has,
  // of this process or another, raises KOLVEX_OSEACCES naming the table.
  void HoldFiles(THeldFiles& Held) const;
  // RenameTable into another folder, where a move journal's names would not
  // reach: the files move one after another, Target (path and name without
  // extension) taking them.
  void MoveFilesOneByOne(const std::string& Target, bool BackupExtensions);
  // Puts the content of the copy stream StreamName in place of the open
  // index file's, whole (see InternalRestoreIndex), and opens it again.
  void ReplaceIndexFile(const std::string& StreamName);
  // Puts Backup back as the index file (unless RemoveOnly), then deletes it.
  void RestoreIndexAndDeleteBackup(TEngineFile& Backup, bool RemoveOnly);
  // Undoes an open that failed part-way: drops the use it counted, releases
  // its locks and closes whatever files it opened, whatever the keep-open
  // setting, so that the table is closed again.
  void AbandonOpen(bool SystemOpen);
  // Hands the password's cipher context to the data and BLOB files (the
  // index file takes it from the data file).
  void AssignCryptoData();
  // Writes the dirty blocks and headers of every open file, the data file
  // last (see FlushBuffers), through the journal when the table has one. A
  // failure puts the files back as they were and leaves what the flush
  // wrote waiting in the caches again, for a later flush or a discard; when
  // putting back fails too, the journal keeps it for the next lock or flush.
  // TransactionJournal, when not empty, names the transaction journal of a
  // commit over several tables: the journal then stays whole after the
  // flush, which is kept in FCommitFlush (see WriteCommitPart).
  void WriteBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                    bool ForceBlobHeader, bool ForceOSFlush,
                    const std::string& TransactionJournal = {});
  // What one flush writes of each file (by TTableFileKind): the runs of
  // blocks, the parts of them whose bytes change (TBufferedFile::
  // WaitingChanges), and the parts of the header area.
  struct TFlushWrites {
    std::array<std::vector<TFileRange>, kTableFileKinds> Runs;
    std::array<std::vector<TFileRange>, kTableFileKinds> Changes;
    std::array<std::vector<TFileRange>, kTableFileKinds> HeaderParts;
    bool Empty() const;
  };
  TFlushWrites PlanWrites(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader);
  // The writes of WriteBuffers, in their order, with no journal.
  void WriteInPlace(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader, bool ToDisk);
  // WriteInPlace, its before-images in the journal first (when it writes
  // anything), the journal emptied once it is through, unless it names a
  // transaction journal (see WriteBuffers).
  void WriteThroughJournal(bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                           bool ToDisk, const std::string& TransactionJournal);
  // Puts back a flush of this process that failed and could not be undone,
  // so that the images taken next show the files as they were before it;
  // the caches still hold what it wrote, waiting. Not while the journal is
  // open over blocks written to make room: that is work to complete.
  void PutBackFailedFlush(bool ToDisk);
  // One flush's before-images, in the journal: the files' lengths before it
  // and the transaction journal it names (Lengths, without entries), and
  // where its entries begin in the journal, which keeps them until the
  // flush is complete or put back.
  struct TJournaledImages {
    TJournalContent Lengths;
    int64_t EntriesAt = 0;
  };
  // Writes the before-images of Writes to the journal ahead of the writes
  // they cover: what stands on disk now in every range written within the
  // files' lengths (within the lengths the open journal began with, when
  // there is one), as a new journal naming TransactionJournal or appended
  // to the open one. Taken from the images the caches kept where they have
  // them (see WriteLockTable), read from the files otherwise, and written a
  // bounded piece at a time: a flush of a whole cache holds no copy of it in
  // memory.
  TJournaledImages JournalBeforeImages(const TFlushWrites& Writes,
                                       const std::string& TransactionJournal, bool ToDisk);
  // Completes the journal open over blocks written to make room, by a
  // flush, before a write outside it changes the files: put back over that
  // write, its images would mix two states of the table.
  void CompleteOpenJournal();
  // Shrinks each open file's cache towards its target.
  void AdjustFileBuffers();
  // Puts back Images, read back from the journal, after a failed flush of
  // Writes and empties the journal unless it is open over blocks written to
  // make room (then Images cover only the failed writes, and the rest
  // stays); never raises.
  void UndoFailedFlush(const TJournaledImages& Images, const TFlushWrites& Writes, bool ToDisk);
  // Puts back what the journal on disk holds and empties it: true when it
  // held a flush to undo, false when it was empty, cut off or of a complete
  // commit (then only emptied).
  bool RestoreFromJournal(bool ToDisk);
  // Whether Journal belongs to a commit over several tables that passed its
  // commit point: the transaction journal it names is gone.
  bool CommitPointPassed(const TJournalContent& Journal) const;
  // The open files by kind; null for one the table has not open.
  std::array<TBufferedFile*, kTableFileKinds> OpenFiles() const;
  // The same, as the journal's routines take them.
  std::array<TEngineFile*, kTableFileKinds> JournaledFiles() const;
  // Closes the journal; removes it when it holds nothing and no other
  // process may be using it (this one holds the table exclusively, or gets
  // the write lock at the first attempt). One that holds a flush to undo
  // stays for the next process.
  void CloseJournal();
  // Drops every change that is not on disk: blocks written to make room
  // since the last complete flush, which the journal puts back, the cached
  // blocks, dirty ones included, and the headers, which are read again;
  // then cuts each file back to what its header holds (not while the
  // journal holds a flush that could not be undone: the journal puts the
  // lengths back).
  void DiscardUnwrittenChanges();
  // Counts a rewind (Rewinds) and drops the scans kept of the state given up.
  void CountRewind();
  // Cuts off what a write that did not complete left beyond the blocks each
  // file's header holds. Only under the table's transaction byte, which
  // keeps every other writer out.
  void CutUnwrittenBlocks();
  // The flush of one file: its blocks, then its header (forced, or when
  // blocks went out), then its definitions; to disk when asked and anything
  // was written. True when the header was written.
  bool FlushFile(TBufferedFile& File, bool ForceHeader, bool ForceOSFlush,
                 const std::function<bool()>& WriteDefinitions);
  // Raises ErrorCode with this table's and its directory's names.
  [[noreturn]] void RaiseTableError(uint16_t ErrorCode) const;
  // WriteLockTable's work once it holds the lock (LockedAfresh: with the
  // transaction byte, taken by this call): the undo of a flush left
  // half-way, change detection and the cut of leftover slots, as far as the
  // change count does not show them needless; true when it detected a
  // change or undid a flush.
  bool BringInStepForWriting(bool LockedAfresh);
  // Whether the directory's open transaction covers only listed tables.
  bool RestrictedTransaction() const;
  // Pauses the session's LockWait between two lock attempts; false once
  // Failures passes the session's LockRetries.
  bool WaitForLockRetry(int32_t Failures) const;
  // Sets RecordNum in Bitmap, growing it when needed.
  static void SetLockBit(TDataBitmap& Bitmap, int32_t RecordNum);

  // ---- The change count (table_change_count.cpp) ----
  // The table's count; empty without a lock-file entry or a shared area.
  TChangeCount ChangeCount() const;
  // Under the table's read or write lock (or holding it at its open), once
  // a flush left half-way is put back and the caches are in step with the
  // files: marks the count whole (unless the table is read-only, which puts
  // nothing back) and remembers it.
  void SyncChangeCount();
  // Before the first write in place of a flush, journal included.
  void AnnounceWriteInPlace();
  // Once the journal of the flush is empty: the files are whole. A flush
  // that began in step leaves the caches in step at the new count.
  void AnnounceFilesWhole();
  // Drops every cached block, headers kept: what a miss read without the
  // lock while another process wrote.
  void DropBlocksReadUnlocked();

  // How a cache miss of the fetch for a reader under way reads.
  enum class TMissRead : uint8_t {
    mrLocked,         // no fetch for a reader: under the read lock
    mrMayGoUnlocked,  // GetRecord, GetPage or GetBlock: as ReadLockForMiss decides
    mrUnlocked,       // it read without the lock, at FMissReadCount
  };
  // The scope of one fetch for a reader.
  class TReaderFetch {
   public:
    explicit TReaderFetch(TDataTable& Table) : FTable(Table), FOuter(Table.FMissRead) {
      Table.FMissRead = TMissRead::mrMayGoUnlocked;
    }
    ~TReaderFetch() { FTable.FMissRead = FOuter; }
    TReaderFetch(const TReaderFetch&) = delete;
    TReaderFetch& operator=(const TReaderFetch&) = delete;
    // Whether the fetch's miss read without the lock and the count moved
    // since: what it read may mix two states of the files. Inline for the
    // common case (a hit, or a miss under the lock), which every fetch pays.
    bool Overrun() const {
      return FTable.FMissRead == TMissRead::mrUnlocked && CountMovedSinceMiss();
    }

   private:
    bool CountMovedSinceMiss() const;

    TDataTable& FTable;
    TMissRead FOuter;
  };
  // Runs Fetch (a GetBuffer into Hold) as a fetch for a reader. A miss that
  // read without the lock while another process wrote drops what it read
  // and every cached block, even when the read failed its checks (a torn
  // block is a change, not damage), takes the read lock as a miss that
  // finds a change does, and reports the change.
  template <class TKind, class TFetch>
  bool FetchForReader(TBufferHold<TKind>& Hold, TFetch&& Fetch) {
    {
      TReaderFetch fetch(*this);
      try {
        if (!Fetch()) return false;
        if (!fetch.Overrun()) return true;
      } catch (const EKolvexEngineError&) {
        if (!fetch.Overrun()) throw;
      }
    }
    DropBlocksReadUnlocked();
    Hold.Release();
    ReadLockTable();
    return false;
  }

  TDataDirectory& FDataDirectory;
  uint16_t FUseCount = 0;
  uint16_t FClientUseCount = 0;
  std::string FTableName;
  std::string FErrorTableName;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  TDataTableLocks* FDataTableLocks = nullptr;  // owned by the directory's lock manager
  TDataBitmap FRecordLocks;
  TDataBitmap FTransactionRecordLocks;
  bool FTableLock = false;
  bool FTransactionTableLock = false;
  TDataBitmap FSemaphoreLocks;
  std::unique_ptr<TDataFile> FDataFile;
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;
  bool FMissingIndex = false;
  TKeptRecordSets FKeptRecordSets;
  uint32_t FRewinds = 0;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  std::unique_ptr<TDataPassword> FDataPassword;
  // Set by CreateTable for a result set, which no other process opens.
  bool FResultSet = false;
  // Whether flushes go through FJournal; decided when the files open.
  bool FJournaled = false;
  TRollbackJournal FJournal;
  // A flush of a commit over several tables, written in place with its
  // journal whole, until the commit point passes or it is put back.
  struct TCommitFlush {
    TJournaledImages Images;
    TFlushWrites Writes;
    bool ToDisk = false;
  };
  std::optional<TCommitFlush> FCommitFlush;
  // Whether LockForCommit took the write lock.
  bool FCommitWriteLock = false;
  // Whether a write lock looked for slots beyond the headers' ends since the
  // files opened.
  bool FLeftoverSlotsCut = false;
  // While FJournal is open over blocks written to make room (an exclusive
  // table's, since its last complete flush): the files' lengths it began
  // with, which no image it holds may pass.
  std::optional<std::array<int64_t, kTableFileKinds>> FOpenJournalLengths;
  // The change count at which the headers and the clean cached blocks were
  // last in step with the files; none until the open's.
  std::optional<uint64_t> FSyncedChangeCount;
  // Whether the writes in place under way began in step (AnnounceWriteInPlace).
  bool FWritingInStep = false;
  // The change count at which this process's last flush through the journal
  // left the files whole, having begun in step; none after a put-back. While
  // the count stands there, no other process wrote the files since, so the
  // lengths and header bytes its files know of the disk are the disk's own
  // (TBufferedFile::LearnDiskState): the next flush's journal takes them
  // without asking the system.
  std::optional<uint64_t> FFilesKnownAt;
  TMissRead FMissRead = TMissRead::mrLocked;
  uint64_t FMissReadCount = 0;
};

}  // namespace kolvex
