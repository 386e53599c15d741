/*
 * Carries administrative requests (users, databases, procedures, events, configuration, log,
 * sessions) from a client session to its server. A method names a request code, packs its
 * arguments as blocks in a fixed order and unpacks the reply the same way; TAdminExchange passes
 * both callbacks to the session's channel. On a session that is not remote nothing is sent: lists
 * come back empty, returned values are zero, false or empty, and other output arguments stay as
 * the caller left them. The Pack and Unpack pairs define the block order both ends must share, and
 * the server's version decides whether a user's maximum of connections travels. The engine version
 * text is the exception: it is built from what the channel already holds, without a request.
 */
#include "engine/core/database/remote_administration.h"

#include <cstdio>

#include "engine/core/database/data_session.h"

namespace kolvex {
namespace {

using TAdminNames = std::vector<std::string>;

// Booleans travel as one byte each; any byte other than 0 is true.
template <size_t Count>
void UnpackAdminFlags(TRemoteUnpacker& Blocks, std::array<bool, Count>& Flags) {
  // Count comes from the array passed in, so the block has exactly one byte per flag. Changing the
  // length of Days or Months in TRemoteEvent therefore changes what travels.
  std::array<uint8_t, Count> bytes{};
  Blocks.Unpack(bytes);
  // The bytes are compared one by one rather than read straight into the bools, since a bool may
  // not hold a value such as 2.
  for (size_t i = 0; i < Count; ++i) Flags[i] = bytes[i] != 0;
}

// The counterpart of UnpackAdminFlags: all flags go out as a single block of Count bytes, so
// {true, false, true} becomes the three bytes 1, 0, 1.
template <size_t Count>
void PackAdminFlags(TRemotePacker& Blocks, const std::array<bool, Count>& Flags) {
  // The flags are copied into bytes first because the language does not fix the size of a bool,
  // while the block needs one byte each.
  std::array<uint8_t, Count> bytes{};
  for (size_t i = 0; i < Count; ++i) bytes[i] = Flags[i] ? 1 : 0;
  Blocks.Pack(bytes.data(), static_cast<int32_t>(Count));
}

// Every request shares the calling order; only its blocks differ.
class TAdminExchange {
 public:
  // Keeps only a reference, so the session must outlive the exchange. Most callers make a
  // temporary that lives for one statement.
  explicit TAdminExchange(TDataSession& Session) : FSession(Session) {}
  bool Remote() const { return FSession.IsRemote(); }
  // Asks the channel without checking for one, so a caller must have seen Remote() return true
  // first, as SendAdminUser and GetRemoteUser do.
  int64_t ServerVersion() const { return FSession.RemoteChannel().RemoteEngineVersion(); }
  // Pack writes the request's blocks and Unpack reads the reply's; an empty Unpack marks a request
  // whose answer carries nothing to read. Callers use their results as soon as this returns, and
  // their callbacks capture locals by reference, so both callbacks must have finished by then.
  void Run(uint16_t Code, const TRemotePackBlocks& Pack,
           const TRemoteUnpackBlocks& Unpack = {}) const {
    // On a local session neither callback runs. Whatever a caller wants to report in that case
    // must be set before the call.
    if (Remote()) FSession.RemoteChannel().Exchange(Code, Pack, Unpack);
  }
  // Fetches one list of names. The reply replaces the list rather than adding to it.
  void Names(uint16_t Code, const TRemotePackBlocks& Pack, TAdminNames& Names) const {
    // Cleared before the request, so that a local session yields an empty list and not the names
    // of an earlier call.
    Names.clear();
    Run(Code, Pack, [&Names](TRemoteUnpacker& R) { Names = R.UnpackStrings(); });
  }
  // A request without blocks whose one result block Read takes.
  template <typename TResult, typename TRead>
  TResult Value(uint16_t Code, TRead Read) const {
    // Value-initialised, so a local session returns 0 for numbers and an empty string for text. A
    // caller cannot tell that 0 from a 0 sent by the server.
    TResult result{};
    Run(Code, {}, [&result, &Read](TRemoteUnpacker& R) { result = Read(R); });
    return result;
  }

