/*
 * Connects a database component to an engine database through its session, and runs transactions,
 * backups and SQL texts on it. A non-null FHandle is what "open" means throughout: naming
 * properties may change only without it, and transactions and backups need it. Connecting binds
 * the session by name, checks the database name there and then asks the engine session for the
 * directory. Disconnecting closes the datasets first and gives the directory back last. The
 * session keeps a list of its databases, so creation, rebinding and destruction all have to keep
 * that list in step.
 */
#include "engine/components/session/database.h"

#include <algorithm>
#include <memory>

#include "engine/components/data_set/kolvex_db_data_set.h"
#include "engine/components/query/kolvex_query.h"
#include "engine/components/session/session.h"
#include "engine/core/database/backup.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_routines.h"
#include "platform/dataset/data_set.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/params.h"

namespace kolvex {
namespace {

// What the engine callbacks get as ClientData. It holds pointers to the events, not copies, and
// lives on the stack of WithProgressEvents, so it must not stay installed after that call.
struct TEventTarget {
  TKolvexDatabase* Database;
  const TKolvexDatabase::TProgressEvent* Progress;
  const TKolvexDatabase::TLogEvent* Log;
};

bool FireProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  auto* target = static_cast<TEventTarget*>(ClientData);
  // An unset event is skipped. The events return nothing, so the engine gets true whatever the
  // handler did.
  if (*target->Progress) (*target->Progress)(target->Database, Step, PercentDone);
  return true;
}

bool FireLog(void* ClientData, const std::string& LogMessage) {
  auto* target = static_cast<TEventTarget*>(ClientData);
  if (*target->Log) (*target->Log)(target->Database, LogMessage);
  return true;
}

// The session a database joins on creation: its owner when that is a
// session; else an auto-named session on the same owner (which claims the
// components put beside it); else the default session.
TKolvexSession& SessionForNewDatabase(TComponent* AOwner) {
  if (auto* ownerSession = dynamic_cast<TKolvexSession*>(AOwner)) return *ownerSession;
  if (AOwner != nullptr) {
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* sibling = dynamic_cast<TKolvexSession*>(AOwner->Components(i));
      if (sibling != nullptr && sibling->AutoSessionName()) return *sibling;
    }
  }
  return GetDefaultSession();
}

}  // namespace

TKolvexDatabase::TKolvexDatabase(TComponent* AOwner) : TCustomConnection(AOwner) {
  FSession = &SessionForNewDatabase(AOwner);
  // The name is copied so that a later BindSession, which looks sessions up by name, finds this
  // same session again and changes nothing.
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
}

TKolvexDatabase::~TKolvexDatabase() {
  Destroying();
  // Close has to run here: once the base destructor runs, virtual calls no longer reach this
  // class's DoDisconnect. It also has to come before RemoveDatabase, because closing the directory
  // goes through FSession.
  Close();
  if (FSession != nullptr) FSession->RemoveDatabase(this);
}

bool TKolvexDatabase::InTransaction() const {
  return FHandle != nullptr && FHandle->InTransaction();
}

void TKolvexDatabase::CheckConnected() const {
  if (FHandle == nullptr) DatabaseError("Cannot perform this operation on a closed database");
}

void TKolvexDatabase::CheckClosed() const {
  if (FHandle != nullptr) DatabaseError("Cannot perform this operation on an open database");
}

void TKolvexDatabase::SetDatabaseName(const std::string& Value) {
  const std::string name = ToBackslashPath(Value);
  // Compared after the slashes are converted, so setting "a/b" over "a\b" counts as no change and
  // does not raise even on an open database.
  if (name == FDatabaseName) return;
  // While loading, properties arrive in any order and the session may not be bound yet, so the
  // checks are skipped. DoConnect repeats the duplicate check before the database opens.
  if (!IsLoading()) {
    CheckClosed();
    if (!name.empty() && !FTemporary && ContainsPathInfo(name)) {
      DatabaseErrorFmt("Database name '%s' is not valid", name);
    }
    ValidateName(name);
  }
  FDatabaseName = name;
}

void TKolvexDatabase::SetDirectory(const std::string& Value) {
  std::string directory = ToBackslashPath(Value);
  if (directory == FDirectory) return;
  if (!IsLoading()) {
    CheckClosed();
    while (!directory.empty() && directory.back() == '\\') directory.pop_back();
  }
  FDirectory = directory;
}

