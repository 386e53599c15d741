// A session's handle on one open database: a directory holding the files of
// its tables, plus the lock file through which processes share it. The name
// "Memory" stands for the in-memory database, whose files live in the
// engine's list of memory files.
//
// The directory keeps exactly one shared table per table in use, sorted by
// name, so that every cursor of the process that works on a table shares its
// files, caches and locks. It registers the cursors and statements opened on
// it, creates, opens, closes, renames and deletes tables, makes temporary
// table names and runs database transactions.
//
// Transactions. A restricted transaction covers a list of tables: each table
// takes its own transaction byte in the lock file, in ascending table-id
// order, so two restricted transactions never wait on each other in opposite
// orders, and restricted transactions over disjoint tables run side by side.
// A whole-database transaction takes every table's transaction byte at once,
// so it excludes every other transaction on the database; its commit holds
// the read and write areas of every table, so no other process reads or
// writes the database while the changes go to disk.
//
// A database is used by one thread at a time, its session's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/handle_objects.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/registered_objects.h"
#include "engine/core/lock/lock_file.h"

namespace kolvex {

class TDataTable;
class THeldFiles;
struct TFieldDefinition;
struct TIndexDefinition;

// A step of a long operation (backup, restore) with its percentage done.
using pSteppedProgressCallback = bool(void* ClientData, const std::string& Step,
                                      uint16_t PercentDone);
// One log line of a long operation.
using pLogCallback = bool(void* ClientData, const std::string& LogMessage);

class TDataDirectory : public THandleObject, public TLockFileOwner {
 public:
  // Database names are cut to this many characters.
  static constexpr std::size_t kMaxNameLength = 60;

  // NewDirectory is the path with its trailing "\" (empty for "Memory"
  // without a path). Opens the lock file. With ReadOnly the database is
  // read-only, and a lock file that cannot be written leaves it without
  // locking; without it, such a lock file raises (TDataDirectoryLocks::Open).
  // A writable database on disk is rid of the temporary files that killed
  // processes left in it.
  TDataDirectory(TDataSession& Owner, const std::string& NewName, const std::string& NewDirectory,
                 bool ReadOnly);
  // A database of a remote session, known to the server as RemoteID: no
  // directory and no lock file of its own.
  TDataDirectory(TDataSession& Owner, const std::string& NewName, int32_t RemoteID,
                 bool ReadOnly);
  // Reset, then frees the registered statements and cursors, the shared
  // tables and the lock manager.
  ~TDataDirectory() override;

  // ---- Properties ----
  TDataSession& DataSession() const { return FDataSession; }
  const std::string& Name() const { return FName; }
  std::string Directory() const override { return FDirectory; }
  bool InMemory() const override;
  // The name under which the database appears in errors, backups and
  // callbacks: the directory without its trailing "\" (the name in a server
  // session).
  std::string ProperDataDirectoryName() const override;
  // Opened read-only: no writes, and no locks where the lock file could not
  // be written.
  bool ReadOnly() const { return FReadOnly; }
  // The database lives on the session's server.
  bool IsRemote() const { return FDataSession.IsRemote(); }
  // The server's id of a remote database.
  int32_t RemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t Value) { FRemoteID = Value; }
  // A remote database this client opened with a request, which its last
  // close answers with one; not one only a result set named.
  bool OpenedOnServer() const { return FOpenedOnServer; }
  void SetOpenedOnServer(bool Value) { FOpenedOnServer = Value; }
  // Shared tables stay open after their last cursor closes.
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
  uint16_t UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount();
  bool Resetting() const { return FResetting; }
  // A remote database has none: KOLVEX_REMOTEINVREQUEST.
  TDataDirectoryLocks& Locks();
  bool InTransaction() const { return FInTransaction; }
  bool RestrictedTransaction() const { return FRestrictedTransaction; }
  // Transaction triggers are not fired while set.
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  // The session's progress step in percent.
  uint16_t ProgressPercent() const { return FDataSession.ProgressPercent(); }
  // The shared tables, sorted by name.
  const std::vector<std::unique_ptr<TDataTable>>& DataTableList() const { return FDataTableList; }
  // The tables of a restricted transaction, in lock order.
  const std::vector<TDataTable*>& TransactionDataTableList() const {
    return FTransactionDataTableList;
  }
  bool HasOpenTables() const { return !FDataTableList.empty(); }
  // Server mode: the user's rights word on this database (bit n for
  // TDatabaseRight n), as the session's rights callback gave it.
  int32_t ServerRights() const { return FServerRights; }
  void SetServerRights(int32_t Value) { FServerRights = Value; }
  TCallbackObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
  void SetCallbackDatabaseObject(std::unique_ptr<TCallbackObject> Value);