 private:
  // Not owned. Being a reference, it also lets the const methods here use the session's channel.
  TDataSession& FSession;
};

// Builds the Pack callback for requests made of strings alone. Each string becomes a block of its
// own in list order, so the order in the caller's braces is the order the server reads.
TRemotePackBlocks PackAdminStrings(std::vector<std::string> Values) {
  // The strings are moved into the callback, which then owns them and stays usable after the
  // caller's temporary list is gone.
  return [Values = std::move(Values)](TRemotePacker& R) {
    for (const std::string& value : Values) R.PackString(value);
  };
}

// Builds the Pack callback shared by the four requests that grant or change rights on a database
// or procedure: object name, then user, then the rights as an integer.
TRemotePackBlocks PackAdminRights(const std::string& Name, const std::string& User,
                                  int32_t Rights) {
  // Unlike PackAdminStrings this captures the two strings by reference, so the callback must run
  // while they still exist. Callers hand it to Run in the same statement; storing it for later
  // would need copies.
  return [&Name, &User, Rights](TRemotePacker& R) {
    R.PackString(Name);
    R.PackString(User);
    R.PackInteger(Rights);
  };
}

// Adds or changes a user; older servers take no maximum of connections.
void SendAdminUser(TDataSession& Session, uint16_t Code, const std::string& UserName,
                   const TRemoteUser& User) {
  const TAdminExchange exchange(Session);
  // Leaves before the version is asked for, since that goes through the remote channel.
  if (!exchange.Remote()) return;
  const int64_t version = exchange.ServerVersion();
  // The user name goes ahead of the record because TRemoteUser's blocks do not include it.
  // Everything is captured by reference, which holds because the callback is used within this
  // call.
  exchange.Run(Code, [&](TRemotePacker& R) {
    R.PackString(UserName);
    PackRemoteUser(R, User, version);
  });
}

}  // namespace

// Values shared by several requests.

void PackRemoteUser(TRemotePacker& Blocks, const TRemoteUser& User, int64_t PeerVersion) {
  // The order of these calls is the format. A block added, removed or moved here needs the same
  // change in UnpackRemoteUser and at the other end.
  Blocks.PackString(User.Password);
  Blocks.PackString(User.Description);
  Blocks.PackBoolean(User.IsAdministrator);
  // For an older peer the block is left out altogether, not sent as zero. Being the last one, its
  // absence does not shift the blocks before it.
  if (PeerVersion >= kUserMaxConnectionsVersion) Blocks.PackWord(User.MaxConnections);
}

// Reads what PackRemoteUser writes. PeerVersion must be the version of the side that packed the
// blocks, or the two would disagree on whether the last block exists.
void UnpackRemoteUser(TRemoteUnpacker& Blocks, TRemoteUser& User, int64_t PeerVersion) {
  User.Password = Blocks.UnpackString();
  User.Description = Blocks.UnpackString();
  User.IsAdministrator = Blocks.UnpackBoolean();
  // With an older peer no block is read and the default is stored, so that User does not keep a
  // maximum from an earlier use.
  User.MaxConnections =
      PeerVersion >= kUserMaxConnectionsVersion ? Blocks.UnpackWord() : kDefaultUserMaxConnections;
}

// WithLastRun tells the two directions apart: a client fetching an event receives the time of its
// last run, but adding or modifying an event does not send one. The event's name is not among
// these blocks.
void PackRemoteEvent(TRemotePacker& Blocks, const TRemoteEvent& Event, bool WithLastRun) {
  Blocks.PackString(Event.Description);
  Blocks.PackByte(Event.RunType);
  Blocks.PackDouble(Event.StartDate);
  Blocks.PackDouble(Event.EndDate);
  Blocks.PackDouble(Event.StartTime);
  Blocks.PackDouble(Event.EndTime);
  Blocks.PackWord(Event.Interval);
  // The days travel as one block of bytes and not as a block per day, and so do the months below.
  PackAdminFlags(Blocks, Event.Days);
  Blocks.PackByte(Event.DayOfMonth);
  Blocks.PackByte(Event.DayOfWeek);
  PackAdminFlags(Blocks, Event.Months);
  // The optional block comes last, so the blocks before it are the same with and without it.
  if (WithLastRun) Blocks.PackDouble(Event.LastRun);
}

// Must read in the order PackRemoteEvent writes, with the same WithLastRun on both sides.
void UnpackRemoteEvent(TRemoteUnpacker& Blocks, TRemoteEvent& Event, bool WithLastRun) {
  Event.Description = Blocks.UnpackString();
  Event.RunType = Blocks.UnpackByte();
  Event.StartDate = Blocks.UnpackDouble();
  Event.EndDate = Blocks.UnpackDouble();
  Event.StartTime = Blocks.UnpackDouble();
  Event.EndTime = Blocks.UnpackDouble();
  Event.Interval = Blocks.UnpackWord();
  UnpackAdminFlags(Blocks, Event.Days);
  Event.DayOfMonth = Blocks.UnpackByte();
  Event.DayOfWeek = Blocks.UnpackByte();
  UnpackAdminFlags(Blocks, Event.Months);
  // Without the block Event.LastRun keeps the value it had.
  if (WithLastRun) Event.LastRun = Blocks.UnpackDouble();
}

// Sends the whole configuration, not just what changed: a caller altering one setting has to fill
// in the others too, for instance from GetRemoteConfig.
void PackRemoteConfig(TRemotePacker& Blocks, const TRemoteConfig& Config) {
  Blocks.PackBoolean(Config.DenyLogins);
  Blocks.PackWord(Config.MaxConnections);
  Blocks.PackWord(Config.ConnectTimeout);
  Blocks.PackWord(Config.DeadSessionInterval);
  Blocks.PackWord(Config.DeadSessionExpires);
  Blocks.PackWord(Config.MaxDeadSessions);
  Blocks.PackString(Config.TempDirectory);
  Blocks.PackStrings(Config.AuthorizedAddresses);
  Blocks.PackStrings(Config.BlockedAddresses);
}

// Mirrors PackRemoteConfig block by block. The single values are overwritten, but the two address
// lists are added to.
void UnpackRemoteConfig(TRemoteUnpacker& Blocks, TRemoteConfig& Config) {
  Config.DenyLogins = Blocks.UnpackBoolean();
  Config.MaxConnections = Blocks.UnpackWord();
  Config.ConnectTimeout = Blocks.UnpackWord();
  Config.DeadSessionInterval = Blocks.UnpackWord();
  Config.DeadSessionExpires = Blocks.UnpackWord();
  Config.MaxDeadSessions = Blocks.UnpackWord();
  Config.TempDirectory = Blocks.UnpackString();
  // The order of this list matters: authorized addresses are packed before blocked ones, and
  // swapping them would exchange the two lists without any error here.
  for (TAdminNames* list : {&Config.AuthorizedAddresses, &Config.BlockedAddresses}) {
    const TAdminNames addresses = Blocks.UnpackStrings();
    // Addresses are appended to what the list holds: with one entry present and two received it
    // ends with three. A caller who wants the server's lists alone passes an empty Config.
    list->insert(list->end(), addresses.begin(), addresses.end());
  }
}

// Describes one session. The Boolean that precedes these blocks in the reply to
// GetRemoteSessionInfo is not part of them.
void PackRemoteSessionInfo(TRemotePacker& Blocks, const TRemoteSessionInfo& Info) {
  Blocks.PackInteger(Info.SessionID);
  Blocks.PackDouble(Info.CreatedOn);
  Blocks.PackDouble(Info.LastConnectedOn);
  Blocks.PackString(Info.UserName);
  Blocks.PackString(Info.UserAddress);
  Blocks.PackBoolean(Info.IsEncryptedSession);
  Blocks.PackString(Info.LastAddress);
}

// Reads in the order of PackRemoteSessionInfo. Neighbouring blocks of the same type, such as the
// two dates, could be swapped unnoticed, so both functions have to change together.
void UnpackRemoteSessionInfo(TRemoteUnpacker& Blocks, TRemoteSessionInfo& Info) {
  Info.SessionID = Blocks.UnpackInteger();
  Info.CreatedOn = Blocks.UnpackDouble();
  Info.LastConnectedOn = Blocks.UnpackDouble();
  Info.UserName = Blocks.UnpackString();
  Info.UserAddress = Blocks.UnpackString();
  Info.IsEncryptedSession = Blocks.UnpackBoolean();
  Info.LastAddress = Blocks.UnpackString();
}

// Users.

void TRemoteAdministration::GetRemoteUserNames(TAdminNames& UserNamesList) const {
  TAdminExchange(FSession).Names(REQUEST_GETUSERNAMES, {}, UserNamesList);
}

// User is left untouched on a local session. The reply does not repeat the name, so only the other
// fields are filled.
void TRemoteAdministration::GetRemoteUser(const std::string& UserName, TRemoteUser& User) const {
  const TAdminExchange exchange(FSession);
  if (!exchange.Remote()) return;
  // Read before the exchange so that the callback can decide whether the reply holds a maximum of
  // connections.
  const int64_t version = exchange.ServerVersion();
  exchange.Run(REQUEST_GETUSER, PackAdminStrings({UserName}),
               [&](TRemoteUnpacker& R) { UnpackRemoteUser(R, User, version); });
}

void TRemoteAdministration::AddRemoteUser(const std::string& UserName,
                                          const TRemoteUser& User) const {
  // Adding and modifying send identical blocks; only the request code tells the server which is
  // meant.
  SendAdminUser(FSession, REQUEST_ADDUSER, UserName, User);
}

void TRemoteAdministration::ModifyRemoteUser(const std::string& UserName,
                                             const TRemoteUser& User) const {
  SendAdminUser(FSession, REQUEST_MODIFYUSER, UserName, User);
}

// Sends the name and the new password alone, so a password can be changed without supplying the
// rest of the user's record, as ModifyRemoteUser requires.
void TRemoteAdministration::ModifyRemoteUserPassword(const std::string& UserName,
                                                     const std::string& UserPassword) const {
  TAdminExchange(FSession).Run(REQUEST_CHANGEUSERPASSWORD,
                               PackAdminStrings({UserName, UserPassword}));
}

void TRemoteAdministration::DeleteRemoteUser(const std::string& UserName) const {
  TAdminExchange(FSession).Run(REQUEST_DELETEUSER, PackAdminStrings({UserName}));
}

// Databases and their users.

void TRemoteAdministration::GetRemoteDatabaseNames(TAdminNames& DatabaseNamesList) const {
  TAdminExchange(FSession).Names(REQUEST_GETDBNAMES, {}, DatabaseNamesList);
}

// The description and the path come back as two separate string blocks. On a local session both
// arguments keep their former text.
void TRemoteAdministration::GetRemoteDatabase(const std::string& DatabaseName,
                                              std::string& DatabaseDescription,
                                              std::string& ServerPath) const {
  TAdminExchange(FSession).Run(REQUEST_GETDB, PackAdminStrings({DatabaseName}),
                               [&](TRemoteUnpacker& R) {
                                 // Description first, then path: both are strings, so reading them
                                 // the other way round would go unnoticed. AddRemoteDatabase and
                                 // ModifyRemoteDatabase send them in this order too.
                                 DatabaseDescription = R.UnpackString();
                                 ServerPath = R.UnpackString();
                               });
}

void TRemoteAdministration::AddRemoteDatabase(const std::string& DatabaseName,
                                              const std::string& DatabaseDescription,
                                              const std::string& ServerPath) const {
  TAdminExchange(FSession).Run(REQUEST_ADDDB,
                               PackAdminStrings({DatabaseName, DatabaseDescription, ServerPath}));
}

// The name selects the database and both other values are sent each time; to change one of them
// the caller passes the current value of the other.
void TRemoteAdministration::ModifyRemoteDatabase(const std::string& DatabaseName,
                                                 const std::string& DatabaseDescription,
                                                 const std::string& ServerPath) const {
  TAdminExchange(FSession).Run(REQUEST_MODIFYDB,
                               PackAdminStrings({DatabaseName, DatabaseDescription, ServerPath}));
}

void TRemoteAdministration::DeleteRemoteDatabase(const std::string& DatabaseName) const {
  TAdminExchange(FSession).Run(REQUEST_DELETEDB, PackAdminStrings({DatabaseName}));
}

// The database name is the request's single block; the list is cleared and refilled as for the
// other name requests.
void TRemoteAdministration::GetRemoteDatabaseUserNames(const std::string& DatabaseName,
                                                       TAdminNames& DatabaseUserNamesList) const {
  TAdminExchange(FSession).Names(REQUEST_GETDBUSERNAMES, PackAdminStrings({DatabaseName}),
                                 DatabaseUserNamesList);
}

// UserRights is written only when a reply is read, so a caller that may hold a local session
// should set it beforehand.
void TRemoteAdministration::GetRemoteDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  int32_t& UserRights) const {
  TAdminExchange(FSession).Run(REQUEST_GETDBUSER, PackAdminStrings({DatabaseName, AuthorizedUser}),
                               [&](TRemoteUnpacker& R) { UserRights = R.UnpackInteger(); });
}

