// The administration of the server that runs inside this process when the
// engine is a server: its users, databases and procedures with the users
// allowed on them, scheduled events, configuration, log, control and
// sessions, in component types.
//
// Every call first needs a running engine (EDatabaseError "Cannot perform
// this operation when the engine is not active", before anything else
// happens, a name list included), then converts its values and forwards to
// the engine's server front; the front's refusals arrive unchanged as
// EKolvexEngineError. On an engine that is not a server every call does
// nothing: lists come back empty, results are 0, false or empty.
//
// The engine instance and the engine component both administer through
// this class; the component hands its calls to the instance.
// Threading: the GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/admin/server_admin_types.h"

namespace kolvex {

class TServerFront;
class TStringList;

class TKolvexServerAdministration {
 public:
  virtual ~TKolvexServerAdministration() = default;

  void GetServerUserNames(TStringList& List);
  void GetServerUser(const std::string& UserName, TRemoteUser& User);
  void AddServerUser(const std::string& UserName, const TRemoteUser& User);
  void ModifyServerUser(const std::string& UserName, const TRemoteUser& User);
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteServerUser(const std::string& UserName);

  void GetServerDatabaseNames(TStringList& List);
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath);
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyServerDatabase(const std::string& DatabaseName,
                            const std::string& DatabaseDescription, const std::string& ServerPath);
  void DeleteServerDatabase(const std::string& DatabaseName);
  void GetServerDatabaseUserNames(const std::string& DatabaseName, TStringList& List);
  // UserRights becomes the empty set when the engine answers nothing.
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             const TDatabaseRights& RightsToAssign);
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                const TDatabaseRights& RightsToAssign);
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);

  void GetServerProcedureNames(TStringList& List);
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyServerProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription);
  void DeleteServerProcedure(const std::string& ProcedureName);
  void GetServerProcedureUserNames(const std::string& ProcedureName, TStringList& List);
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              const TProcedureRights& RightsToAssign);
  void ModifyServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser,
                                 const TProcedureRights& RightsToAssign);
  void DeleteServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser);

  void GetServerEventNames(TStringList& List);
  // Event keeps its values when the engine answers nothing.
  void GetServerEvent(const std::string& EventName, TScheduledEvent& Event);
  void AddServerEvent(const std::string& EventName, const TScheduledEvent& Event);
  void ModifyServerEvent(const std::string& EventName, const TScheduledEvent& Event);
  void DeleteServerEvent(const std::string& EventName);

  // Both address lists of Config are cleared first.
  void GetServerConfig(TRemoteConfig& Config);
  void ModifyServerConfig(const TRemoteConfig& Config);
  int32_t GetServerLogCount();
  TLogRecord GetServerLogRecord(int32_t Number);

  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  TDateTime GetServerUTCDateTime();
  // Whole seconds since the server started; -1 while it is stopped.
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  // False, with Info unchanged, when the server has no session SessionNum.
  bool GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info);
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

 protected:
  // The running engine's server front; raises while the engine is inactive.
  virtual TServerFront& ActiveServerFront() const = 0;
};

}  // namespace kolvex
