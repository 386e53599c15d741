/*
 * Keeps the state of one open database: its list of tables, its registered cursors and statements,
 * its locks object and its callbacks. Table operations look the name up in a sorted list of table
 * objects, refuse a table that is in use, close one that is merely kept open, and then leave the
 * work on the files to the table object. A table enters the list only after its open or creation
 * has succeeded, and leaves it when nothing holds it any more. A remote database has no locks
 * object, and what it must learn about unlisted tables it asks through a remote exchange. The list
 * order, the use counts and the transaction state of the tables have to stay in step, as every
 * lookup and conflict check relies on them.
 */
#include "engine/core/database/data_directory.h"

#include <algorithm>
#include <utility>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/database/transaction_journal.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/file/held_files.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_routines.h"

namespace kolvex {

TDataDirectory::TDataDirectory(TDataSession& Owner, const std::string& NewName,
                               const std::string& NewDirectory, bool ReadOnly)
    : FDataSession(Owner), FName(NewName.substr(0, kMaxNameLength)), FDirectory(NewDirectory) {
  FLocks = std::make_unique<TDataDirectoryLocks>(*this);
  FLocks->Open(ReadOnly);
  // The database is read-only when the caller asks for it or when the locks object reports it
  // after opening, so the locks must be opened before this line. The cleanup below depends on the
  // result, since it deletes files.
  FReadOnly = ReadOnly || FLocks->ReadOnly();
  // Files staged by a process that was killed before it moved them into
  // place would stay for ever.
  if (!FReadOnly && !InMemory()) {
    // One listing of the folder serves every kind of leftover looked for. A
    // journal among them that names a file it must not (journal_names.h)
    // refuses the open, with nothing of it acted on.
    const TFolderListingScope oneListing;
    GetFileRegistry().RemoveStaleTempFiles(FDirectory);
    // So would the journal of a commit that died before its first table
    // was written.
    RemoveStaleTransactionJournals(FDirectory);
  }
}

// A remote database gets neither a directory nor a locks object, and nothing is cleaned up here.
// FLocks stays null, which is what Locks() tests.
TDataDirectory::TDataDirectory(TDataSession& Owner, const std::string& NewName, int32_t RemoteID,
                               bool ReadOnly)
    : FDataSession(Owner),
      FName(NewName.substr(0, kMaxNameLength)),
      FReadOnly(ReadOnly),
      FRemoteID(RemoteID) {}

TDataDirectoryLocks& TDataDirectory::Locks() {
  // The raise must not return, because the next line dereferences the pointer that was just found
  // null.
  if (!FLocks) RaiseRemoteUnsupported(FDataSession.RemoteChannel(), {.DatabaseName = FName});
  return *FLocks;
}

TDataDirectory::~TDataDirectory() {
  // A destructor cannot report: a database whose rollback fails is freed
  // all the same, and closing its tables releases their locks.
  try {
    // Reset comes first because the rollback and the resets need the statements, cursors and
    // tables that are freed further down.
    Reset();
  } catch (const std::exception&) {
  }
  // With this flag set, RemoveDataCursor and RemoveQueryStatement leave the lists alone. The loops
  // below walk the live lists while deleting, and an erase from within a destructor would
  // invalidate their iterators.
  FFreeing = true;
  for (TRegisteredStatement* statement : FQueryStatementList) delete statement;
  FQueryStatementList.clear();
  for (TRegisteredCursor* cursor : FDataCursorList) delete cursor;
  FDataCursorList.clear();
  FTransactionDataTableList.clear();
  // Every table closes its files now, kept open or not.
  FKeepTablesOpen = false;
  // The tables are destroyed while the locks object still exists; it goes last.
  FDataTableList.clear();
  FLocks.reset();
}

bool TDataDirectory::InMemory() const {
  return IsMemoryDatabaseName(FName);
}

std::string TDataDirectory::ProperDataDirectoryName() const {
  // On a server and for a remote database the name stands in for the path, so error reports built
  // from this carry the directory only for a local session.
  return FDataSession.IsServer() || IsRemote() ? FName : RemoveTrailingBackslash(FDirectory);
}

void TDataDirectory::DecUseCount() {
  // The count stops at zero, so a surplus call does no harm.
  if (FUseCount > 0) --FUseCount;
}

void TDataDirectory::SetCallbackDatabaseObject(std::unique_ptr<TCallbackObject> Value) {
  FCallbackDatabaseObject = std::move(Value);
}

// Brings the database back to an idle state without freeing it. The rollback runs before
// statements, cursors and tables are reset. When it raises, those resets are skipped and the error
// reaches the caller; the destructor swallows it and frees everything regardless.
void TDataDirectory::Reset() {
  FResetting = true;
  // Clears the flag on every way out, also when the rollback or one of the resets raises.
  struct TResettingScope {
    bool& Flag;
    ~TResettingScope() { Flag = false; }
  } resetting{FResetting};
  FCallbackDatabaseObject.reset();
  RollbackTransaction();
  // Resetting a statement or cursor may unregister it or close its table:
  // walk copies of the lists.
  for (TRegisteredStatement* statement : std::vector(FQueryStatementList)) statement->Reset();
  for (TRegisteredCursor* cursor : std::vector(FDataCursorList)) cursor->Reset();
  for (TDataTable* table : ListedTables()) table->Reset();
}

// ---- Registered cursors and statements ----

namespace {

// Removes the entry by address. An object that is not in the list is ignored, so unregistering
// twice is harmless.
template <typename T>
void Unregister(std::vector<T*>& List, T& Object) {
  const auto found = std::find(List.begin(), List.end(), &Object);
  if (found != List.end()) List.erase(found);
}

}  // namespace

// The list holds bare pointers, yet the destructor deletes whatever is still in it. A cursor
// destroyed earlier has to be removed first, or it would be deleted a second time. The same holds
// for statements.
void TDataDirectory::AddDataCursor(TRegisteredCursor& Cursor) {
  FDataCursorList.push_back(&Cursor);
}

void TDataDirectory::RemoveDataCursor(TRegisteredCursor& Cursor) {
  if (!FFreeing) Unregister(FDataCursorList, Cursor);
}

void TDataDirectory::AddQueryStatement(TRegisteredStatement& Statement) {
  FQueryStatementList.push_back(&Statement);
}

void TDataDirectory::RemoveQueryStatement(TRegisteredStatement& Statement) {
  if (!FFreeing) Unregister(FQueryStatementList, Statement);
}

// Swaps the client data only where a callback is set, leaving the callback functions as they are,
// and hands the new value on to every registered cursor and statement.
void TDataDirectory::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
  for (TRegisteredCursor* cursor : FDataCursorList) cursor->CheckCallbacks(NewClientData);
  for (TRegisteredStatement* statement : FQueryStatementList)
    statement->CheckCallbacks(NewClientData);
}