// The rights travel as one integer, passed on unchanged and unchecked. Modifying sends the same
// blocks under another code.
void TRemoteAdministration::AddRemoteDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  int32_t RightsToAssign) const {
  TAdminExchange(FSession).Run(REQUEST_ADDDBUSER,
                               PackAdminRights(DatabaseName, AuthorizedUser, RightsToAssign));
}

void TRemoteAdministration::ModifyRemoteDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser,
                                                     int32_t RightsToAssign) const {
  TAdminExchange(FSession).Run(REQUEST_MODIFYDBUSER,
                               PackAdminRights(DatabaseName, AuthorizedUser, RightsToAssign));
}

void TRemoteAdministration::DeleteRemoteDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser) const {
  TAdminExchange(FSession).Run(REQUEST_DELETEDBUSER,
                               PackAdminStrings({DatabaseName, AuthorizedUser}));
}

// Procedures and their users.

void TRemoteAdministration::GetRemoteProcedureNames(TAdminNames& ProcedureNamesList) const {
  TAdminExchange(FSession).Names(REQUEST_GETPROCNAMES, {}, ProcedureNamesList);
}

// Procedures follow the pattern of databases, with a description but no path, so the reply is a
// single string.
void TRemoteAdministration::GetRemoteProcedure(const std::string& ProcedureName,
                                               std::string& ProcedureDescription) const {
  TAdminExchange(FSession).Run(REQUEST_GETPROC, PackAdminStrings({ProcedureName}),
                               [&](TRemoteUnpacker& R) { ProcedureDescription = R.UnpackString(); });
}

