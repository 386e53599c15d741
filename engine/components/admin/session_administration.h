// A session's administration of the engine server it is connected to: the
// server's users, databases and procedures with the users allowed on them,
// scheduled events, configuration, log, control, state and sessions, in
// component types; the server procedures it calls with RemoteParams; and
// who the session is on the server.
//
// Every call first needs an active session (EDatabaseError "Cannot perform
// this operation on an inactive session", raised before anything else
// happens, a name list included), then converts its values and sends the
// request; the server's refusals arrive as EKolvexEngineError with the
// server's code. On an active local session nothing is sent: name lists
// come back empty, results are false, 0 or empty, and out values stay.
//
// The session component administers through this class.
// Threading: the GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/admin/server_admin_types.h"
#include "engine/components/params/kolvex_params.h"

namespace kolvex {

class TDataSession;
class TRemoteAdministration;
class TStringList;

class TKolvexSessionAdministration {
 public:
  virtual ~TKolvexSessionAdministration() = default;

  void GetRemoteUserNames(TStringList& List);
  void GetRemoteUser(const std::string& UserName, TRemoteUser& User);
  void AddRemoteUser(const std::string& UserName, const TRemoteUser& User);
  void ModifyRemoteUser(const std::string& UserName, const TRemoteUser& User);
  void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteRemoteUser(const std::string& UserName);

  void GetRemoteDatabaseNames(TStringList& List);
  void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath);
  void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyRemoteDatabase(const std::string& DatabaseName,
                            const std::string& DatabaseDescription, const std::string& ServerPath);
  void DeleteRemoteDatabase(const std::string& DatabaseName);
  void GetRemoteDatabaseUserNames(const std::string& DatabaseName, TStringList& List);
  // UserRights becomes the empty set when the server answers nothing.
  void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             const TDatabaseRights& RightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                const TDatabaseRights& RightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);

  void GetRemoteProcedureNames(TStringList& List);
  void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyRemoteProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription);
  void DeleteRemoteProcedure(const std::string& ProcedureName);
  void GetRemoteProcedureUserNames(const std::string& ProcedureName, TStringList& List);
  void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              const TProcedureRights& RightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser,
                                 const TProcedureRights& RightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser);

  void GetRemoteEventNames(TStringList& List);
  // Event keeps its values when the server answers nothing.
  void GetRemoteEvent(const std::string& EventName, TScheduledEvent& Event);
  void AddRemoteEvent(const std::string& EventName, const TScheduledEvent& Event);
  void ModifyRemoteEvent(const std::string& EventName, const TScheduledEvent& Event);
  void DeleteRemoteEvent(const std::string& EventName);

  // Both address lists of Config are cleared first.
  void GetRemoteConfig(TRemoteConfig& Config);
  void ModifyRemoteConfig(const TRemoteConfig& Config);
  int32_t GetRemoteLogCount();
  TLogRecord GetRemoteLogRecord(int32_t Number);
  void StartRemoteServer();
  void StopRemoteServer();

  // The server's version and build as "4.36 Build 1"; sends nothing.
  std::string GetRemoteEngineVersion();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteAdminThreadCacheSize();
  TDateTime GetRemoteDateTime();
  TDateTime GetRemoteUTCDateTime();
  // Whole seconds since the server started; -1 while it is stopped.
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // False, with Info unchanged, when the server has no session SessionNum.
  bool GetRemoteSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info);
  bool DisconnectRemoteSession(int32_t SessionID);
  bool RemoveRemoteSession(int32_t SessionID);
  // Asks the server to drop this computer's in-memory tables.
  void RemoveAllRemoteMemoryTables();

  // ---- Server procedures ----
  // The parameters of the next call in, and of the last call out.
  TKolvexParams& RemoteParams() { return FRemoteParams; }
  // Raises "Parameter '%s' not found" when RemoteParams has none of that name.
  TKolvexParam* RemoteParamByName(const std::string& Value) const {
    return FRemoteParams.ParamByName(Value);
  }
  // Runs the server procedure with RemoteParams as input; RemoteParams then
  // holds its output (nothing on a local session). When the call fails
  // RemoteParams stays as it was. At most 1,024 parameters and BLOB values
  // travel each way: more raise KOLVEX_INTERNALLIMIT (inputs before sending).
  void CallRemoteProcedure(const std::string& ProcedureName);
  // Inside a server procedure of a server engine, on the session the server
  // handed over: reports progress to the calling client and sets Abort from
  // its answer. Anywhere else nothing happens.
  void SendProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);

  // ---- Who the session is ----
  // The user this session logged in as while active; else empty.
  std::string CurrentRemoteUser() const;
  // While active and in the engine's hands (for a session the server hands
  // to a procedure or trigger, the connected client's): the user and
  // address; else empty.
  std::string CurrentServerUser() const;
  std::string CurrentServerUserAddress() const;
  // The server's id of this session while active; else 0.
  uint32_t CurrentRemoteID() const;

 protected:
  // The running engine session; raises while the session is inactive.
  virtual TDataSession& ActiveDataSession() const = 0;
  // The running engine session; null while inactive.
  virtual TDataSession* RunningDataSession() const = 0;
  // The running session when a server engine handed it over; else null.
  virtual TDataSession* ServerHandedSession() const = 0;

 private:
  TRemoteAdministration Administration() const;

  TKolvexParams FRemoteParams;
};

}  // namespace kolvex