// ---- Table names and the table list ----

const std::string& TDataDirectory::DataExtension(bool IsTemporary) const {
  const TDataEngine& engine = FDataSession.DataEngine();
  return IsTemporary ? engine.FDataTempExtension : engine.FDataExtension;
}

// The name a table object is given. Blanks are trimmed first, since a trailing one would hide the
// extension from the removal. Unlike ListedTableName, this neither extracts the file name nor cuts
// the length.
std::string TDataDirectory::TableNameOf(const std::string& TableName, bool IsTemporary) const {
  return RemoveFileExt(TrimStr(TableName), DataExtension(IsTemporary));
}

// The key a table is listed and looked up under. Names that differ only beyond kMaxNameLength
// characters yield the same key and therefore mean the same entry.
std::string TDataDirectory::ListedTableName(const std::string& TableName, bool IsTemporary) const {
  return ExtractFileNameNoExt(TrimStr(TableName), DataExtension(IsTemporary))
      .substr(0, kMaxNameLength);
}

// The key is worked out afresh from the table's present name and temporary flag, not stored.
// Renaming a table while it is listed could therefore break the sort order; RenameDataTable takes
// it out first.
std::string TDataDirectory::ListedTableName(const TDataTable& Table) const {
  return ListedTableName(Table.TableName(), Table.Temporary());
}

