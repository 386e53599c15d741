/*
 * Forwards each administration call to the server front that ActiveServerFront returns, converting
 * between component types and the front's forms on the way. The class holds no state: the front is
 * asked for anew in every call, so an engine that stops between two calls raises at the second.
 * Plain values pass straight through; name lists, rights, events and session descriptions go
 * through the helpers of admin_forwarding.h, which settle what the caller's argument holds when
 * the front answers nothing or raises.
 */
#include "engine/components/admin/engine_administration.h"

#include "engine/components/admin/admin_forwarding.h"
#include "engine/core/database/server_front.h"

namespace kolvex {

// Users.

void TKolvexServerAdministration::GetServerUserNames(TStringList& List) {
  // Taken before FillAdminNameList clears List, so an inactive engine raises with the caller's
  // names still in place. Asking for the front inside the lambda would raise only after the
  // clearing. The other name lists keep the same order.
  TServerFront& front = ActiveServerFront();
  // The names are gathered in a separate vector and reach List only once the front has returned,
  // so a raise there leaves List empty, not half filled. The lambda runs within this call, which
  // is why it may hold front by reference.
  FillAdminNameList(List, [&front](TServerNames& Names) { front.GetServerUserNames(Names); });
}

// User goes to the front itself, with no copy in between, so what it holds after a refusal is up
// to the front. The reads that go through a helper differ in this.
void TKolvexServerAdministration::GetServerUser(const std::string& UserName, TRemoteUser& User) {
  ActiveServerFront().GetServerUser(UserName, User);
}

// UserName travels apart from User; nothing here compares it with the record or looks for an
// existing user of that name.
void TKolvexServerAdministration::AddServerUser(const std::string& UserName,
                                                const TRemoteUser& User) {
  ActiveServerFront().AddServerUser(UserName, User);
}

// User is handed over whole and is not merged with stored values here, so to change one field,
// fill User from GetServerUser first.
void TKolvexServerAdministration::ModifyServerUser(const std::string& UserName,
                                                   const TRemoteUser& User) {
  ActiveServerFront().ModifyServerUser(UserName, User);
}

void TKolvexServerAdministration::ModifyServerUserPassword(const std::string& UserName,
                                                           const std::string& UserPassword) {
  ActiveServerFront().ModifyServerUserPassword(UserName, UserPassword);
}

// Makes this one call and no other: rights entries that name the user in databases or procedures
// are not visited from here.
void TKolvexServerAdministration::DeleteServerUser(const std::string& UserName) {
  ActiveServerFront().DeleteServerUser(UserName);
}

// Databases and their users.

void TKolvexServerAdministration::GetServerDatabaseNames(TStringList& List) {
  TServerFront& front = ActiveServerFront();
  FillAdminNameList(List, [&front](TServerNames& Names) { front.GetServerDatabaseNames(Names); });
}

// Neither output string is cleared here before the front is called, so a caller that reuses
// strings from an earlier database should empty them first.
void TKolvexServerAdministration::GetServerDatabase(const std::string& DatabaseName,
                                                    std::string& DatabaseDescription,
                                                    std::string& ServerPath) {
  ActiveServerFront().GetServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

// The three parameters are all strings, so a swapped description and path would still compile.
// Keep the order name, description, path the same here, in the header and in the call to the
// front.
void TKolvexServerAdministration::AddServerDatabase(const std::string& DatabaseName,
                                                    const std::string& DatabaseDescription,
                                                    const std::string& ServerPath) {
  ActiveServerFront().AddServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKolvexServerAdministration::ModifyServerDatabase(const std::string& DatabaseName,
                                                       const std::string& DatabaseDescription,
                                                       const std::string& ServerPath) {
  ActiveServerFront().ModifyServerDatabase(DatabaseName, DatabaseDescription, ServerPath);
}

void TKolvexServerAdministration::DeleteServerDatabase(const std::string& DatabaseName) {
  ActiveServerFront().DeleteServerDatabase(DatabaseName);
}

void TKolvexServerAdministration::GetServerDatabaseUserNames(const std::string& DatabaseName,
                                                             TStringList& List) {
  TServerFront& front = ActiveServerFront();
  FillAdminNameList(List, [&](TServerNames& Names) {
    front.GetServerDatabaseUserNames(DatabaseName, Names);
  });
}

void TKolvexServerAdministration::GetServerDatabaseUser(const std::string& DatabaseName,
                                                        const std::string& AuthorizedUser,
                                                        TDatabaseRights& UserRights) {
  TServerFront& front = ActiveServerFront();
  // The flag word starts at 0 and UserRights is assigned last, so an unanswered call gives the
  // empty set, while a raise in the front leaves the caller's old set as it was.
  UserRights = FetchAdminRights(FlagsToDatabaseRights, [&](int32_t& Flags) {
    front.GetServerDatabaseUser(DatabaseName, AuthorizedUser, Flags);
  });
}

void TKolvexServerAdministration::AddServerDatabaseUser(const std::string& DatabaseName,
                                                        const std::string& AuthorizedUser,
                                                        const TDatabaseRights& RightsToAssign) {
  // An empty set is not refused here; it is sent as flag word 0.
  ActiveServerFront().AddServerDatabaseUser(DatabaseName, AuthorizedUser,
                                            DatabaseRightsToFlags(RightsToAssign));
}

void TKolvexServerAdministration::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                           const std::string& AuthorizedUser,
                                                           const TDatabaseRights& RightsToAssign) {
  // The word holds just the members of RightsToAssign and has no mark for a right to be left
  // alone. To add one right, read the set with GetServerDatabaseUser, insert the member and send
  // the whole set.
  ActiveServerFront().ModifyServerDatabaseUser(DatabaseName, AuthorizedUser,
                                               DatabaseRightsToFlags(RightsToAssign));
}

void TKolvexServerAdministration::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                           const std::string& AuthorizedUser) {
  ActiveServerFront().DeleteServerDatabaseUser(DatabaseName, AuthorizedUser);
}

// Procedures and their users.

void TKolvexServerAdministration::GetServerProcedureNames(TStringList& List) {
  TServerFront& front = ActiveServerFront();
  FillAdminNameList(List, [&front](TServerNames& Names) { front.GetServerProcedureNames(Names); });
}

void TKolvexServerAdministration::GetServerProcedure(const std::string& ProcedureName,
                                                     std::string& ProcedureDescription) {
  ActiveServerFront().GetServerProcedure(ProcedureName, ProcedureDescription);
}

void TKolvexServerAdministration::AddServerProcedure(const std::string& ProcedureName,
                                                     const std::string& ProcedureDescription) {
  ActiveServerFront().AddServerProcedure(ProcedureName, ProcedureDescription);
}

void TKolvexServerAdministration::ModifyServerProcedure(const std::string& ProcedureName,
                                                        const std::string& ProcedureDescription) {
  ActiveServerFront().ModifyServerProcedure(ProcedureName, ProcedureDescription);
}

void TKolvexServerAdministration::DeleteServerProcedure(const std::string& ProcedureName) {
  ActiveServerFront().DeleteServerProcedure(ProcedureName);
}

void TKolvexServerAdministration::GetServerProcedureUserNames(const std::string& ProcedureName,
                                                              TStringList& List) {
  TServerFront& front = ActiveServerFront();
  FillAdminNameList(List, [&](TServerNames& Names) {
    front.GetServerProcedureUserNames(ProcedureName, Names);
  });
}

void TKolvexServerAdministration::GetServerProcedureUser(const std::string& ProcedureName,
                                                         const std::string& AuthorizedUser,
                                                         TProcedureRights& UserRights) {
  TServerFront& front = ActiveServerFront();
  // Works as for database rights, but only bit 0 counts: a flag word of 1 or 3 gives the set with
  // prExecute, 0 or 2 the empty set.
  UserRights = FetchAdminRights(FlagsToProcedureRights, [&](int32_t& Flags) {
    front.GetServerProcedureUser(ProcedureName, AuthorizedUser, Flags);
  });
}

void TKolvexServerAdministration::AddServerProcedureUser(const std::string& ProcedureName,
                                                         const std::string& AuthorizedUser,
                                                         const TProcedureRights& RightsToAssign) {
  // With a single procedure right the word sent is 1 for prExecute and 0 for an empty set.
  ActiveServerFront().AddServerProcedureUser(ProcedureName, AuthorizedUser,
                                             ProcedureRightsToFlags(RightsToAssign));
}

void TKolvexServerAdministration::ModifyServerProcedureUser(
    const std::string& ProcedureName, const std::string& AuthorizedUser,
    const TProcedureRights& RightsToAssign) {
  ActiveServerFront().ModifyServerProcedureUser(ProcedureName, AuthorizedUser,
                                                ProcedureRightsToFlags(RightsToAssign));
}

void TKolvexServerAdministration::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                            const std::string& AuthorizedUser) {
  ActiveServerFront().DeleteServerProcedureUser(ProcedureName, AuthorizedUser);
}

