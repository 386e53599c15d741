/*
 * Runs one engine session for a component: it keeps the settings while nothing runs and pushes
 * them into an engine handle when the session starts. FHandle is the shared state behind nearly
 * everything here, since a non-null handle is what active means. A start brings up the engine
 * instance and the default session before its own handle, and a stop closes the databases before
 * that handle goes. Databases opened by name are counted, and those made on demand are temporary
 * and deleted by the session. A handle taken over from elsewhere follows the same paths but is let
 * go, not closed.
 */
#include "engine/components/session/session.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/components/session/database.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/text/locale_compare.h"
#include "platform/dataset/errors.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

// An empty TMPDIR counts as unset, so path is never empty when back() is read. The result ends in
// a slash: "/var/tmp" gives "/var/tmp/".
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

// ClientData must be the exact TKolvexSession pointer given to SetPasswordCallback. The class has
// two bases, so a pointer to one of them passed as void* could come back as a wrong address.
bool AnswerPassword(void* ClientData) {
  return static_cast<TKolvexSession*>(ClientData)->GetPassword();
}

}  // namespace

TKolvexSession::TKolvexSession(TComponent* AOwner)
    : TComponent(AOwner), FInstance(GetEngineInstance()), FPrivateDir(TemporaryFolder()) {
  if (AOwner != nullptr) {
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TKolvexSession*>(AOwner->Components(i));
      if (other != nullptr && other != this && other->FAutoSessionName) {
        DatabaseError("This auto-session already exists");
      }
    }
  }
  // Registration comes last, so a session refused by the check above never enters the instance's
  // list.
  FInstance.AddSession(this);
}

TKolvexSession::TKolvexSession(TKolvexEngineInstance& Instance)
    : TComponent(nullptr), FInstance(Instance), FPrivateDir(TemporaryFolder()) {
  FInstance.AddSession(this);
}

// Stopping comes first because it needs the database list and the handle. Databases that survive
// the stop are then released, and the instance forgets the session last.
TKolvexSession::~TKolvexSession() {
  SetActive(false);
  ReleaseDatabases();
  if (FAutoSessionName) FInstance.ReleaseSessionNumber(FSessionNumber);
  FInstance.RemoveSession(this);
}

void TKolvexSession::ReleaseDatabases() {
  while (!FDatabases.empty()) {
    TKolvexDatabase* database = FDatabases.back();
    // The entry is removed and the back pointer cleared before the database is deleted or rebound,
    // so neither step finds this session still attached, and the loop shrinks the list by itself.
    FDatabases.pop_back();
    database->FSession = nullptr;
    if (database->FTemporary) {
      delete database;
    } else if (!FDefault) {
      // An empty session name is the default session's.
      database->FSessionName.clear();
      database->BindSession(/*Required=*/false);
    }
  }
}

void TKolvexSession::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an active session");
}

void TKolvexSession::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on an inactive session");
}

// While the component is loading, the value is only stored and Loaded applies it later. Asking for
// the current state does nothing, so callers may activate repeatedly without a second start or a
// second OnStartup.
void TKolvexSession::SetActive(bool Value) {
  if (IsLoading()) {
    FStreamedActive = Value;
    return;
  }
  if (Value == Active()) return;
  if (Value) {
    StartSession();
  } else {
    StopSession();
  }
}

void TKolvexSession::Loaded() {
  TComponent::Loaded();
  // Databases of the owner get the automatic name before the session starts. The start below also
  // relies on loading having ended, as SetActive would otherwise just store the value again.
  if (FAutoSessionName) PassSessionNameToOwnersDatabases();
  if (FStreamedActive) {
    FStreamedActive = false;
    SetActive(true);
  }
}

TDataSession& TKolvexSession::Handle() {
  SetActive(true);
  return *FHandle;
}

void TKolvexSession::StartSession() {
  if (FInstance.EngineType() == etServer && FSessionType == stRemote) {
    DatabaseError("Cannot activate a remote session with the server engine");
  }
  FInstance.SetActive(true);
  // The handler runs before the name check and while FHandle is still null, so it can still supply
  // the session name or change settings that are refused on an active session.
  if (OnStartup) OnStartup(this);
  if (FSessionName.empty()) DatabaseError("Session name is missing");
  // The default session skips this step; without the test it would call its own start again, since
  // its handle is not set yet.
  if (!FDefault) GetDefaultSession().SetActive(true);
  FHandle = GetDataSessions().StartDataSession();
  // From here a handle exists, so a failure is undone by a full stop, which also raises
  // OnShutdown. Earlier errors leave no handle to close.
  try {
    ConfigureHandle();
    if (FSessionType == stRemote) StartRemoteSession();
  } catch (...) {
    StopSession();
    throw;
  }
}