void TRemoteAdministration::AddRemoteProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription) const {
  TAdminExchange(FSession).Run(REQUEST_ADDPROC,
                               PackAdminStrings({ProcedureName, ProcedureDescription}));
}

void TRemoteAdministration::ModifyRemoteProcedure(const std::string& ProcedureName,
                                                  const std::string& ProcedureDescription) const {
  TAdminExchange(FSession).Run(REQUEST_MODIFYPROC,
                               PackAdminStrings({ProcedureName, ProcedureDescription}));
}

void TRemoteAdministration::DeleteRemoteProcedure(const std::string& ProcedureName) const {
  TAdminExchange(FSession).Run(REQUEST_DELETEPROC, PackAdminStrings({ProcedureName}));
}

void TRemoteAdministration::GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                                        TAdminNames& ProcedureUserNamesList) const {
  TAdminExchange(FSession).Names(REQUEST_GETPROCUSERNAMES, PackAdminStrings({ProcedureName}),
                                 ProcedureUserNamesList);
}

// As with a database user, the rights are a single integer, and UserRights keeps its value when no
// request is sent.
void TRemoteAdministration::GetRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   int32_t& UserRights) const {
  TAdminExchange(FSession).Run(REQUEST_GETPROCUSER,
                               PackAdminStrings({ProcedureName, AuthorizedUser}),
                               [&](TRemoteUnpacker& R) { UserRights = R.UnpackInteger(); });
}