// Binary search in the list, which must be sorted by CompareNoCase of the listed names. The result
// is the entry's index when Found is true, otherwise the place to insert the name. With customer
// and orders listed, looking for items gives index 1 and Found false, while looking for orders
// gives index 1 and Found true.
std::size_t TDataDirectory::LocateDataTable(const std::string& ListedName, bool& Found) const {
  const auto position =
      std::lower_bound(FDataTableList.begin(), FDataTableList.end(), ListedName,
                       [this](const std::unique_ptr<TDataTable>& Table, const std::string& Name) {
                         return CompareNoCase(ListedTableName(*Table), Name) < 0;
                       });
  Found = position != FDataTableList.end() &&
          CompareNoCase(ListedTableName(**position), ListedName) == 0;
  return static_cast<std::size_t>(position - FDataTableList.begin());
}

TDataTable* TDataDirectory::FindDataTable(const std::string& ListedName) const {
  bool found = false;
  const std::size_t index = LocateDataTable(ListedName, found);
  return found ? FDataTableList[index].get() : nullptr;
}

// Puts the table where the sort order wants it. The caller sees to it that the name is not listed
// yet, as a duplicate would simply land in front of the present entry. The returned reference
// survives later insertions, because the list moves only the owning pointers and not the tables.
TDataTable& TDataDirectory::InsertDataTable(std::unique_ptr<TDataTable> Table) {
  bool found = false;
  const std::size_t index = LocateDataTable(ListedTableName(*Table), found);
  const auto inserted = FDataTableList.insert(
      FDataTableList.begin() + static_cast<std::ptrdiff_t>(index), std::move(Table));
  return **inserted;
}

// Searches by address rather than by name, and hands ownership to the caller. A caller that drops
// the result thereby destroys the table, which is how the close and delete paths below free it.
std::unique_ptr<TDataTable> TDataDirectory::TakeDataTable(TDataTable& Table) {
  const auto found = std::find_if(FDataTableList.begin(), FDataTableList.end(),
                                  [&](const auto& Listed) { return Listed.get() == &Table; });
  if (found == FDataTableList.end()) return nullptr;
  std::unique_ptr<TDataTable> taken = std::move(*found);
  FDataTableList.erase(found);
  return taken;
}

// A copy of the pointers without ownership, so that a walk over it is not upset when the list
// itself changes.
std::vector<TDataTable*> TDataDirectory::ListedTables() const {
  std::vector<TDataTable*> tables;
  for (const auto& table : FDataTableList) tables.push_back(table.get());
  return tables;
}

// Builds a table object that is neither opened nor listed; the caller does both when needed. It
// takes over the read-only state of the database.
std::unique_ptr<TDataTable> TDataDirectory::NewDataTable(const std::string& TableName,
                                                         const std::string& ErrorTableName,
                                                         bool IsExclusive, bool IsTemporary) {
  auto table = std::make_unique<TDataTable>(*this);
  table->SetTableName(TableNameOf(TableName, IsTemporary));
  table->SetErrorTableName(ErrorTableName);
  table->SetExclusive(IsExclusive);
  table->SetTemporary(IsTemporary);
  table->SetReadOnly(FReadOnly);
  return table;
}

void TDataDirectory::RaiseTableError(uint16_t ErrorCode, const std::string& TableName) const {
  // Callers rely on this not returning: they carry on with the open, close or change right after
  // their check.
  FDataSession.DataEngine().RaiseError(
      ErrorCode, {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName});
}

void TDataDirectory::CheckNotReadOnly(const std::string& TableName) const {
  if (FReadOnly) RaiseTableError(KOLVEX_OSEACCES, TableName);
}