void TKolvexDatabase::SetRemoteDatabase(const std::string& Value) {
  std::string name = TrimStr(ToBackslashPath(Value));
  name = TrimStr(TrimBackslashes(name));
  if (name == FRemoteDatabase) return;
  if (!IsLoading()) CheckClosed();
  FRemoteDatabase = name;
}

void TKolvexDatabase::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  if (!IsLoading()) CheckClosed();
  FSessionName = Value;
  // A session that does not exist yet is tolerated here: the name is kept and the old session
  // stays bound. DoConnect binds again and insists on finding it.
  BindSession(/*Required=*/false);
}

void TKolvexDatabase::SetKeepConnection(bool Value) {
  if (Value == FKeepConnection) return;
  FKeepConnection = Value;
  // Turning the option off takes effect at once when nothing uses the connection; with uses left,
  // it stays open.
  if (!Value && FRefCount == 0) Close();
}

void TKolvexDatabase::SetKeepTablesOpen(bool Value) {
  if (!IsLoading()) CheckClosed();
  FKeepTablesOpen = Value;
}

void TKolvexDatabase::BindSession(bool Required) {
  TKolvexSession* session = Required ? GetEngineInstance().GetSessionByName(FSessionName)
                                     : GetEngineInstance().FindSession(FSessionName);
  if (session == nullptr || session == FSession) return;
  // Leaving the old session before joining the new one keeps the database in one session's list at
  // a time.
  if (FSession != nullptr) FSession->RemoveDatabase(this);
  FSession = session;
  FSession->AddDatabase(this);
}

void TKolvexDatabase::ValidateName(const std::string& Name) {
  if (Name.empty() || FSession == nullptr) return;
  TKolvexDatabase* other = FSession->FindDatabase(Name);
  if (other == nullptr || other == this) return;
  // FRefCount counts the uses of a database, so a temporary one is given up for its name only when
  // the count is 0.
  if (!other->FTemporary || other->FRefCount != 0) {
    DatabaseErrorFmt("Database name '%s' already exists", Name);
  }
  // The destructor closes the other database and takes it out of the session's list, which frees
  // the name. Pointers to it are invalid from here on.
  delete other;
}

void TKolvexDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  if (FDatabaseName.empty() && !FTemporary) DatabaseError("Database name is missing");
  // Binding comes first because ValidateName searches the list of the session that FSession points
  // to.
  BindSession(/*Required=*/true);
  try {
    ValidateName(FDatabaseName);
  } catch (...) {
    // The rejected name is dropped before the error passes on, so another attempt to open a
    // database that is not temporary reports a missing name until a new one is set.
    FDatabaseName.clear();
    throw;
  }
  TDataSession& session = FSession->Handle();
  if (session.IsRemote()) {
    // The server knows its databases by name: no directory goes with it.
    FHandle = &session.OpenDataDirectory(FRemoteDatabase, "", FKeepTablesOpen,
                                         /*CompareNames=*/true);
    return;
  }
  std::string path = FDirectory;
  if (IsMemoryDatabaseName(FDatabaseName)) {
    // The in-memory database is where the session's path callback puts it,
    // whatever Directory says.
    path.clear();
    session.DoGetPath(TrimBackslashes(FDatabaseName), path);
  }
  FHandle = &session.OpenDataDirectory(TrimBackslashes(FDatabaseName), path, FKeepTablesOpen,
                                       /*CompareNames=*/true);
}

void TKolvexDatabase::Loaded() {
  // An unknown session name must not stop loading, so the binding is not required here; it becomes
  // so on connecting.
  BindSession(/*Required=*/false);
  TCustomConnection::Loaded();
}

void TKolvexDatabase::CloseDataSets() {
  // A closed dataset stays registered, so the list is walked, not drained;
  // one that leaves on closing shortens it under the walk.
  for (int i = DataSetCount() - 1; i >= 0; --i) {
    // Closing one dataset may take others out of the list. With three datasets, if closing index 2
    // removes two of them, the count is 1: index 1 is skipped and index 0 is still closed.
    if (i >= DataSetCount()) continue;
    if (auto* dbDataSet = dynamic_cast<TKolvexDBDataSet*>(DataSets(i))) {
      dbDataSet->CloseOnDisconnect();
    } else {
      DataSets(i)->Close();
    }
  }
}

void TKolvexDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  CloseDataSets();
  // A dataset that let go of the last use closed this database already.
  if (FHandle == nullptr) return;
  // A handle opened elsewhere is just let go. The flag is reset with it, so that a directory this
  // component opens later is closed normally.
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
  } else if (FSession != nullptr && FSession->Active()) {
    FSession->Handle().CloseDataDirectory(*FHandle);
  }
  FHandle = nullptr;
  FRefCount = 0;
}

void TKolvexDatabase::StartTransaction(const std::vector<std::string>* Tables) {
  CheckConnected();
  if (FHandle->InTransaction()) {
    DatabaseErrorFmt("Database '%s' already has an active transaction", FDatabaseName);
  }
  // Fires before the engine starts the transaction, so an exception from the handler prevents it.
  // OnCommit and OnRollback fire after the engine has finished, when an exception can no longer
  // undo the work.
  if (OnStartTransaction) OnStartTransaction(this);
  FHandle->StartTransaction(Tables);
}

void TKolvexDatabase::Commit(bool ForceFlush) {
  CheckConnected();
  if (!FHandle->InTransaction())
    DatabaseErrorFmt("Database '%s' has no active transaction", FDatabaseName);
  FHandle->CommitTransaction(ForceFlush, /*ReleaseLocks=*/true);
  if (OnCommit) OnCommit(this);
}

void TKolvexDatabase::Rollback() {
  CheckConnected();
  if (!FHandle->InTransaction())
    DatabaseErrorFmt("Database '%s' has no active transaction", FDatabaseName);
  FHandle->RollbackTransaction();
  if (OnRollback) OnRollback(this);
}

bool TKolvexDatabase::WithProgressEvents(const TProgressEvent& Progress, const TLogEvent& Log,
                                         const std::function<bool()>& Operation) {
  CheckConnected();
  // The engine holds a pointer to this local, so both callbacks are cleared on the normal path and
  // on the exception path before it goes out of scope.
  TEventTarget target{this, &Progress, &Log};
  FHandle->SetSteppedProgressCallback(&target, &FireProgress);
  FHandle->SetLogCallback(&target, &FireLog);
  bool done = false;
  try {
    done = Operation();
  } catch (...) {
    FHandle->SetSteppedProgressCallback(nullptr, nullptr);
    FHandle->SetLogCallback(nullptr, nullptr);
    throw;
  }
  FHandle->SetSteppedProgressCallback(nullptr, nullptr);
  FHandle->SetLogCallback(nullptr, nullptr);
  return done;
}

bool TKolvexDatabase::Backup(const std::string& BackupName, const std::string& BackupDescription,
                             uint8_t Compression, const std::vector<std::string>& BackupTables) {
  return WithProgressEvents(OnBackupProgress, OnBackupLog, [&] {
    // The lambda runs after WithProgressEvents has checked the connection, so FHandle is not null
    // here. The kolvex:: prefix is needed because the member of the same name hides the free
    // function.
    return kolvex::Backup(*FHandle, BackupName, BackupDescription, Compression, BackupTables);
  });
}

bool TKolvexDatabase::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                 TDateTime& BackupDateTime,
                                 std::vector<std::string>& BackupTables) {
  CheckConnected();
  return kolvex::BackupInfo(*FHandle, BackupName, BackupDescription, BackupDateTime,
                            BackupTables);
}

bool TKolvexDatabase::Restore(const std::string& BackupName,
                              const std::vector<std::string>& BackupTables) {
  return WithProgressEvents(OnRestoreProgress, OnRestoreLog,
                            [&] { return kolvex::Restore(*FHandle, BackupName, BackupTables); });
}

int32_t TKolvexDatabase::Execute(const std::string& SQL, const TParams* Params,
                                 TKolvexQuery* Query) {
  Open();
  std::unique_ptr<TKolvexQuery> ownQuery;
  if (Query == nullptr) {
    ownQuery = std::make_unique<TKolvexQuery>(nullptr);
    Query = ownQuery.get();
  }
  // A given query may still be open on another text or database, so it is closed before it is
  // pointed here. It finds this database by session and database name, not by pointer.
  Query->Close();
  Query->SetSessionName(FSessionName);
  Query->SetDatabaseName(FDatabaseName);
  Query->SQL().SetText(SQL);
  // Assigned after the text, so that the caller's values replace whatever parameters the query has
  // by then.
  if (Params != nullptr) Query->Params().Assign(*Params);
  Query->ExecSQL();
  return Query->RowsAffected();
}

}  // namespace kolvex