// Shares PackAdminRights with the database requests: the blocks are alike, and the request code
// alone says that the name is a procedure's.
void TRemoteAdministration::AddRemoteProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   int32_t RightsToAssign) const {
  TAdminExchange(FSession).Run(REQUEST_ADDPROCUSER,
                               PackAdminRights(ProcedureName, AuthorizedUser, RightsToAssign));
}

void TRemoteAdministration::ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser,
                                                      int32_t RightsToAssign) const {
  TAdminExchange(FSession).Run(REQUEST_MODIFYPROCUSER,
                               PackAdminRights(ProcedureName, AuthorizedUser, RightsToAssign));
}

void TRemoteAdministration::DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser) const {
  TAdminExchange(FSession).Run(REQUEST_DELETEPROCUSER,
                               PackAdminStrings({ProcedureName, AuthorizedUser}));
}

// Scheduled events.

void TRemoteAdministration::GetRemoteEventNames(TAdminNames& EventNamesList) const {
  TAdminExchange(FSession).Names(REQUEST_GETEVENTNAMES, {}, EventNamesList);
}

// The one event request that includes the last run, hence the flag, which has to agree with what
// the server packs.
void TRemoteAdministration::GetRemoteEvent(const std::string& EventName,
                                           TRemoteEvent& Event) const {
  TAdminExchange(FSession).Run(REQUEST_GETEVENT, PackAdminStrings({EventName}),
                               [&](TRemoteUnpacker& R) {
                                 UnpackRemoteEvent(R, Event, /*WithLastRun=*/true);
                               });
}