std::vector<std::string> TDataDirectory::ListTableNames(bool PartialDirectory) {
  if (IsRemote()) {
    std::vector<std::string> names;
    // PartialDirectory plays no part for a remote database; the request is sent without it.
    RemoteExchange(REQUEST_GETTABLENAMES, {},
                   [&](TRemoteUnpacker& Reply) { names = Reply.UnpackStrings(); });
    return names;
  }
  const std::string& extension = FDataSession.DataEngine().FDataExtension;
  const std::string mask = PartialDirectory
                               ? RemoveTrailingBackslash(FDirectory) + "*\\*" + extension
                               : FDirectory + "*" + extension;
  return GetFileRegistry().GetFileNames(InMemory(), mask, false, false);
}

bool TDataDirectory::DataTableExists(const std::string& SearchTableName, bool OpenOnly,
                                     bool IsTemporary) {
  // The list is asked first, so a listed table is found without touching the disk or the server.
  // OpenOnly ends the search there.
  if (FindDataTable(ListedTableName(SearchTableName, IsTemporary)) != nullptr) return true;
  if (OpenOnly) return false;
  if (IsRemote()) {
    bool exists = false;
    RemoteExchange(
        REQUEST_TABLEEXISTS, [&](TRemotePacker& Request) { Request.PackString(SearchTableName); },
        [&](TRemoteUnpacker& Reply) { exists = Reply.UnpackBoolean(); });
    return exists;
  }
  const std::string& extension = DataExtension(IsTemporary);
  return GetFileRegistry().FileExists(
      FDirectory + ForceFileExt(SearchTableName, extension, extension), InMemory(), false);
}

std::string TDataDirectory::GetTempDataTableName() {
  // The process id keeps processes apart and the thread id (unique among
  // the system's live threads) the threads of one process; the counter
  // steps past names already taken in this database.
  const std::string prefix =
      std::to_string(CurrentProcessID()) + "_" + std::to_string(CurrentThreadID()) + "_";
  const std::string& extension = DataExtension(true);
  // Process 1200 and thread 3400 first try 1200_3400_0 plus the temporary extension, then
  // 1200_3400_1, and so on. The name is not reserved: until a table is listed or a file created
  // under it, another call on the same thread returns it again.
  for (uint32_t counter = 0;; ++counter) {
    std::string candidate = prefix + std::to_string(counter) + extension;
    if (!DataTableExists(candidate, false, true)) return candidate;
  }
}

// ---- Open, close, create, rename, delete ----

bool TDataDirectory::CountsClientUse(bool IsResultSet, bool IsSourceTable) {
  // An open counts as a client's use when both flags are set or neither is: a plain table (false,
  // false) and a result set opened as a source (true, true) count, while a plain table opened as a
  // source (false, true) does not. CloseDataTable must be given the same flags as the open, or the
  // client count drifts.
  return IsResultSet == IsSourceTable;
}

void TDataDirectory::JoinTransaction(TDataTable& Table, bool IsResultSet) {
  // A remote table's transaction runs on the server.
  if (FInTransaction && !FRestrictedTransaction && !IsResultSet && !IsRemote())
    Table.StartTransaction();
}