  // Rolls back an open transaction and resets every registered statement,
  // cursor and shared table; frees the owner's callback object.
  void Reset();

  // ---- Registered cursors and statements ----
  // The directory frees those still registered when it is destroyed.
  // Removal does nothing for an object that is not registered, and while the
  // directory frees its lists.
  void AddDataCursor(TRegisteredCursor& Cursor);
  void RemoveDataCursor(TRegisteredCursor& Cursor);
  void AddQueryStatement(TRegisteredStatement& Statement);
  void RemoveQueryStatement(TRegisteredStatement& Statement);
  // Points the stepped-progress and log client objects, and those of every
  // registered cursor and statement, at NewClientData.
  void CheckCallbacks(void* NewClientData);

  // ---- Tables ----
  // The names of the database's tables, without paths and extensions; with
  // PartialDirectory, those of the directory's subdirectories as
  // "sub\name".
  std::vector<std::string> ListTableNames(bool PartialDirectory);
  std::vector<std::string> ListTableNames() override { return ListTableNames(false); }

  // Creates the table's files and returns its shared table, exclusive and
  // open once; the definitions and FillNewTable go to TDataTable::CreateTable
  // as they are (TextIndexDefinition null: no text index).
  // Raises 11013 on a read-only database and for a table in use or in a
  // transaction, by this process or (an open of its files) by another.
  TDataTable& CreateDataTable(const std::string& NewTableName, int32_t NewLocaleID,
                              uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                              bool NewEncrypted, const std::string& NewPassword,
                              const std::string& NewDescription, int32_t NewIndexPageSize,
                              int32_t NewBlobBlockSize, int32_t NewLastAutoIncID,
                              std::span<const TFieldDefinition> FieldDefinitions,
                              std::span<const TIndexDefinition> IndexDefinitions, bool IsTemporary,
                              bool UseTemporaryFlag, bool IsResultSet,
                              const TIndexDefinition* TextIndexDefinition = nullptr,
                              const TNewTableFiller& FillNewTable = nullptr);
  // The shared table of ExistingTableName, opened once more; a table that
  // was not listed is created, opened and listed. ExistingErrorTableName,
  // when not empty, names the table in errors. A table opened while an
  // unrestricted transaction runs joins it (result sets excepted). Raises
  // 11013 for an exclusive open of a table in use or kept open, and for any
  // open of a table held exclusively.
  TDataTable& OpenDataTable(const std::string& ExistingTableName,
                            const std::string& ExistingErrorTableName, bool IsExclusive,
                            bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                            bool IsSystemOpen, bool DoHeaderChecks);
  // Closes one open of the table; frees it when nothing holds it any more
  // (no use, no transaction, no keep-open setting). Raises 11010 for a table
  // that is not listed.
  void CloseDataTable(TDataTable& ExistingDataTable, bool FreeIfTemporary, bool IsResultSet,
                      bool IsSourceTable, bool IsSystemOpen);
  // Renames the table's files, possibly into NewDataDirectory, with the
  // normal or the backup extensions. Raises 11013 on a read-only database
  // and for a table in use, by this process or by another, whose open of
  // the files the change would take from under it (TDataTable::HoldFiles);
  // nothing changes then. A table held open only by the keep-open setting
  // is closed first.
  void RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                       const std::string& NewTableName, bool BackupExtensions);
  // Deletes the table's files, under the rules of RenameDataTable.
  void DeleteDataTable(const std::string& ExistingTableName);
  // Puts the files of the table NewTableName (one just rebuilt under a
  // temporary name) in place of TableName's, under the rules of
  // RenameDataTable for both, so that a process killed at any moment leaves
  // one of the two whole under TableName (TDataTable::ReplaceTable). With
  // KeepBackups the old files stay under the backup extensions.
  void ReplaceDataTable(const std::string& NewTableName, const std::string& TableName,
                        bool KeepBackups);
  // The same with TableName's files held in Held, those held there already
  // (by CopyDataTableFiles) held on.
  void ReplaceDataTable(const std::string& NewTableName, const std::string& TableName,
                        bool KeepBackups, THeldFiles& Held);
  // Copies the files of the table TableName, under the rules of
  // RenameDataTable, as those of the new table CopyName.
  void CopyDataTableFiles(const std::string& TableName, const std::string& CopyName);
  // The same with the files of both tables held in Held
  // (TDataTable::CopyFiles): the caller keeps TableName's held, so that no
  // other open comes between the copy and their replacement.
  void CopyDataTableFiles(const std::string& TableName, const std::string& CopyName,
                          THeldFiles& Held);
  // Whether a shared table of that name is listed or, unless OpenOnly, its
  // data file exists. The name may carry the data extension (the temporary
  // data extension when IsTemporary) or not.
  bool DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
  // A table name that no table of the database uses yet: the process id,
  // the calling thread's id and a counter, with the temporary data
  // extension ("<pid>_<tid>_<n>.dat"). Two processes or threads never
  // compute the same name.
  std::string GetTempDataTableName();

  // Raises 11013 naming TableName and the database when it is read-only.
  void CheckNotReadOnly(const std::string& TableName) const;
  // Commits an open transaction, flushing to disk and releasing its locks.
  void CheckTransaction();

  // ---- Transactions ----
  // Starts a transaction over the listed tables (restricted), or over the
  // whole database when TablesList is null or empty. Does nothing on a
  // read-only database or while a transaction is open. Raises 10229 when
  // the database transaction lock is not obtained; a failing start, a start
  // trigger that raises included, leaves no table in the transaction.
  void StartTransaction(const std::vector<std::string>* TablesList);
  // Writes the transaction's changes (to disk with ForceFlush). With
  // ReleaseLocks the transaction ends; without, it stays open with its
  // deferred locks kept and no trigger fired. A commit that raises leaves
  // the transaction open: a retried commit writes what is left, a rollback
  // drops it. Where several tables write, the commit reaches all of them or
  // none, also when its process dies (CommitTablesAsOne).
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  // Drops the transaction's changes and ends it.
  void RollbackTransaction();
  // A remote database takes over the transaction state that a statement
  // changed on the server, without a request of its own.
  void FollowRemoteTransaction(bool InTransaction, bool Restricted);

  // ---- Remote calls ----
  // One request of a remote database: the database's id, then the blocks
  // PackArguments appends; the server's stepped-progress and log callbacks
  // reach DoSteppedProgress and DoLog while it works.
  void RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                      const TRemoteUnpackBlocks& UnpackBlocks = {});

  // ---- Progress and log of backup and restore ----
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback* Callback);
  void SetLogCallback(void* ClientData, pLogCallback* Callback);
  // Reports FileName's progress as "<table> (data)", " (indexes)" or
  // " (BLOBs)" by its extension; other files report nothing. A remote
  // database reports the server's step text as it is.
  void DoSteppedProgress(const std::string& FileName, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage);
  // Whether the callbacks are installed: a server asked for a long
  // operation sends its reports only when they are.
  bool HasSteppedProgressCallback() const { return FSteppedProgressCallback != nullptr; }
  bool HasLogCallback() const { return FLogCallback != nullptr; }
  // A copy-file callback for engine file copies; ClientData is the
  // directory.
  static bool CopyFileProgress(void* ClientData, const std::string& FileName, uint16_t PercentDone);

 private:
  // Trigger types of the transaction trigger.
  static constexpr uint8_t kTransactionStarted = 0;
  static constexpr uint8_t kTransactionCommitted = 1;
  static constexpr uint8_t kTransactionRolledBack = 2;

  // The data extension, or the temporary one.
  const std::string& DataExtension(bool IsTemporary) const;
  // The name a shared table is given: trimmed, without the data extension.
  std::string TableNameOf(const std::string& TableName, bool IsTemporary) const;
  // The name tables are listed and found by: the file part without the
  // data extension, cut to kMaxNameLength characters; compared ignoring
  // case.
  std::string ListedTableName(const std::string& TableName, bool IsTemporary) const;
  std::string ListedTableName(const TDataTable& Table) const;
  // Index in FDataTableList of the table listed as ListedName, or where it
  // would be inserted; Found tells which.
  std::size_t LocateDataTable(const std::string& ListedName, bool& Found) const;
  TDataTable* FindDataTable(const std::string& ListedName) const;
  TDataTable& InsertDataTable(std::unique_ptr<TDataTable> Table);
  // Removes Table from the list and hands it over; null when not listed.
  std::unique_ptr<TDataTable> TakeDataTable(TDataTable& Table);
  // The shared tables in list order, safe to walk while the list changes.
  std::vector<TDataTable*> ListedTables() const;
  // A new, closed shared table of this database.
  std::unique_ptr<TDataTable> NewDataTable(const std::string& TableName,
                                           const std::string& ErrorTableName, bool IsExclusive,
                                           bool IsTemporary);
  // Whether an open or close counts as a client's use of the table.
  static bool CountsClientUse(bool IsResultSet, bool IsSourceTable);
  // A table opened while an unrestricted transaction runs takes part in it.
  void JoinTransaction(TDataTable& Table, bool IsResultSet);
  // No use, no transaction and no keep-open setting holds Table.
  bool HeldByNothing(const TDataTable& Table) const;
  // Raises 11013 for a table in use or in a transaction in this process
  // (another process's use refuses the change of the files itself).
  void CheckNotInUse(const TDataTable& Table, const std::string& TableName) const;
  // Closes a table that only the keep-open setting holds open, with the
  // setting switched off for that close.
  void CloseKeptOpenTable(TDataTable& Table);
  // The table TableName, closed and off the list, for a change of its files:
  // a listed one under the rules of RenameDataTable, else a new object.
  std::unique_ptr<TDataTable> TakeClosedDataTable(const std::string& TableName);
  [[noreturn]] void RaiseTableError(uint16_t ErrorCode, const std::string& TableName) const;

  // Commits Tables: with two or more of them writing through their
  // journals, as one (CommitTablesAsOne); else table by table, each flush
  // whole by its own journal.
  void CommitTables(const std::vector<TDataTable*>& Tables, bool ForceFlush, bool ReleaseLocks);
  // Commits Tables through a transaction journal (transaction_journal.h):
  // a failure before its deletion, the commit point, puts every table back
  // as it was and leaves each in the transaction, as a failed commit of one
  // table does.
  void CommitTablesAsOne(const std::vector<TDataTable*>& Tables, bool ForceFlush,
                         bool ReleaseLocks);
  void StartRestrictedTransaction(const std::vector<std::string>& TablesList);
  void StartWholeTransaction();
  // Undoes a start that failed part-way.
  void AbandonStart();
  // Fires the start trigger; a trigger that raises abandons the start.
  void FireStartTrigger();
  // The tables the open transaction covers.
  std::vector<TDataTable*> TransactionTables() const;
  std::vector<std::string> TransactionTableNames() const;
  void EndTransaction(uint8_t TriggerType);
  // The trigger gets the table names of a restricted transaction, none for
  // a whole-database one.
  void FireTransactionTrigger(uint8_t TriggerType);
  void FireTransactionTrigger(uint8_t TriggerType, const std::vector<std::string>& TableNames);
  // Frees every shared table that nothing holds any more.
  void CloseUnusedTables();
  // The remote branches of the transactions: the server's tables hold the
  // transaction, this side fires the triggers (with the names the start
  // listed); a start its trigger refuses is rolled back on the server.
  void StartRemoteTransaction(const std::vector<std::string>* TablesList);
  void CommitRemoteTransaction(bool ForceFlush, bool ReleaseLocks);
  void RollbackRemoteTransaction();

  TDataSession& FDataSession;
  std::string FName;
  std::string FDirectory;
  bool FReadOnly = false;
  int32_t FRemoteID = 0;
  bool FOpenedOnServer = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TDataDirectoryLocks> FLocks;
  bool FFreeing = false;
  std::vector<std::unique_ptr<TDataTable>> FDataTableList;
  std::vector<TDataTable*> FTransactionDataTableList;
  // A remote restricted transaction's tables, as its triggers name them.
  std::vector<std::string> FRemoteTransactionTables;
  std::vector<TRegisteredCursor*> FDataCursorList;
  std::vector<TRegisteredStatement*> FQueryStatementList;
  uint16_t FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  int32_t FServerRights = 0;
  void* FSteppedProgressClientData = nullptr;
  pSteppedProgressCallback* FSteppedProgressCallback = nullptr;
  void* FLogClientData = nullptr;
  pLogCallback* FLogCallback = nullptr;
  std::unique_ptr<TCallbackObject> FCallbackDatabaseObject;
};

}  // namespace kolvex