void TKolvexSession::ConfigureHandle() {
  // The number is appended even to an automatic name that already carries one: component "Sess"
  // with number 2 has session name "Sess_3" and engine name "Sess_3_2".
  FHandle->SetName(FSessionName + "_" + std::to_string(FSessionNumber));
  FHandle->SetPrivateDirectory(FPrivateDir);
  FHandle->SetStrictChangeDetection(FStrictChangeDetection);
  FHandle->SetForceBufferFlush(FForceBufferFlush);
  FHandle->SetLockRetries(FLockRetryCount);
  FHandle->SetLockWait(FLockWaitTime);
  FHandle->SetLockProtocol(FLockProtocol);
  FHandle->SetProgress(FProgressSteps);
  FHandle->SetPasswordCallback(this, &AnswerPassword);
  FHandle->SetInsideEngine(true);
}

void TKolvexSession::StopSession() {
  // Databases close while the handle still exists. An acquired handle is then merely forgotten,
  // whereas an own remote one logs out before it is closed.
  CloseDatabases();
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
  } else {
    if (FHandle->IsRemote()) {
      FHandle->RemoteChannel().Logout();
      FHandle->SetTraceCallback({});
    }
    GetDataSessions().CloseDataSession(FHandle);
  }
  FHandle = nullptr;
  // The handle is already null here, so the handler sees an inactive session.
  if (OnShutdown) OnShutdown(this);
}

// An automatic name can be changed only from UpdateAutoSessionName, which raises the flag tested
// here. An empty name is accepted, but StartSession refuses it later.
void TKolvexSession::SetSessionName(const std::string& Value) {
  if (Value == FSessionName) return;
  if (FAutoSessionName && !FUpdatingAutoSessionName) {
    DatabaseError("Cannot perform this operation on the active auto-session");
  }
  CheckInactive();
  if (!Value.empty()) {
    TKolvexSession* other = FInstance.FindSession(Value);
    if (other != nullptr && other != this) DatabaseErrorFmt("Session name '%s' already exists", Value);
  }
  FSessionName = Value;
}

// Switching on needs an inactive session with no other session on the same owner. Switching off
// returns the number for reuse but keeps the last generated session name.
void TKolvexSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    if (Owner() != nullptr) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TKolvexSession*>(Owner()->Components(i));
        if (other != nullptr && other != this) {
          DatabaseError("The active auto-session can be the only active session");
        }
      }
    }
    FAutoSessionName = true;
    FSessionNumber = FInstance.AllocSessionNumber();
    UpdateAutoSessionName();
  } else {
    FAutoSessionName = false;
    FInstance.ReleaseSessionNumber(FSessionNumber);
    FSessionNumber = -1;
  }
}

void TKolvexSession::SetName(const std::string& Value) {
  // The base call goes first because the automatic name is built from Name().
  TComponent::SetName(Value);
  if (FAutoSessionName) UpdateAutoSessionName();
}

void TKolvexSession::UpdateAutoSessionName() {
  // The flag lets SetSessionName accept the change and is lowered on failure too, otherwise
  // outside callers could later rename an auto-named session. Number 0 on component "Sess" gives
  // "Sess_1".
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  PassSessionNameToOwnersDatabases();
}

void TKolvexSession::PassSessionNameToOwnersDatabases() {
  if (Owner() == nullptr) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* database = dynamic_cast<TKolvexDatabase*>(Owner()->Components(i));
    // A name differing only in case counts as the same, so that database keeps its spelling and is
    // not bound again.
    if (database != nullptr && CompareNoCase(database->SessionName(), FSessionName) != 0) {
      database->SetSessionName(FSessionName);
    }
  }
}

void TKolvexSession::SetPrivateDir(const std::string& Value) {
  // The field is kept for the next start, when ConfigureHandle passes it on; a running session
  // gets it now. The setters below follow the same pattern.
  FPrivateDir = Value;
  if (Active()) FHandle->SetPrivateDirectory(Value);
}

void TKolvexSession::SetForceBufferFlush(bool Value) {
  FForceBufferFlush = Value;
  if (Active()) FHandle->SetForceBufferFlush(Value);
}