// The name is packed ahead of the event's own blocks. Event.LastRun is ignored, whatever the
// caller has set in it.
void TRemoteAdministration::AddRemoteEvent(const std::string& EventName,
                                           const TRemoteEvent& Event) const {
  TAdminExchange(FSession).Run(REQUEST_ADDEVENT, [&](TRemotePacker& R) {
    R.PackString(EventName);
    PackRemoteEvent(R, Event, /*WithLastRun=*/false);
  });
}

// All of the event's settings are sent again, so unchanged ones must be filled in as well; the
// last run is again left out.
void TRemoteAdministration::ModifyRemoteEvent(const std::string& EventName,
                                              const TRemoteEvent& Event) const {
  TAdminExchange(FSession).Run(REQUEST_MODIFYEVENT, [&](TRemotePacker& R) {
    R.PackString(EventName);
    PackRemoteEvent(R, Event, /*WithLastRun=*/false);
  });
}

void TRemoteAdministration::DeleteRemoteEvent(const std::string& EventName) const {
  TAdminExchange(FSession).Run(REQUEST_DELETEEVENT, PackAdminStrings({EventName}));
}

// Configuration, log and control.

void TRemoteAdministration::GetRemoteConfig(TRemoteConfig& Config) const {
  // Config is filled in place, which is why its address lists should be empty beforehand (see
  // UnpackRemoteConfig).
  TAdminExchange(FSession).Run(REQUEST_GETCONFIG, {},
                               [&](TRemoteUnpacker& R) { UnpackRemoteConfig(R, Config); });
}