TDataTable& TDataDirectory::OpenDataTable(const std::string& ExistingTableName,
                                          const std::string& ExistingErrorTableName,
                                          bool IsExclusive, bool IsTemporary, bool IsResultSet,
                                          bool IsSourceTable, bool IsSystemOpen,
                                          bool DoHeaderChecks) {
  // A listed table is shared by all its users through one object, so the lookup decides between
  // joining that object and creating a new one.
  TDataTable* table = FindDataTable(ListedTableName(ExistingTableName, IsTemporary));
  if (table != nullptr) {
    // A system open takes a listed table as it stands, without opening it again or counting a use.
    if (IsSystemOpen) return *table;
    // The table is held by a user, a transaction or the keep-open setting, so its exclusive and
    // temporary flags must not change.
    if (table->UseCount() > 0 || table->InTransaction() || FKeepTablesOpen) {
      // Exclusive use on either side is a conflict, except when only the transaction holds the
      // table. With use count 1, an exclusive request is refused; with use count 0 inside a
      // transaction, the same request gets through; with use count 0 and the table merely kept
      // open, it is refused again.
      if ((table->Exclusive() || IsExclusive) && (table->UseCount() > 0 || !table->InTransaction()))
        RaiseTableError(KOLVEX_OSEACCES, ExistingTableName);
      table->OpenTable(false, DoHeaderChecks);
    } else {
      // Nobody holds the listed table, so the new opener's flags can replace the old ones. They
      // must be set before OpenTable.
      table->SetExclusive(IsExclusive);
      table->SetTemporary(IsTemporary);
      table->OpenTable(false, DoHeaderChecks);
      try {
        JoinTransaction(*table, IsResultSet);
      } catch (...) {
        // Undoes the open just made; otherwise the use would stay counted with no user left to
        // close it.
        table->CloseTable(false, false);
        throw;
      }
    }
  } else {
    // The new table is listed only after it has been opened and has joined the transaction. If
    // either step raises, the object is destroyed here and the list never knew it.
    std::unique_ptr<TDataTable> created =
        NewDataTable(ExistingTableName, ExistingErrorTableName, IsExclusive, IsTemporary);
    created->OpenTable(IsSystemOpen, DoHeaderChecks);
    JoinTransaction(*created, IsResultSet);
    table = &InsertDataTable(std::move(created));
    if (IsSystemOpen) return *table;
  }
  if (CountsClientUse(IsResultSet, IsSourceTable)) table->IncClientUseCount();
  return *table;
}

bool TDataDirectory::HeldByNothing(const TDataTable& Table) const {
  // An exclusive table is let go even when tables are kept open. If it stayed listed, the check in
  // OpenDataTable would refuse every later ordinary open of it, with no user left to release it.
  return Table.UseCount() == 0 && !Table.InTransaction() && (!FKeepTablesOpen || Table.Exclusive());
}

// Ends one use of a listed table and frees the object when nothing holds it any longer. The
// caller's reference may then be dead and must not be used after this call.
void TDataDirectory::CloseDataTable(TDataTable& ExistingDataTable, bool FreeIfTemporary,
                                    bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) {
  const bool listed =
      std::any_of(FDataTableList.begin(), FDataTableList.end(),
                  [&](const auto& Table) { return Table.get() == &ExistingDataTable; });
  if (!listed) RaiseTableError(KOLVEX_OSENOENT, ExistingDataTable.ProperTableName());
  if (IsSystemOpen) {
    ExistingDataTable.CloseTable(FreeIfTemporary, true);
    // A system close does not look at the keep-open setting: without users and outside a
    // transaction the table leaves the list.
    if (ExistingDataTable.UseCount() == 0 && !ExistingDataTable.InTransaction())
      TakeDataTable(ExistingDataTable);
    return;
  }
  // The use count can already be zero, for instance when only a transaction still holds the table;
  // then there is no use to end.
  if (ExistingDataTable.UseCount() > 0) ExistingDataTable.CloseTable(FreeIfTemporary, false);
  if (HeldByNothing(ExistingDataTable)) {
    // The discarded result destroys the table, and its client count goes with it, so the decrement
    // below is for surviving tables only.
    TakeDataTable(ExistingDataTable);
    return;
  }
  if (CountsClientUse(IsResultSet, IsSourceTable)) ExistingDataTable.DecClientUseCount();
}