// Scheduled events.

void TKolvexServerAdministration::GetServerEventNames(TStringList& List) {
  TServerFront& front = ActiveServerFront();
  FillAdminNameList(List, [&front](TServerNames& Names) { front.GetServerEventNames(Names); });
}

void TKolvexServerAdministration::GetServerEvent(const std::string& EventName,
                                                 TScheduledEvent& Event) {
  TServerFront& front = ActiveServerFront();
  // The engine form is seeded from Event, whose day values become bytes from 1 up; a zero day byte
  // would be refused on the way back. Event is assigned last, so it also keeps its values when the
  // front raises or when an answered byte is out of range.
  FetchScheduledEvent(Event, [&](TRemoteEvent& Remote) { front.GetServerEvent(EventName, Remote); });
}

void TKolvexServerAdministration::AddServerEvent(const std::string& EventName,
                                                 const TScheduledEvent& Event) {
  // The front is evaluated before the argument, so an inactive engine raises before the event is
  // converted.
  ActiveServerFront().AddServerEvent(EventName, ScheduledEventToRemoteEvent(Event));
}

void TKolvexServerAdministration::ModifyServerEvent(const std::string& EventName,
                                                    const TScheduledEvent& Event) {
  ActiveServerFront().ModifyServerEvent(EventName, ScheduledEventToRemoteEvent(Event));
}