void TKolvexSession::SetStrictChangeDetection(bool Value) {
  FStrictChangeDetection = Value;
  if (Active()) FHandle->SetStrictChangeDetection(Value);
}

void TKolvexSession::SetLockRetryCount(uint8_t Value) {
  FLockRetryCount = Value;
  if (Active()) FHandle->SetLockRetries(Value);
}

void TKolvexSession::SetLockWaitTime(uint16_t Value) {
  FLockWaitTime = Value;
  if (Active()) FHandle->SetLockWait(Value);
}

void TKolvexSession::SetLockProtocol(TSessionLockProtocol Value) {
  FLockProtocol = Value;
  if (Active()) FHandle->SetLockProtocol(Value);
}

void TKolvexSession::SetProgressSteps(uint16_t Value) {
  if (Value > 100) return;
  FProgressSteps = Value;
  if (Active()) FHandle->SetProgress(Value);
}

void TKolvexSession::SetSessionType(TSessionType Value) {
  // Setting the current type again is allowed even while active; SetRemote has no such exception
  // and refuses equal settings too.
  if (Value == FSessionType) return;
  CheckInactive();
  FSessionType = Value;
}

void TKolvexSession::SetRemote(const TRemoteSettings& Value) {
  CheckInactive();
  FRemote = Value;
}

// A value of 45 becomes 60. Unlike the ping interval below, a change is stored without calling
// PassRemoteLinkSettings.
void TKolvexSession::SetRemoteTimeout(uint16_t Value) { FRemoteTimeout = Value < 60 ? 60 : Value; }

void TKolvexSession::SetRemotePingInterval(uint16_t Value) {
  FRemotePingInterval = Value < 30 ? 30 : Value;
  PassRemoteLinkSettings();
}

void TKolvexSession::SetRemoteCompression(uint8_t Value) {
  // The frames know levels 0 to 9.
  FRemoteCompression = std::min<uint8_t>(Value, 9);
  PassRemoteLinkSettings();
}

void TKolvexSession::SetRemoteTrace(bool Value) {
  FRemoteTrace = Value;
  PassRemoteLinkSettings();
}

void TKolvexSession::SetRemotePing(bool Value) {
  FRemotePing = Value;
  PassRemoteLinkSettings();
}

void TKolvexSession::AddPassword(const std::string& Password) {
  // Passwords go straight to the engine handle and are not kept in this component, so a session
  // started anew needs them added again.
  CheckActive();
  FHandle->AddPassword(Password);
}

void TKolvexSession::RemovePassword(const std::string& Password) {
  CheckActive();
  FHandle->DeletePassword(Password);
}

void TKolvexSession::RemoveAllPasswords() {
  CheckActive();
  FHandle->DeleteAllPasswords();
}

bool TKolvexSession::GetPassword() {
  if (OnPassword) {
    // A handler that leaves the flag alone answers no.
    bool continueAsking = false;
    OnPassword(this, continueAsking);
    return continueAsking;
  }
  // No password dialog in this layer: without a handler the answer is no.
  return false;
}

// Expects an inactive session, as FHandle is replaced without a stop. Setting it makes the session
// active without StartSession, so OnStartup is not raised. Fields are written directly because
// SetSessionName would refuse an active session and other setters would write the values back to
// the engine.
void TKolvexSession::TakeOver(TDataSession& DataSession) {
  FHandle = &DataSession;
  FAcquiredHandle = true;
  FSessionName = DataSession.Name();
  FPrivateDir = DataSession.PrivateDirectory();
  FStrictChangeDetection = DataSession.StrictChangeDetection();
  FForceBufferFlush = DataSession.ForceBufferFlush();
  FLockRetryCount = DataSession.LockRetries();
  FLockWaitTime = DataSession.LockWait();
  FLockProtocol = static_cast<TSessionLockProtocol>(DataSession.LockProtocol());
  FProgressSteps = DataSession.Progress();
  DataSession.SetPasswordCallback(this, &AnswerPassword);
}

TKolvexDatabase* TKolvexSession::TakeOverDatabase(TDataDirectory& DataDirectory) {
  auto* database = new TKolvexDatabase(this);
  database->FHandle = &DataDirectory;
  // Marks the engine database as opened elsewhere. FTemporary is not set here, so stopping the
  // session calls Close on the component and does not delete it.
  database->FAcquiredHandle = true;
  database->FDatabaseName = DataDirectory.Name();
  database->FDirectory = DataDirectory.Directory();
  return database;
}