TDataTable& TDataDirectory::CreateDataTable(
    const std::string& NewTableName, int32_t NewLocaleID, uint16_t NewUserMajorVersion,
    uint16_t NewUserMinorVersion, bool NewEncrypted, const std::string& NewPassword,
    const std::string& NewDescription, int32_t NewIndexPageSize, int32_t NewBlobBlockSize,
    int32_t NewLastAutoIncID, std::span<const TFieldDefinition> FieldDefinitions,
    std::span<const TIndexDefinition> IndexDefinitions, bool IsTemporary, bool UseTemporaryFlag,
    bool IsResultSet, const TIndexDefinition* TextIndexDefinition,
    const TNewTableFiller& FillNewTable) {
  CheckNotReadOnly(NewTableName);
  // Both ways below create the files with the same arguments; they differ in whether a listed
  // object is reused or a new one is made.
  const auto createFiles = [&](TDataTable& Table) {
    Table.CreateTable(NewLocaleID, NewUserMajorVersion, NewUserMinorVersion, NewEncrypted,
                      NewPassword, NewDescription, NewIndexPageSize, NewBlobBlockSize,
                      NewLastAutoIncID, FieldDefinitions, IndexDefinitions, UseTemporaryFlag,
                      IsResultSet, TextIndexDefinition, FillNewTable);
  };
  if (TDataTable* table = FindDataTable(ListedTableName(NewTableName, IsTemporary))) {
    // The check precedes any change, so a refused call leaves the listed table and its flags as
    // they were.
    CheckNotInUse(*table, NewTableName);
    CloseKeptOpenTable(*table);
    const bool wasExclusive = table->Exclusive();
    const bool wasTemporary = table->Temporary();
    table->SetExclusive(true);
    table->SetTemporary(IsTemporary);
    try {
      createFiles(*table);
    } catch (...) {
      // The table stays listed, closed: an exclusive flag left behind would
      // refuse every later shared open of it.
      table->SetExclusive(wasExclusive);
      table->SetTemporary(wasTemporary);
      throw;
    }
    return *table;
  }
  // A new table is created exclusively and listed only once its files exist. On failure the object
  // is destroyed and the list is unchanged.
  std::unique_ptr<TDataTable> created = NewDataTable(NewTableName, {}, true, IsTemporary);
  createFiles(*created);
  return InsertDataTable(std::move(created));
}

void TDataDirectory::CheckNotInUse(const TDataTable& Table, const std::string& TableName) const {
  // A table in a transaction counts as in use: its files are open and its
  // commit would write into them.
  if (Table.UseCount() > 0 || Table.InTransaction()) RaiseTableError(KOLVEX_OSEACCES, TableName);
}

void TDataDirectory::CloseKeptOpenTable(TDataTable& Table) {
  if (!Table.IsOpen()) return;
  // The setting is turned off just for this close, so that the table gives up its files instead of
  // staying open. The guard below puts the old value back even when CloseTable raises. Callers run
  // CheckNotInUse first, so no user or transaction loses the table.
  const bool keepTablesOpen = std::exchange(FKeepTablesOpen, false);
  struct TRestore {
    bool& Setting;
    bool Value;
    ~TRestore() { Setting = Value; }
  } restore{FKeepTablesOpen, keepTablesOpen};
  Table.CloseTable(false, false);
}

void TDataDirectory::RenameDataTable(const std::string& ExistingTableName,
                                     TDataDirectory& NewDataDirectory,
                                     const std::string& NewTableName, bool BackupExtensions) {
  CheckNotReadOnly(ExistingTableName);
  TDataTable* table = FindDataTable(ListedTableName(ExistingTableName, false));
  if (table == nullptr) {
    // An unlisted table needs no list upkeep: a passing object does the rename and is destroyed at
    // the end of the statement.
    NewDataTable(ExistingTableName, {}, false, false)
        ->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
    return;
  }
  CheckNotInUse(*table, ExistingTableName);
  CloseKeptOpenTable(*table);
  table->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
  // The table is taken out only after the rename has succeeded, so a failed one leaves it listed
  // under its old name. It must be out before its name changes, because its place in the list
  // follows from the name.
  std::unique_ptr<TDataTable> renamed = TakeDataTable(*table);
  // A table moved into another database is no longer one of this one's.
  if (&NewDataDirectory != this) return;
  renamed->SetTableName(TableNameOf(ExtractFileNameNoExt(NewTableName), false));
  InsertDataTable(std::move(renamed));
}

void TDataDirectory::DeleteDataTable(const std::string& ExistingTableName) {
  CheckNotReadOnly(ExistingTableName);
  TDataTable* table = FindDataTable(ListedTableName(ExistingTableName, false));
  if (table == nullptr) {
    NewDataTable(ExistingTableName, {}, false, false)->DeleteTable();
    return;
  }
  CheckNotInUse(*table, ExistingTableName);
  CloseKeptOpenTable(*table);
  table->DeleteTable();
  // Reached only when the deletion succeeded; after a failure the table stays listed, closed.
  TakeDataTable(*table);
}