void TRemoteAdministration::ModifyRemoteConfig(const TRemoteConfig& Config) const {
  TAdminExchange(FSession).Run(REQUEST_MODIFYCONFIG,
                               [&](TRemotePacker& R) { PackRemoteConfig(R, Config); });
}

int32_t TRemoteAdministration::GetRemoteLogCount() const {
  return TAdminExchange(FSession).Value<int32_t>(
      REQUEST_GETLOGCOUNT, [](TRemoteUnpacker& R) { return R.UnpackInteger(); });
}

// Number goes to the server as it is, with no range check on this side.
TDataLogRecord TRemoteAdministration::GetRemoteLogRecord(int32_t Number) const {
  // Zeroed first, so a local session returns an empty record instead of indeterminate fields.
  TDataLogRecord record{};
  TAdminExchange(FSession).Run(
      REQUEST_GETLOGRECORD, [Number](TRemotePacker& R) { R.PackInteger(Number); },
      [&record](TRemoteUnpacker& R) { R.Unpack(record); });
  return record;
}

// Starting and stopping carry no blocks and read no reply, so neither method returns a result to
// its caller.
void TRemoteAdministration::StartRemoteServer() const {
  TAdminExchange(FSession).Run(REQUEST_STARTSERVER, {});
}

void TRemoteAdministration::StopRemoteServer() const {
  TAdminExchange(FSession).Run(REQUEST_STOPSERVER, {});
}

// Server information and sessions.

namespace {

// These three adapt the unpacker's methods to the Read argument of Value, so that the simple
// getters below need no lambda of their own.
std::string ReadAdminString(TRemoteUnpacker& R) { return R.UnpackString(); }
int32_t ReadAdminInteger(TRemoteUnpacker& R) { return R.UnpackInteger(); }
double ReadAdminDouble(TRemoteUnpacker& R) { return R.UnpackDouble(); }

// A request about one server session whose answer is a Boolean.
bool SessionCommand(TDataSession& Session, uint16_t Code, int32_t SessionID) {
  // Stays false when the session is local, so false means either that the server answered so or
  // that nothing was asked.
  bool done = false;
  TAdminExchange(Session).Run(
      Code, [SessionID](TRemotePacker& R) { R.PackInteger(SessionID); },
      [&done](TRemoteUnpacker& R) { done = R.UnpackBoolean(); });
  return done;
}

}  // namespace

std::string TRemoteAdministration::GetRemoteServerName() const {
  return TAdminExchange(FSession).Value<std::string>(REQUEST_GETSERVERNAME, ReadAdminString);
}

std::string TRemoteAdministration::GetRemoteServerDescription() const {
  return TAdminExchange(FSession).Value<std::string>(REQUEST_GETSERVERDESC, ReadAdminString);
}

std::string TRemoteAdministration::GetRemoteMainAddress() const {
  return TAdminExchange(FSession).Value<std::string>(REQUEST_GETMAINADDRESS, ReadAdminString);
}

int32_t TRemoteAdministration::GetRemoteMainPort() const {
  return TAdminExchange(FSession).Value<int32_t>(REQUEST_GETMAINPORT, ReadAdminInteger);
}

int32_t TRemoteAdministration::GetRemoteMainThreadCacheSize() const {
  return TAdminExchange(FSession).Value<int32_t>(REQUEST_GETMAINTHREADCACHESIZE, ReadAdminInteger);
}

std::string TRemoteAdministration::GetRemoteAdminAddress() const {
  return TAdminExchange(FSession).Value<std::string>(REQUEST_GETADMINADDRESS, ReadAdminString);
}

int32_t TRemoteAdministration::GetRemoteAdminPort() const {
  return TAdminExchange(FSession).Value<int32_t>(REQUEST_GETADMINPORT, ReadAdminInteger);
}

int32_t TRemoteAdministration::GetRemoteAdminThreadCacheSize() const {
  return TAdminExchange(FSession).Value<int32_t>(REQUEST_GETADMINTHREADCACHESIZE,
                                                 ReadAdminInteger);
}

