/*
 * Carries out administration calls inside an engine that runs as a server, handing them to the
 * server object's configuration, its control methods or the application's callbacks. Activate
 * obtains the server object from the installed factory and has to come first. Methods that use the
 * server test IsServer before touching it; without a server they do nothing or give 0, false or an
 * empty result. Raise and the two existence checks make no such test and rely on their callers for
 * it. A false result from the configuration becomes an engine error that names this server and the
 * item concerned.
 */
#include "engine/core/database/server_front.h"

#include <mutex>

#include "engine/core/database/data_session.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"

namespace kolvex {
namespace {

// Codes of the administration family that have no name of their own.
constexpr uint16_t kServerInvalidProcedure = 11299;
constexpr uint16_t kServerNoProcedure = 11300;
constexpr uint16_t kServerDuplicateProcedure = 11301;
// 11302 is not used here, so the codes for procedure users start at 11303 and do not follow 11301
// directly.
constexpr uint16_t kServerNoProcedureUser = 11303;
constexpr uint16_t kServerDuplicateProcedureUser = 11304;
constexpr uint16_t kServerInvalidEvent = 11305;
constexpr uint16_t kServerNoEvent = 11306;
constexpr uint16_t kServerDuplicateEvent = 11307;

// Clients wait at least this long for a connection to finish.
constexpr uint16_t kMinimumConnectTimeout = 60;  // seconds

// A function-local static is built on first use, so a factory can be installed even from another
// unit's static initializer.
std::mutex& ServerFactoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Hands out a bare reference, so callers must hold ServerFactoryMutex while they read or assign
// it, as SetServerObjectFactory and Activate do.
TServerObjectFactory& ServerFactory() {
  static TServerObjectFactory factory;
  return factory;
}

// Names the engine keeps for itself, in any letter case.
bool IsReservedDatabaseName(const std::string& Name) {
  // An empty name counts as reserved too, so "", "MEMORY" and "remote_query" are all refused by
  // AddServerDatabase with the same KOLVEX_REMOTEINVDB.
  return Name.empty() || SameTextNoCase(Name, "Memory") || SameTextNoCase(Name, "Remote_Query");
}

// Clears the inside-engine mark however the procedure ends.
class TInsideEngineMark {
 public:
  explicit TInsideEngineMark(TDataSession& Session) : FSession(Session) {
    FSession.SetInsideEngine(true);
  }
  ~TInsideEngineMark() { FSession.SetInsideEngine(false); }
  // A copy would clear the mark when it ended, possibly while the procedure of the first one still
  // runs.
  TInsideEngineMark(const TInsideEngineMark&) = delete;
  TInsideEngineMark& operator=(const TInsideEngineMark&) = delete;