void TDataDirectory::ReplaceDataTable(const std::string& NewTableName, const std::string& TableName,
                                      bool KeepBackups) {
  // This holder lasts for the one call. A caller that works on several tables can pass a single
  // holder of its own to the overload below.
  THeldFiles held(InMemory());
  ReplaceDataTable(NewTableName, TableName, KeepBackups, held);
}

void TDataDirectory::ReplaceDataTable(const std::string& NewTableName, const std::string& TableName,
                                      bool KeepBackups, THeldFiles& Held) {
  CheckNotReadOnly(TableName);
  // Both objects leave the list and are destroyed on return, also after a failure, so the next
  // open builds a new object instead of reusing what the old one knew of its files. When the
  // second table is in use, the call raises before any file is replaced.
  std::unique_ptr<TDataTable> rebuilt = TakeClosedDataTable(NewTableName);
  std::unique_ptr<TDataTable> old = TakeClosedDataTable(TableName);
  rebuilt->ReplaceTable(*old, KeepBackups, Held);
}

void TDataDirectory::CopyDataTableFiles(const std::string& TableName, const std::string& CopyName) {
  THeldFiles held(InMemory());
  CopyDataTableFiles(TableName, CopyName, held);
}

void TDataDirectory::CopyDataTableFiles(const std::string& TableName, const std::string& CopyName,
                                        THeldFiles& Held) {
  CheckNotReadOnly(TableName);
  std::unique_ptr<TDataTable> copy = TakeClosedDataTable(CopyName);
  TakeClosedDataTable(TableName)->CopyFiles(*copy, Held);
}

// Gives the caller a closed table object that is no longer listed, whether the name was listed or
// not. A table in use raises before it is taken out, so its users keep it.
std::unique_ptr<TDataTable> TDataDirectory::TakeClosedDataTable(const std::string& TableName) {
  TDataTable* table = FindDataTable(ListedTableName(TableName, false));
  if (table == nullptr) return NewDataTable(TableName, {}, false, false);
  CheckNotInUse(*table, TableName);
  CloseKeptOpenTable(*table);
  return TakeDataTable(*table);
}

// ---- Progress and log ----

void TDataDirectory::SetSteppedProgressCallback(void* ClientData,
                                                pSteppedProgressCallback* Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TDataDirectory::SetLogCallback(void* ClientData, pLogCallback* Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

// Local reports are reworded for people: the file orders with the data extension at 40 percent is
// reported as "orders (data)" and 40. A remote report is passed on with its text unchanged.
void TDataDirectory::DoSteppedProgress(const std::string& FileName, uint16_t PercentDone) {
  if (FSteppedProgressCallback == nullptr) return;
  if (IsRemote()) {
    FSteppedProgressCallback(FSteppedProgressClientData, FileName, PercentDone);
    return;
  }
  const TDataEngine& engine = FDataSession.DataEngine();
  const auto hasExtension = [&](const std::string& Extension) {
    // The extension is present exactly when removing it makes the name shorter.
    return RemoveFileExt(FileName, Extension).size() != FileName.size();
  };
  // A file with none of the three extensions falls through to the return and is not reported at
  // all.
  std::string kind;
  if (hasExtension(engine.FDataExtension))
    kind = " (data)";
  else if (hasExtension(engine.FIndexExtension))
    kind = " (indexes)";
  else if (hasExtension(engine.FBlobExtension))
    kind = " (BLOBs)";
  else
    return;
  FSteppedProgressCallback(FSteppedProgressClientData, ExtractFileNameNoExt(FileName) + kind,
                           PercentDone);
}

void TDataDirectory::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

// Adapts the member function to a plain callback: ClientData has to be the directory itself, since
// the cast is unchecked. The answer is always true.
bool TDataDirectory::CopyFileProgress(void* ClientData, const std::string& FileName,
                                      uint16_t PercentDone) {
  static_cast<TDataDirectory*>(ClientData)->DoSteppedProgress(FileName, PercentDone);
  return true;
}

}  // namespace kolvex