// The up time is read as a 64-bit block; reading it with ReadAdminInteger would not match the
// block's type.
int64_t TRemoteAdministration::GetRemoteUpTime() const {
  return TAdminExchange(FSession).Value<int64_t>(
      REQUEST_GETUPTIME, [](TRemoteUnpacker& R) { return R.UnpackInt64(); });
}

double TRemoteAdministration::GetRemoteMemoryUsage() const {
  return TAdminExchange(FSession).Value<double>(REQUEST_GETMEMORYUSAGE, ReadAdminDouble);
}

TDateTime TRemoteAdministration::GetRemoteDateTime() const {
  // Dates and times travel as doubles, as they do in events and session information, so the plain
  // double reader serves here and for the UTC time.
  return TAdminExchange(FSession).Value<TDateTime>(REQUEST_GETDATETIME, ReadAdminDouble);
}

TDateTime TRemoteAdministration::GetRemoteUTCDateTime() const {
  return TAdminExchange(FSession).Value<TDateTime>(REQUEST_GETUTCDATETIME, ReadAdminDouble);
}

int32_t TRemoteAdministration::GetRemoteSessionCount() const {
  return TAdminExchange(FSession).Value<int32_t>(REQUEST_GETSESSIONS, ReadAdminInteger);
}

int32_t TRemoteAdministration::GetRemoteConnectedSessionCount() const {
  return TAdminExchange(FSession).Value<int32_t>(REQUEST_GETCONNECTEDSESSIONS, ReadAdminInteger);
}

// Returns whether the server found a session for SessionNum. The SessionID in the filled Info is
// what DisconnectRemoteSession and RemoveRemoteSession take.
bool TRemoteAdministration::GetRemoteSessionInfo(int32_t SessionNum,
                                                 TRemoteSessionInfo& Info) const {
  bool found = false;
  TAdminExchange(FSession).Run(
      REQUEST_GETSESSIONINFO, [SessionNum](TRemotePacker& R) { R.PackInteger(SessionNum); },
      [&](TRemoteUnpacker& R) {
        // The reply opens with a Boolean, and session blocks are read only after a true one. On
        // false Info keeps its former contents.
        found = R.UnpackBoolean();
        if (found) UnpackRemoteSessionInfo(R, Info);
      });
  return found;
}

bool TRemoteAdministration::DisconnectRemoteSession(int32_t SessionID) const {
  return SessionCommand(FSession, REQUEST_DISCONNECTSESSION, SessionID);
}

bool TRemoteAdministration::RemoveRemoteSession(int32_t SessionID) const {
  return SessionCommand(FSession, REQUEST_REMOVESESSION, SessionID);
}

// Formats the version and build number the channel holds. The check comes first because a local
// session must not be asked for its channel; it gets an empty string.
std::string TRemoteAdministration::GetRemoteEngineVersion() const {
  if (!FSession.IsRemote()) return {};
  const TRemoteChannel& channel = FSession.RemoteChannel();
  return FormatEngineVersion(channel.RemoteEngineVersion(), channel.RemoteEngineBuildNumber());
}

// Two digits of minor always: a 4.00 server reads "4.00", not "4000".
std::string FormatEngineVersion(int64_t Version, uint32_t BuildNumber) {
  // Room to spare: even the longest 64-bit version with a ten-digit build number takes fewer than
  // 40 characters.
  char text[64];
  // The version is one number: above 10000 the major part, the next two digits the minor, and the
  // last two are dropped. So 41203 with build 5 gives 41203 / 10000 = 4 and 1203 / 100 = 12, hence
  // "4.12 Build 5", while 40000 gives "4.00". The casts match %lld, as int64_t is a plain long on
  // some platforms.
  std::snprintf(text, sizeof text, "%lld.%02lld Build %u",
                static_cast<long long>(Version / 10000),
                static_cast<long long>(Version % 10000 / 100), BuildNumber);
  return text;
}

}  // namespace kolvex
