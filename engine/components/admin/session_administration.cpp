/*
 * Forwards a session component's administration calls to the engine server, mostly in one step:
 * Administration() wraps the active engine session in a TRemoteAdministration, and the method of
 * the same name is called on it. Where component and engine types differ, a helper runs the
 * request through a lambda or converts the value on its way. Server procedures and in-memory
 * tables go straight to the session's remote channel instead. The state held here is
 * FRemoteParams, which CallRemoteProcedure reads as input and then replaces with the output. The
 * Current methods ask RunningDataSession, which may be null, so an inactive session gives an empty
 * value rather than an error.
 */
#include "engine/components/admin/session_administration.h"

#include "engine/components/admin/admin_forwarding.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_administration.h"
#include "engine/core/table_file/parameter_list.h"

namespace kolvex {

// Built anew for each call and not stored, so a session that was closed and reopened between two
// calls is picked up without any reset here. ActiveDataSession() raises before the object exists,
// which gives the callers their check for an inactive session.
TRemoteAdministration TKolvexSessionAdministration::Administration() const {
  return TRemoteAdministration(ActiveDataSession());
}

// Users.

void TKolvexSessionAdministration::GetRemoteUserNames(TStringList& List) {
  // Taken before FillAdminNameList runs, so an inactive session raises while List is still
  // untouched. The lambda holds admin by reference, so it has to run before this method returns.
  const TRemoteAdministration admin = Administration();
  // The request fills a vector of strings, and FillAdminNameList carries the names over into the
  // component's TStringList.
  FillAdminNameList(List, [&admin](std::vector<std::string>& Names) { admin.GetRemoteUserNames(Names); });
}

// TRemoteUser is the type on both sides, so the caller's object goes to the request directly, with
// no helper or copy between.
void TKolvexSessionAdministration::GetRemoteUser(const std::string& UserName, TRemoteUser& User) {
  Administration().GetRemoteUser(UserName, User);
}

void TKolvexSessionAdministration::AddRemoteUser(const std::string& UserName,
                                                 const TRemoteUser& User) {
  Administration().AddRemoteUser(UserName, User);
}

void TKolvexSessionAdministration::ModifyRemoteUser(const std::string& UserName,
                                                    const TRemoteUser& User) {
  Administration().ModifyRemoteUser(UserName, User);
}

void TKolvexSessionAdministration::ModifyRemoteUserPassword(const std::string& UserName,
                                                            const std::string& UserPassword) {
  Administration().ModifyRemoteUserPassword(UserName, UserPassword);
}

// No look-up goes first: a name that does not exist is left for the server to judge.
void TKolvexSessionAdministration::DeleteRemoteUser(const std::string& UserName) {
  Administration().DeleteRemoteUser(UserName);
}

// Databases and their users.

void TKolvexSessionAdministration::GetRemoteDatabaseNames(TStringList& List) {
  const TRemoteAdministration admin = Administration();
  FillAdminNameList(List,
                    [&admin](std::vector<std::string>& Names) { admin.GetRemoteDatabaseNames(Names); });
}

// Both results are written by the request itself through the caller's references, not through a
// temporary as the rights are in GetRemoteDatabaseUser.
void TKolvexSessionAdministration::GetRemoteDatabase(const std::string& DatabaseName,
                                                     std::string& DatabaseDescription,
                                                     std::string& ServerPath) {
  Administration().GetRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

// The three arguments are all strings, so the compiler does not notice a description and a path
// that have changed places. Keep the order name, description, path here and in the forwarded call.
void TKolvexSessionAdministration::AddRemoteDatabase(const std::string& DatabaseName,
                                                     const std::string& DatabaseDescription,
                                                     const std::string& ServerPath) {
  Administration().AddRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

// Description and path travel together on every call. A caller who wants to change just one reads
// the other with GetRemoteDatabase first and passes it back.
void TKolvexSessionAdministration::ModifyRemoteDatabase(const std::string& DatabaseName,
                                                        const std::string& DatabaseDescription,
                                                        const std::string& ServerPath) {
  Administration().ModifyRemoteDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKolvexSessionAdministration::DeleteRemoteDatabase(const std::string& DatabaseName) {
  Administration().DeleteRemoteDatabase(DatabaseName);
}

void TKolvexSessionAdministration::GetRemoteDatabaseUserNames(const std::string& DatabaseName,
                                                              TStringList& List) {
  const TRemoteAdministration admin = Administration();
  // Captures DatabaseName as well as admin by reference; both outlive the lambda because it is
  // used within this call.
  FillAdminNameList(List, [&](std::vector<std::string>& Names) {
    admin.GetRemoteDatabaseUserNames(DatabaseName, Names);
  });
}

void TKolvexSessionAdministration::GetRemoteDatabaseUser(const std::string& DatabaseName,
                                                         const std::string& AuthorizedUser,
                                                         TDatabaseRights& UserRights) {
  const TRemoteAdministration admin = Administration();
  // The request delivers the rights as bits in an int32_t, and FlagsToDatabaseRights turns them
  // into the set. The assignment comes after the request has returned, so when it raises,
  // UserRights keeps its former value.
  UserRights = FetchAdminRights(FlagsToDatabaseRights, [&](int32_t& Flags) {
    admin.GetRemoteDatabaseUser(DatabaseName, AuthorizedUser, Flags);
  });
}

// The set is turned back into the int32_t form that GetRemoteDatabaseUser reads, so the two
// converters have to agree on the bits.
void TKolvexSessionAdministration::AddRemoteDatabaseUser(const std::string& DatabaseName,
                                                         const std::string& AuthorizedUser,
                                                         const TDatabaseRights& RightsToAssign) {
  Administration().AddRemoteDatabaseUser(DatabaseName, AuthorizedUser,
                                         DatabaseRightsToFlags(RightsToAssign));
}

// The flags are made from RightsToAssign alone; nothing here merges them with the rights the user
// already has. To add one right, read the present set with GetRemoteDatabaseUser, add to it and
// pass the whole.
void TKolvexSessionAdministration::ModifyRemoteDatabaseUser(const std::string& DatabaseName,
                                                            const std::string& AuthorizedUser,
                                                            const TDatabaseRights& RightsToAssign) {
  Administration().ModifyRemoteDatabaseUser(DatabaseName, AuthorizedUser,
                                            DatabaseRightsToFlags(RightsToAssign));
}

// Addresses the pair of database and user, the database first; both are strings, so a swapped pair
// would still compile.
void TKolvexSessionAdministration::DeleteRemoteDatabaseUser(const std::string& DatabaseName,
                                                            const std::string& AuthorizedUser) {
  Administration().DeleteRemoteDatabaseUser(DatabaseName, AuthorizedUser);
}

// Procedures and their users.

void TKolvexSessionAdministration::GetRemoteProcedureNames(TStringList& List) {
  // As for the other name lists, the session check comes before List is handed to the helper.
  const TRemoteAdministration admin = Administration();
  FillAdminNameList(List,
                    [&admin](std::vector<std::string>& Names) { admin.GetRemoteProcedureNames(Names); });
}

void TKolvexSessionAdministration::GetRemoteProcedure(const std::string& ProcedureName,
                                                      std::string& ProcedureDescription) {
  Administration().GetRemoteProcedure(ProcedureName, ProcedureDescription);
}

void TKolvexSessionAdministration::AddRemoteProcedure(const std::string& ProcedureName,
                                                      const std::string& ProcedureDescription) {
  Administration().AddRemoteProcedure(ProcedureName, ProcedureDescription);
}

// ProcedureName selects the entry and the description is its new text; this call offers no way to
// rename a procedure.
void TKolvexSessionAdministration::ModifyRemoteProcedure(const std::string& ProcedureName,
                                                         const std::string& ProcedureDescription) {
  Administration().ModifyRemoteProcedure(ProcedureName, ProcedureDescription);
}

void TKolvexSessionAdministration::DeleteRemoteProcedure(const std::string& ProcedureName) {
  Administration().DeleteRemoteProcedure(ProcedureName);
}

void TKolvexSessionAdministration::GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                                               TStringList& List) {
  const TRemoteAdministration admin = Administration();
  FillAdminNameList(List, [&](std::vector<std::string>& Names) {
    admin.GetRemoteProcedureUserNames(ProcedureName, Names);
  });
}

void TKolvexSessionAdministration::GetRemoteProcedureUser(const std::string& ProcedureName,
                                                          const std::string& AuthorizedUser,
                                                          TProcedureRights& UserRights) {
  const TRemoteAdministration admin = Administration();
  // Flags is a plain int32_t for databases and procedures alike, so the converter has to be
  // matched to the request by hand. A raising request leaves UserRights as it was, since the
  // assignment is then not reached.
  UserRights = FetchAdminRights(FlagsToProcedureRights, [&](int32_t& Flags) {
    admin.GetRemoteProcedureUser(ProcedureName, AuthorizedUser, Flags);
  });
}

void TKolvexSessionAdministration::AddRemoteProcedureUser(const std::string& ProcedureName,
                                                          const std::string& AuthorizedUser,
                                                          const TProcedureRights& RightsToAssign) {
  Administration().AddRemoteProcedureUser(ProcedureName, AuthorizedUser,
                                          ProcedureRightsToFlags(RightsToAssign));
}

// As with database users, the whole set is converted and sent, not a difference from the present
// rights.
void TKolvexSessionAdministration::ModifyRemoteProcedureUser(
    const std::string& ProcedureName, const std::string& AuthorizedUser,
    const TProcedureRights& RightsToAssign) {
  Administration().ModifyRemoteProcedureUser(ProcedureName, AuthorizedUser,
                                             ProcedureRightsToFlags(RightsToAssign));
}

void TKolvexSessionAdministration::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                                             const std::string& AuthorizedUser) {
  Administration().DeleteRemoteProcedureUser(ProcedureName, AuthorizedUser);
}

// Scheduled events.

void TKolvexSessionAdministration::GetRemoteEventNames(TStringList& List) {
  const TRemoteAdministration admin = Administration();
  FillAdminNameList(List, [&admin](std::vector<std::string>& Names) { admin.GetRemoteEventNames(Names); });
}

void TKolvexSessionAdministration::GetRemoteEvent(const std::string& EventName,
                                                  TScheduledEvent& Event) {
  const TRemoteAdministration admin = Administration();
  // The request fills a TRemoteEvent, the engine's form, and FetchScheduledEvent carries it over
  // into Event. The request itself has no access to Event.
  FetchScheduledEvent(Event, [&](TRemoteEvent& Remote) { admin.GetRemoteEvent(EventName, Remote); });
}

void TKolvexSessionAdministration::AddRemoteEvent(const std::string& EventName,
                                                  const TScheduledEvent& Event) {
  // The converted event is a temporary that lives until the end of this statement, which covers
  // the whole request.
  Administration().AddRemoteEvent(EventName, ScheduledEventToRemoteEvent(Event));
}

// Sends the complete event, so a caller changing one setting starts from what GetRemoteEvent
// returned and alters that.
void TKolvexSessionAdministration::ModifyRemoteEvent(const std::string& EventName,
                                                     const TScheduledEvent& Event) {
  Administration().ModifyRemoteEvent(EventName, ScheduledEventToRemoteEvent(Event));
}

void TKolvexSessionAdministration::DeleteRemoteEvent(const std::string& EventName) {
  Administration().DeleteRemoteEvent(EventName);
}

// Configuration, log and control.

void TKolvexSessionAdministration::GetRemoteConfig(TRemoteConfig& Config) {
  // Comes before the lists are cleared, so an inactive session raises with Config unchanged.
  const TRemoteAdministration admin = Administration();
  // Keeps addresses of an earlier read out of a Config that is used again. From here on the old
  // lists are gone, even if the request then raises.
  Config.AuthorizedAddresses.clear();
  Config.BlockedAddresses.clear();
  admin.GetRemoteConfig(Config);
}

void TKolvexSessionAdministration::ModifyRemoteConfig(const TRemoteConfig& Config) {
  Administration().ModifyRemoteConfig(Config);
}

int32_t TKolvexSessionAdministration::GetRemoteLogCount() {
  return Administration().GetRemoteLogCount();
}

// Number is passed on without a range check. The count from GetRemoteLogCount belongs to an
// earlier, separate call, so the log may have changed by the time a record is asked for.
TLogRecord TKolvexSessionAdministration::GetRemoteLogRecord(int32_t Number) {
  return DataLogRecordToLogRecord(Administration().GetRemoteLogRecord(Number));
}

void TKolvexSessionAdministration::StartRemoteServer() { Administration().StartRemoteServer(); }

void TKolvexSessionAdministration::StopRemoteServer() { Administration().StopRemoteServer(); }

// Server information and sessions.

std::string TKolvexSessionAdministration::GetRemoteEngineVersion() {
  return Administration().GetRemoteEngineVersion();
}

std::string TKolvexSessionAdministration::GetRemoteServerName() {
  return Administration().GetRemoteServerName();
}

std::string TKolvexSessionAdministration::GetRemoteServerDescription() {
  return Administration().GetRemoteServerDescription();
}

std::string TKolvexSessionAdministration::GetRemoteMainAddress() {
  return Administration().GetRemoteMainAddress();
}

int32_t TKolvexSessionAdministration::GetRemoteMainPort() {
  return Administration().GetRemoteMainPort();
}

int32_t TKolvexSessionAdministration::GetRemoteMainThreadCacheSize() {
  return Administration().GetRemoteMainThreadCacheSize();
}

std::string TKolvexSessionAdministration::GetRemoteAdminAddress() {
  return Administration().GetRemoteAdminAddress();
}

int32_t TKolvexSessionAdministration::GetRemoteAdminPort() {
  return Administration().GetRemoteAdminPort();
}

int32_t TKolvexSessionAdministration::GetRemoteAdminThreadCacheSize() {
  return Administration().GetRemoteAdminThreadCacheSize();
}

TDateTime TKolvexSessionAdministration::GetRemoteDateTime() {
  return Administration().GetRemoteDateTime();
}

// Subtracting this from GetRemoteDateTime mixes in the time between the two calls: 12:00:00 from
// the one and, a second later, 10:00:01 from the other differ by 1:59:59, not two hours.
TDateTime TKolvexSessionAdministration::GetRemoteUTCDateTime() {
  return Administration().GetRemoteUTCDateTime();
}

int64_t TKolvexSessionAdministration::GetRemoteUpTime() {
  return Administration().GetRemoteUpTime();
}

double TKolvexSessionAdministration::GetRemoteMemoryUsage() {
  return Administration().GetRemoteMemoryUsage();
}

int32_t TKolvexSessionAdministration::GetRemoteSessionCount() {
  return Administration().GetRemoteSessionCount();
}

int32_t TKolvexSessionAdministration::GetRemoteConnectedSessionCount() {
  return Administration().GetRemoteConnectedSessionCount();
}

bool TKolvexSessionAdministration::GetRemoteSessionInfo(int32_t SessionNum,
                                                        TRemoteSessionInfo& Info) {
  const TRemoteAdministration admin = Administration();
  // The lambda passes on the request's own answer, and FetchSessionInfo uses it to decide whether
  // Info is written.
  return FetchSessionInfo(Info, [&](TRemoteSessionInfo& Found) {
    return admin.GetRemoteSessionInfo(SessionNum, Found);
  });
}

// Takes a SessionID, whereas GetRemoteSessionInfo takes a SessionNum. Both are int32_t, so the
// compiler does not catch one passed for the other.
bool TKolvexSessionAdministration::DisconnectRemoteSession(int32_t SessionID) {
  return Administration().DisconnectRemoteSession(SessionID);
}

bool TKolvexSessionAdministration::RemoveRemoteSession(int32_t SessionID) {
  return Administration().RemoveRemoteSession(SessionID);
}

void TKolvexSessionAdministration::RemoveAllRemoteMemoryTables() {
  TDataSession& session = ActiveDataSession();
  // This request bypasses TRemoteAdministration, so the test for a local session has to be made
  // here, before the channel is asked for.
  if (session.IsRemote()) session.RemoteChannel().RemoveAllRemoteMemoryTables();
}

// Server procedures.

void TKolvexSessionAdministration::CallRemoteProcedure(const std::string& ProcedureName) {
  TDataSession& session = ActiveDataSession();
  // Declared outside the branch so that a local session carries an empty list through the steps
  // below, which leaves FRemoteParams without parameters.
  TParameterList out;
  if (session.IsRemote()) {
    // Has to stay a named local: it owns the value buffer whose raw pointer is passed to the
    // conversion in the next statement.
    const TParamImages in = FRemoteParams.GetParamDefinitions();
    out = session.RemoteChannel().CallRemoteProcedure(
        ProcedureName, ParameterListOfLocalImages(in.Definitions, in.ValueBuffer.data()));
  }
  // The images point into out's BLOB buffers, which live until the
  // parameters have read them.
  const TLocalParameterImages images = LocalImagesOfParameterList(out);
  // The first change to FRemoteParams comes after the call and both conversions, so an error in
  // any of them leaves the caller's input in place. The record buffer is passed as a raw pointer
  // into images.
  FRemoteParams.SetParamDefinitions(images.Definitions, images.RecordBuffer.data());
}

void TKolvexSessionAdministration::SendProcedureProgress(const std::string& Status,
                                                         uint16_t PercentDone, bool& Abort) {
  // Without a handed-over session Abort is not written, so the caller has to set it to false
  // before the first call.
  if (const TDataSession* session = ServerHandedSession())
    session->DoProcedureProgress(Status, PercentDone, Abort);
}

// Who the session is.

std::string TKolvexSessionAdministration::CurrentRemoteUser() const {
  // Uses the session that may be null rather than ActiveDataSession(), so asking while inactive
  // does not raise.
  const TDataSession* session = RunningDataSession();
  return session != nullptr ? session->RemoteSettings().UserName : std::string();
}

std::string TKolvexSessionAdministration::CurrentServerUser() const {
  const TDataSession* session = RunningDataSession();
  // The null test has to stand first, as && stops there. InsideEngine() is what separates this
  // from CurrentRemoteUser; both read the same UserName.
  return session != nullptr && session->InsideEngine() ? session->RemoteSettings().UserName
                                                       : std::string();
}

std::string TKolvexSessionAdministration::CurrentServerUserAddress() const {
  const TDataSession* session = RunningDataSession();
  return session != nullptr && session->InsideEngine() ? session->RemoteSettings().Address
                                                       : std::string();
}

uint32_t TKolvexSessionAdministration::CurrentRemoteID() const {
  const TDataSession* session = RunningDataSession();
  // IsRemote() is tested before the channel is touched, so an active local session gives 0 just as
  // an inactive one does.
  return session != nullptr && session->IsRemote() ? session->RemoteChannel().RemoteID() : 0;
}

}  // namespace kolvex