void TKolvexServerAdministration::DeleteServerEvent(const std::string& EventName) {
  ActiveServerFront().DeleteServerEvent(EventName);
}

// Configuration and log.

void TKolvexServerAdministration::GetServerConfig(TRemoteConfig& Config) {
  // Taken before the lists are cleared, so an inactive engine raises with Config untouched.
  TServerFront& front = ActiveServerFront();
  Config.AuthorizedAddresses.clear();
  Config.BlockedAddresses.clear();
  // The front fills Config directly, and fields other than the two address lists are not reset
  // here. If it raises, the caller's former addresses are already gone, so pass a separate Config
  // when the old one is still needed.
  front.GetServerConfig(Config);
}

void TKolvexServerAdministration::ModifyServerConfig(const TRemoteConfig& Config) {
  ActiveServerFront().ModifyServerConfig(Config);
}

int32_t TKolvexServerAdministration::GetServerLogCount() {
  return ActiveServerFront().GetServerLogCount();
}

// The front returns the entry as a byte image, which is decoded here into fields. Number is passed
// on as given, with no check against GetServerLogCount.
TLogRecord TKolvexServerAdministration::GetServerLogRecord(int32_t Number) {
  return DataLogRecordToLogRecord(ActiveServerFront().GetServerLogRecord(Number));
}

// Control and status.

void TKolvexServerAdministration::StartMainServer() { ActiveServerFront().StartMainServer(); }

// Does not touch the administration server: each of the four start and stop calls forwards to its
// own counterpart, and no running state or order is kept here.
void TKolvexServerAdministration::StopMainServer() { ActiveServerFront().StopMainServer(); }

void TKolvexServerAdministration::StartAdminServer() { ActiveServerFront().StartAdminServer(); }

void TKolvexServerAdministration::StopAdminServer() { ActiveServerFront().StopAdminServer(); }

TDateTime TKolvexServerAdministration::GetServerUTCDateTime() {
  return ActiveServerFront().GetServerUTCDateTime();
}

// The -1 of a stopped server passes through unchanged, so test for a negative value before using
// the seconds as a time span.
int64_t TKolvexServerAdministration::GetServerUpTime() {
  return ActiveServerFront().GetServerUpTime();
}

double TKolvexServerAdministration::GetServerMemoryUsage() {
  return ActiveServerFront().GetServerMemoryUsage();
}

// A count of the moment: sessions may come or go before the caller asks GetServerSessionInfo about
// one, so a loop over them must accept a false answer.
int32_t TKolvexServerAdministration::GetServerSessionCount() {
  return ActiveServerFront().GetServerSessionCount();
}

int32_t TKolvexServerAdministration::GetServerConnectedSessionCount() {
  return ActiveServerFront().GetServerConnectedSessionCount();
}

bool TKolvexServerAdministration::GetServerSessionInfo(int32_t SessionNum,
                                                       TRemoteSessionInfo& Info) {
  TServerFront& front = ActiveServerFront();
  // The front fills a fresh record, which is moved into Info only on true. Even a front that
  // writes some fields and then answers false cannot leave Info half changed.
  return FetchSessionInfo(Info, [&](TRemoteSessionInfo& Found) {
    return front.GetServerSessionInfo(SessionNum, Found);
  });
}

// Takes a SessionID, whereas GetServerSessionInfo takes a SessionNum. Both are int32_t, so the
// compiler will not notice one passed for the other.
bool TKolvexServerAdministration::DisconnectServerSession(int32_t SessionID) {
  return ActiveServerFront().DisconnectServerSession(SessionID);
}

// A false answer is handed back as a result, not raised, so the caller has to look at it, as with
// DisconnectServerSession.
bool TKolvexServerAdministration::RemoveServerSession(int32_t SessionID) {
  return ActiveServerFront().RemoveServerSession(SessionID);
}

}  // namespace kolvex