void TKolvexSession::RemoveDatabase(TKolvexDatabase* Database) { std::erase(FDatabases, Database); }

void TKolvexSession::CloseDatabases() {
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    // Deleting or closing one database may take others off the list. If the pass at index 3 leaves
    // two entries, index 2 is skipped and the loop goes on at 1.
    if (i >= FDatabases.size()) continue;
    TKolvexDatabase* database = FDatabases[i];
    if (database->FTemporary) {
      delete database;
    } else {
      database->Close();
    }
  }
}

TKolvexDatabase* TKolvexSession::FindDatabase(const std::string& DatabaseName) const {
  for (TKolvexDatabase* database : FDatabases) {
    // Unnamed components that are not temporary are passed over, so an empty name cannot pick one
    // of them by chance.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (CompareNoCase(database->DatabaseName(), DatabaseName) == 0) return database;
  }
  return nullptr;
}

TKolvexDatabase* TKolvexSession::OpenDatabase(const std::string& DatabaseName) {
  SetActive(true);
  TKolvexDatabase* database = nullptr;
  // The search uses the backslash form, while a new database is given the caller's text. Unlike
  // FindDatabase, this search does not skip unnamed components.
  const std::string name = ToBackslashPath(DatabaseName);
  for (TKolvexDatabase* candidate : FDatabases) {
    if (CompareNoCase(candidate->DatabaseName(), name) == 0) {
      database = candidate;
      break;
    }
  }
  bool created = false;
  if (database == nullptr) {
    database = new TKolvexDatabase(this);
    created = true;
    database->FTemporary = true;
    try {
      database->SetDatabaseName(DatabaseName);
      // The name is read back because the setter may have changed it. One with path information
      // also becomes the directory, unless it names a memory database.
      const std::string name = database->DatabaseName();
      if (ContainsPathInfo(name) && !IsMemoryDatabaseName(name)) database->SetDirectory(name);
      database->SetKeepConnection(KeepConnections);
    } catch (...) {
      delete database;
      throw;
    }
  }
  try {
    database->Open();
  } catch (...) {
    // Only a database made by this call is deleted; a component found in the list stays. The use
    // count rises after a successful open, so a failed one needs no CloseDatabase.
    if (created) delete database;
    throw;
  }
  ++database->FRefCount;
  return database;
}

// Each successful OpenDatabase needs one call here. After two opens the first call lowers the
// count to 1 and returns; the second reaches 0 and disconnects, unless KeepConnection holds the
// database open.
void TKolvexSession::CloseDatabase(TKolvexDatabase* Database) {
  if (Database->FRefCount > 0) --Database->FRefCount;
  if (Database->FRefCount != 0 || Database->KeepConnection()) return;
  if (Database->Temporary()) {
    // A database already being destroyed may arrive here, and deleting it again would free it
    // twice.
    if (!Database->IsDestroying()) delete Database;
  } else {
    Database->Close();
  }
}

// Ignores KeepConnection, so this is how temporary databases kept open at count 0 are freed before
// the session stops. The index is checked again because a deletion can shorten the list.
void TKolvexSession::DropConnections() {
  for (std::size_t i = FDatabases.size(); i-- > 0;) {
    if (i < FDatabases.size() && FDatabases[i]->Temporary() && FDatabases[i]->RefCount() == 0) {
      delete FDatabases[i];
    }
  }
}

void TKolvexSession::GetTableNames(const std::string& DatabaseName, TStringList& List) {
  List.BeginUpdate();
  try {
    // Cleared before the open, so a failure leaves the list empty rather than holding another
    // database's tables.
    List.Clear();
    TKolvexDatabase* database = OpenDatabase(DatabaseName);
    std::vector<std::string> tableNames;
    try {
      tableNames = database->Handle()->ListTableNames();
    } catch (...) {
      CloseDatabase(database);
      throw;
    }
    // The names are already copied, so the use count can drop before the list is filled. With
    // KeepConnections on, a temporary database made for this call stays connected.
    CloseDatabase(database);
    for (const std::string& tableName : tableNames) List.Add(tableName);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

std::vector<std::string> TKolvexSession::GetDatabaseNames() const {
  std::vector<std::string> names;
  for (const TKolvexDatabase* database : FDatabases) {
    if (!database->Temporary() && !database->DatabaseName().empty()) names.push_back(database->DatabaseName());
  }
  // The order is by character code, although lookups ignore case: "Zoo" comes before "alpha".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kolvex