 private:
  TDataSession& FSession;
};

}  // namespace

// Takes effect at the next Activate; a server object that already exists is not replaced.
void SetServerObjectFactory(TServerObjectFactory Factory) {
  const std::lock_guard lock(ServerFactoryMutex());
  ServerFactory() = std::move(Factory);
}

void TServerFront::Activate(bool IsServer) {
  // The old server object is let go before anything else, so Activate(false) is the way to stop
  // being a server, and a failed activation does not leave the former object in place.
  FServer.reset();
  if (!IsServer) return;
  TServerObjectFactory factory;
  {
    const std::lock_guard lock(ServerFactoryMutex());
    // Copied under the lock and called after it, so a factory that itself calls
    // SetServerObjectFactory does not deadlock on this mutex.
    factory = ServerFactory();
  }
  if (factory) FServer = factory();
  // Covers two cases with one error: no factory was installed, or the factory returned null.
  if (FServer == nullptr) {
    // Goes to the engine directly because Raise would read the name from FServer, which is null
    // here.
    GetDataEngine().RaiseError(KOLVEX_REMOTEUNKNOWN,
                               {.RemoteName = "this process",
                                .Message = "no server object is installed for a server engine"});
  }
}

// Fills in the server's own name as RemoteName, overwriting whatever the caller put there. FServer
// must exist. Callers such as AddServerUser go on to their next step after a Raise, so they depend
// on it not returning.
void TServerFront::Raise(uint16_t ErrorCode, TErrorContext Context) const {
  Context.RemoteName = FServer->Name();
  GetDataEngine().RaiseError(ErrorCode, Context);
}

// Users.

void TServerFront::GetServerUserNames(TServerNames& List) {
  // Cleared before the test, so the caller never keeps stale names when this engine is not a
  // server. The other name lists do the same.
  List.clear();
  if (IsServer()) Config().GetUserList(List);
}

void TServerFront::GetServerUser(const std::string& UserName, TRemoteUser& User) {
  // The order of the two conditions matters: Config() is reached only once IsServer has held.
  if (IsServer() && !Config().GetUser(UserName, User))
    Raise(KOLVEX_REMOTENOUSER, {.UserName = UserName});
}

void TServerFront::AddServerUser(const std::string& UserName, const TRemoteUser& User) {
  if (!IsServer()) return;
  // An empty name is caught here because a false result from AddUser is always reported as a
  // duplicate, which would mislead for a missing name.
  if (UserName.empty()) Raise(KOLVEX_REMOTEINVUSER, {});
  if (!Config().AddUser(UserName, User)) Raise(KOLVEX_REMOTEDUPUSER, {.UserName = UserName});
}

// There is no separate test for an empty name, unlike in AddServerUser: any name the configuration
// rejects gives KOLVEX_REMOTENOUSER.
void TServerFront::ModifyServerUser(const std::string& UserName, const TRemoteUser& User) {
  if (IsServer() && !Config().ModifyUser(UserName, User))
    Raise(KOLVEX_REMOTENOUSER, {.UserName = UserName});
}

void TServerFront::ModifyServerUserPassword(const std::string& UserName,
                                            const std::string& UserPassword) {
  if (IsServer() && !Config().ModifyUserPassword(UserName, UserPassword))
    Raise(KOLVEX_REMOTENOUSER, {.UserName = UserName});
}

void TServerFront::DeleteServerUser(const std::string& UserName) {
  if (IsServer() && !Config().DeleteUser(UserName))
    Raise(KOLVEX_REMOTENOUSER, {.UserName = UserName});
}

// Databases and their users.

void TServerFront::GetServerDatabaseNames(TServerNames& List) {
  List.clear();
  if (IsServer()) Config().GetAllDatabaseList(List);
}

void TServerFront::GetServerDatabase(const std::string& DatabaseName,
                                     std::string& DatabaseDescription, std::string& ServerPath) {
  if (IsServer() && !Config().GetDatabase(DatabaseName, DatabaseDescription, ServerPath))
    Raise(KOLVEX_REMOTENODB, {.DatabaseName = DatabaseName});
}

void TServerFront::AddServerDatabase(const std::string& DatabaseName,
                                     const std::string& DatabaseDescription,
                                     const std::string& ServerPath) {
  if (!IsServer()) return;
  // Tested before the configuration is called, so a reserved name leaves no trace there.
  if (IsReservedDatabaseName(DatabaseName)) Raise(KOLVEX_REMOTEINVDB, {.DatabaseName = DatabaseName});
  // Splits the single false result of AddDatabase in two: true means the directory was the trouble
  // and gives KOLVEX_REMOTEINVDB, false means the name is taken and gives KOLVEX_REMOTEDUPDB.
  bool directoryError = false;
  if (!Config().AddDatabase(DatabaseName, DatabaseDescription, ServerPath, directoryError))
    Raise(directoryError ? KOLVEX_REMOTEINVDB : KOLVEX_REMOTEDUPDB, {.DatabaseName = DatabaseName});
}

void TServerFront::ModifyServerDatabase(const std::string& DatabaseName,
                                        const std::string& DatabaseDescription,
                                        const std::string& ServerPath) {
  if (!IsServer()) return;
  // Works as in AddServerDatabase, but a failure without a directory error here means that the
  // database does not exist, hence KOLVEX_REMOTENODB.
  bool directoryError = false;
  if (!Config().ModifyDatabase(DatabaseName, DatabaseDescription, ServerPath, directoryError))
    Raise(directoryError ? KOLVEX_REMOTEINVDB : KOLVEX_REMOTENODB, {.DatabaseName = DatabaseName});
}

void TServerFront::DeleteServerDatabase(const std::string& DatabaseName) {
  if (IsServer() && !Config().DeleteDatabase(DatabaseName))
    Raise(KOLVEX_REMOTENODB, {.DatabaseName = DatabaseName});
}

void TServerFront::GetServerDatabaseUserNames(const std::string& DatabaseName,
                                              TServerNames& List) {
  List.clear();
  // On an unknown database the error leaves with the caller's earlier names already cleared.
  if (IsServer() && !Config().GetDatabaseUserList(DatabaseName, List))
    Raise(KOLVEX_REMOTENODB, {.DatabaseName = DatabaseName});
}

// Looks the database up and discards its description and path; only the found result counts. Call
// it after IsServer has been tested.
void TServerFront::CheckDatabaseExists(const std::string& DatabaseName) {
  std::string description;
  std::string path;
  if (!Config().GetDatabase(DatabaseName, description, path))
    Raise(KOLVEX_REMOTENODB, {.DatabaseName = DatabaseName});
}

void TServerFront::GetServerDatabaseUser(const std::string& DatabaseName,
                                         const std::string& AuthorizedUser, int32_t& UserRights) {
  if (!IsServer()) return;
  // Comes first so that an unknown database is reported as KOLVEX_REMOTENODB. The lookup below
  // gives only true or false, and its false is reported as a missing user.
  CheckDatabaseExists(DatabaseName);
  if (!Config().GetDatabaseUser(DatabaseName, AuthorizedUser, UserRights))
    Raise(KOLVEX_REMOTENODBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

void TServerFront::AddServerDatabaseUser(const std::string& DatabaseName,
                                         const std::string& AuthorizedUser,
                                         int32_t RightsToAssign) {
  if (!IsServer()) return;
  CheckDatabaseExists(DatabaseName);
  // With the database known to exist, a false result is taken to mean that the user is already on
  // its list.
  if (!Config().AddDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
    Raise(KOLVEX_REMOTEDUPDBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

void TServerFront::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                            const std::string& AuthorizedUser,
                                            int32_t RightsToAssign) {
  if (!IsServer()) return;
  CheckDatabaseExists(DatabaseName);
  if (!Config().ModifyDatabaseUser(DatabaseName, AuthorizedUser, RightsToAssign))
    Raise(KOLVEX_REMOTENODBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

void TServerFront::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                            const std::string& AuthorizedUser) {
  if (!IsServer()) return;
  // Without this check, deleting a user from an unknown database would be reported as a missing
  // user.
  CheckDatabaseExists(DatabaseName);
  if (!Config().DeleteDatabaseUser(DatabaseName, AuthorizedUser))
    Raise(KOLVEX_REMOTENODBUSER, {.UserName = AuthorizedUser, .DatabaseName = DatabaseName});
}

// Procedures and their users.

void TServerFront::GetServerProcedureNames(TServerNames& List) {
  List.clear();
  if (IsServer()) Config().GetAllProcedureList(List);
}

void TServerFront::GetServerProcedure(const std::string& ProcedureName,
                                      std::string& ProcedureDescription) {
  if (IsServer() && !Config().GetProcedure(ProcedureName, ProcedureDescription))
    Raise(kServerNoProcedure, {.ProcedureName = ProcedureName});
}

void TServerFront::AddServerProcedure(const std::string& ProcedureName,
                                      const std::string& ProcedureDescription) {
  if (!IsServer()) return;
  // Only an empty name is invalid for a procedure; the names reserved for databases are not tested
  // here.
  if (ProcedureName.empty()) Raise(kServerInvalidProcedure, {});
  if (!Config().AddProcedure(ProcedureName, ProcedureDescription))
    Raise(kServerDuplicateProcedure, {.ProcedureName = ProcedureName});
}

void TServerFront::ModifyServerProcedure(const std::string& ProcedureName,
                                         const std::string& ProcedureDescription) {
  if (IsServer() && !Config().ModifyProcedure(ProcedureName, ProcedureDescription))
    Raise(kServerNoProcedure, {.ProcedureName = ProcedureName});
}

void TServerFront::DeleteServerProcedure(const std::string& ProcedureName) {
  if (IsServer() && !Config().DeleteProcedure(ProcedureName))
    Raise(kServerNoProcedure, {.ProcedureName = ProcedureName});
}

void TServerFront::GetServerProcedureUserNames(const std::string& ProcedureName,
                                               TServerNames& List) {
  List.clear();
  if (IsServer() && !Config().GetProcedureUserList(ProcedureName, List))
    Raise(kServerNoProcedure, {.ProcedureName = ProcedureName});
}

// The counterpart of CheckDatabaseExists for procedures, under the same condition that IsServer
// has been tested.
void TServerFront::CheckProcedureExists(const std::string& ProcedureName) {
  std::string description;
  if (!Config().GetProcedure(ProcedureName, description))
    Raise(kServerNoProcedure, {.ProcedureName = ProcedureName});
}

void TServerFront::GetServerProcedureUser(const std::string& ProcedureName,
                                          const std::string& AuthorizedUser, int32_t& UserRights) {
  if (!IsServer()) return;
  // Separates an unknown procedure (11300) from a user who is not on its list (11303).
  CheckProcedureExists(ProcedureName);
  if (!Config().GetProcedureUser(ProcedureName, AuthorizedUser, UserRights))
    Raise(kServerNoProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

void TServerFront::AddServerProcedureUser(const std::string& ProcedureName,
                                          const std::string& AuthorizedUser,
                                          int32_t RightsToAssign) {
  if (!IsServer()) return;
  CheckProcedureExists(ProcedureName);
  // The procedure exists by now, so false is reported as a duplicate user, 11304.
  if (!Config().AddProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
    Raise(kServerDuplicateProcedureUser,
          {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

void TServerFront::ModifyServerProcedureUser(const std::string& ProcedureName,
                                             const std::string& AuthorizedUser,
                                             int32_t RightsToAssign) {
  if (!IsServer()) return;
  CheckProcedureExists(ProcedureName);
  if (!Config().ModifyProcedureUser(ProcedureName, AuthorizedUser, RightsToAssign))
    Raise(kServerNoProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

void TServerFront::DeleteServerProcedureUser(const std::string& ProcedureName,
                                             const std::string& AuthorizedUser) {
  if (!IsServer()) return;
  CheckProcedureExists(ProcedureName);
  if (!Config().DeleteProcedureUser(ProcedureName, AuthorizedUser))
    Raise(kServerNoProcedureUser, {.UserName = AuthorizedUser, .ProcedureName = ProcedureName});
}

// Scheduled events.

void TServerFront::GetServerEventNames(TServerNames& List) {
  List.clear();
  if (IsServer()) Config().GetEventList(List);
}

void TServerFront::GetServerEvent(const std::string& EventName, TRemoteEvent& Event) {
  bool running = false;  // the server's own business
  // The running flag has to be passed to GetEvent but is dropped here, since TRemoteEvent has no
  // field for it.
  if (IsServer() && !Config().GetEvent(EventName, Event, running))
    Raise(kServerNoEvent, {.EventName = EventName});
}

void TServerFront::AddServerEvent(const std::string& EventName, const TRemoteEvent& Event) {
  if (!IsServer()) return;
  // An empty name gives 11305; otherwise a false result from AddEvent gives 11307 for a name
  // already in use.
  if (EventName.empty()) Raise(kServerInvalidEvent, {});
  if (!Config().AddEvent(EventName, Event)) Raise(kServerDuplicateEvent, {.EventName = EventName});
}

void TServerFront::ModifyServerEvent(const std::string& EventName, const TRemoteEvent& Event) {
  if (IsServer() && !Config().ModifyEvent(EventName, Event))
    Raise(kServerNoEvent, {.EventName = EventName});
}

void TServerFront::DeleteServerEvent(const std::string& EventName) {
  if (IsServer() && !Config().DeleteEvent(EventName))
    Raise(kServerNoEvent, {.EventName = EventName});
}

// Settings.

void TServerFront::GetServerConfig(TRemoteConfig& Config) {
  // The parameter Config hides the method of that name used elsewhere, so the configuration is
  // reached through FServer.
  if (IsServer()) FServer->Configuration().GetServer(Config);
}

void TServerFront::ModifyServerConfig(const TRemoteConfig& Config) {
  if (!IsServer()) return;
  // A copy, because the timeout may be raised below and the caller's settings must stay as they
  // are.
  TRemoteConfig stored = Config;
  // A timeout of 15 is stored as 60, while 300 stays 300. The caller gets no error about the
  // change and sees it only by reading the settings again.
  if (stored.ConnectTimeout < kMinimumConnectTimeout) stored.ConnectTimeout = kMinimumConnectTimeout;
  FServer->Configuration().ModifyServer(stored);
  // Hands the interval to the running server as well, multiplied by 1000. The largest 16-bit value
  // gives 65535000, which fits uint32_t. It comes after the store, so an exception there leaves
  // the running interval alone.
  FServer->SetDeadSessionInterval(uint32_t{stored.DeadSessionInterval} * 1000);
}

// Control and status.

void TServerFront::StartMainServer() {
  if (IsServer()) FServer->StartMainServer();
}

void TServerFront::StopMainServer() {
  if (IsServer()) FServer->StopMainServer();
}

void TServerFront::StartAdminServer() {
  if (IsServer()) FServer->StartAdminServer();
}

void TServerFront::StopAdminServer() {
  if (IsServer()) FServer->StopAdminServer();
}

TDateTime TServerFront::GetServerUTCDateTime() {
  return IsServer() ? FServer->GetUTCDateTime() : 0;
}

// Gives 0 when this engine is not a server, so 0 alone does not tell a server that has just
// started from none at all.
int64_t TServerFront::GetServerUpTime() { return IsServer() ? FServer->GetUpTime() : 0; }

double TServerFront::GetServerMemoryUsage() { return IsServer() ? FServer->GetMemoryUsage() : 0; }

int32_t TServerFront::GetServerSessionCount() {
  return IsServer() ? FServer->GetServerSessionCount() : 0;
}

int32_t TServerFront::GetServerConnectedSessionCount() {
  return IsServer() ? FServer->GetConnectedServerSessionCount() : 0;
}

bool TServerFront::GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) {
  // Without a server the right side is not evaluated, so Info keeps what it held.
  return IsServer() && FServer->GetServerSessionInfo(SessionNum, Info);
}

bool TServerFront::DisconnectServerSession(int32_t SessionID) {
  // Expects a SessionID, not the session number that GetServerSessionInfo takes; that call
  // delivers the ID in Info.
  return IsServer() && FServer->DisconnectServerSession(SessionID);
}

bool TServerFront::RemoveServerSession(int32_t SessionID) {
  return IsServer() && FServer->RemoveServerSession(SessionID);
}

// Hooks.

void TServerFront::ServerStart() {
  // Each hook is optional: one that is not set is skipped, and the server carries on as if it had
  // run.
  if (IsServer() && Callbacks.Start) Callbacks.Start();
}

void TServerFront::ServerStop() {
  if (IsServer() && Callbacks.Stop) Callbacks.Stop();
}

void TServerFront::LogServerEvent(const TDataLogRecord& LogRecord) {
  if (IsServer() && Callbacks.LogEvent) Callbacks.LogEvent(LogRecord);
}

int32_t TServerFront::GetServerLogCount() {
  // Stays 0 when no handler is set, so a caller that loops over the log then reads no records.
  int32_t count = 0;
  if (IsServer() && Callbacks.LogCount) Callbacks.LogCount(count);
  return count;
}

TDataLogRecord TServerFront::GetServerLogRecord(int32_t Number) {
  // Zero-filled, so without a handler the caller gets 416 zero bytes and not leftover memory.
  TDataLogRecord record{};
  if (IsServer() && Callbacks.LogRecord) Callbacks.LogRecord(Number, record);
  return record;
}

void* TServerFront::ServerConnect(bool IsEncrypted, const std::string& ConnectAddress) {
  // The connect handler may attach its own pointer to the session. It is returned to the caller,
  // who passes it to the later hooks; nothing here looks into it or frees it.
  void* userData = nullptr;
  if (IsServer() && Callbacks.Connect) Callbacks.Connect(IsEncrypted, ConnectAddress, userData);
  return userData;
}

void TServerFront::ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress,
                                   void* UserData) {
  if (IsServer() && Callbacks.Reconnect) Callbacks.Reconnect(IsEncrypted, ConnectAddress, UserData);
}

void TServerFront::ServerLogin(const std::string& UserName, void* UserData) {
  if (IsServer() && Callbacks.Login) Callbacks.Login(UserName, UserData);
}

// UserData is a reference, unlike in the other hooks, so a change made to the pointer during
// logout reaches the caller and with it a later ServerDisconnect.
void TServerFront::ServerLogout(void*& UserData) {
  if (IsServer() && Callbacks.Logout) Callbacks.Logout(UserData);
}

void TServerFront::ServerDisconnect(void* UserData, const std::string& LastConnectAddress) {
  if (IsServer() && Callbacks.Disconnect) Callbacks.Disconnect(UserData, LastConnectAddress);
}

bool TServerFront::ServerScheduledEvent(const std::string& EventName) {
  // Only the handler can report completion, so an event without a handler counts as not completed.
  bool completed = false;
  if (IsServer() && Callbacks.ScheduledEvent) Callbacks.ScheduledEvent(EventName, completed);
  return completed;
}

TParameterList TServerFront::ServerProcedure(TDataSession& Session,
                                             const std::string& ProcedureName,
                                             const TParameterList& In) {
  TParameterList out;
  // Leaves before the session is marked. The empty list looks the same as that of a procedure
  // without output, so the caller cannot tell from it that no handler is set.
  if (!IsServer() || !Callbacks.Procedure) return out;
  // Needs a name: an unnamed temporary would end with this statement and clear the mark before the
  // procedure runs.
  const TInsideEngineMark mark(Session);
  Callbacks.Procedure(Session, ProcedureName, In, out);
  return out;
}

}  // namespace kolvex
