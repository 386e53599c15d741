// The engine's front to the server that runs inside this process when the
// engine is a server: the checked administration of the server's
// configuration, its control and status, and the hooks through which the
// server reports its events to the program.
//
// The server object (listeners, client threads, the stored configuration,
// the scheduler, the log) lives outside the engine: a program that runs a
// server installs its maker with SetServerObjectFactory. Without a server,
// every operation does nothing: lists come back empty, results are 0,
// false or empty, and nothing raises.
//
// The front takes no lock: the server object serialises access to its
// configuration and sessions. The hooks run on the server's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/remote_administration.h"
#include "engine/core/table_file/parameter_list.h"

namespace kolvex {

class TDataSession;

using TServerNames = std::vector<std::string>;

// The server's stored configuration. False means the named thing is missing
// or already there, as each operation's error says.
class TServerConfiguration {
 public:
  virtual ~TServerConfiguration() = default;
  virtual void GetUserList(TServerNames& List) = 0;
  virtual void GetAllDatabaseList(TServerNames& List) = 0;
  virtual void GetAllProcedureList(TServerNames& List) = 0;
  virtual void GetEventList(TServerNames& List) = 0;
  virtual bool GetDatabaseUserList(const std::string& DatabaseName, TServerNames& List) = 0;
  virtual bool GetProcedureUserList(const std::string& ProcedureName, TServerNames& List) = 0;

  virtual bool GetUser(const std::string& UserName, TRemoteUser& User) = 0;
  virtual bool AddUser(const std::string& UserName, const TRemoteUser& User) = 0;
  virtual bool ModifyUser(const std::string& UserName, const TRemoteUser& User) = 0;
  virtual bool ModifyUserPassword(const std::string& UserName, const std::string& Password) = 0;
  virtual bool DeleteUser(const std::string& UserName) = 0;

  virtual bool GetDatabase(const std::string& DatabaseName, std::string& Description,
                           std::string& ServerPath) = 0;
  // DirectoryError: set when ServerPath is unusable.
  virtual bool AddDatabase(const std::string& DatabaseName, const std::string& Description,
                           const std::string& ServerPath, bool& DirectoryError) = 0;
  virtual bool ModifyDatabase(const std::string& DatabaseName, const std::string& Description,
                              const std::string& ServerPath, bool& DirectoryError) = 0;
  virtual bool DeleteDatabase(const std::string& DatabaseName) = 0;
  virtual bool GetDatabaseUser(const std::string& DatabaseName, const std::string& UserName,
                               int32_t& Rights) = 0;
  virtual bool AddDatabaseUser(const std::string& DatabaseName, const std::string& UserName,
                               int32_t Rights) = 0;
  virtual bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& UserName,
                                  int32_t Rights) = 0;
  virtual bool DeleteDatabaseUser(const std::string& DatabaseName,
                                  const std::string& UserName) = 0;

  virtual bool GetProcedure(const std::string& ProcedureName, std::string& Description) = 0;
  virtual bool AddProcedure(const std::string& ProcedureName, const std::string& Description) = 0;
  virtual bool ModifyProcedure(const std::string& ProcedureName,
                               const std::string& Description) = 0;
  virtual bool DeleteProcedure(const std::string& ProcedureName) = 0;
  virtual bool GetProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                int32_t& Rights) = 0;
  virtual bool AddProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                int32_t Rights) = 0;
  virtual bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                   int32_t Rights) = 0;
  virtual bool DeleteProcedureUser(const std::string& ProcedureName,
                                   const std::string& UserName) = 0;

  virtual bool GetEvent(const std::string& EventName, TRemoteEvent& Event, bool& Running) = 0;
  virtual bool AddEvent(const std::string& EventName, const TRemoteEvent& Event) = 0;
  virtual bool ModifyEvent(const std::string& EventName, const TRemoteEvent& Event) = 0;
  virtual bool DeleteEvent(const std::string& EventName) = 0;

  virtual void GetServer(TRemoteConfig& Config) = 0;
  virtual void ModifyServer(const TRemoteConfig& Config) = 0;
};

// The server itself: its name (the remote name of the front's errors), its
// configuration, listeners and sessions.
class TServerObject {
 public:
  virtual ~TServerObject() = default;
  virtual std::string Name() const = 0;
  virtual TServerConfiguration& Configuration() = 0;
  virtual void SetDeadSessionInterval(uint32_t Milliseconds) = 0;
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;
  virtual void StartAdminServer() = 0;
  virtual void StopAdminServer() = 0;
  virtual TDateTime GetUTCDateTime() = 0;
  // Whole seconds since the server started; -1 while it is stopped.
  virtual int64_t GetUpTime() = 0;
  virtual double GetMemoryUsage() = 0;
  virtual int32_t GetServerSessionCount() = 0;
  virtual int32_t GetConnectedServerSessionCount() = 0;
  virtual bool GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) = 0;
  virtual bool DisconnectServerSession(int32_t SessionID) = 0;
  virtual bool RemoveServerSession(int32_t SessionID) = 0;
};

using TServerObjectFactory = std::function<std::unique_ptr<TServerObject>()>;
// Installs (or, empty, removes) the maker of the process's server object.
void SetServerObjectFactory(TServerObjectFactory Factory);

// The program's handlers of the server's events; an empty slot is skipped.
struct TServerCallbacks {
  std::function<void()> Start;
  std::function<void()> Stop;
  std::function<void(const TDataLogRecord& LogRecord)> LogEvent;
  std::function<void(int32_t& LogCount)> LogCount;
  std::function<void(int32_t Number, TDataLogRecord& LogRecord)> LogRecord;
  std::function<void(bool IsEncrypted, const std::string& ConnectAddress, void*& UserData)> Connect;
  std::function<void(bool IsEncrypted, const std::string& ConnectAddress, void* UserData)>
      Reconnect;
  std::function<void(const std::string& UserName, void* UserData)> Login;
  std::function<void(void*& UserData)> Logout;
  std::function<void(void* UserData, const std::string& LastConnectAddress)> Disconnect;
  std::function<void(const std::string& EventName, bool& Completed)> ScheduledEvent;
  std::function<void(TDataSession& Session, const std::string& ProcedureName,
                     const TParameterList& In, TParameterList& Out)>
      Procedure;
};

class TServerFront {
 public:
  // Makes the server object when IsServer, through the installed factory;
  // without one raises KOLVEX_REMOTEUNKNOWN. Not a server: drops it.
  void Activate(bool IsServer);
  bool IsServer() const { return FServer != nullptr; }

  void GetServerUserNames(TServerNames& List);
  void GetServerUser(const std::string& UserName, TRemoteUser& User);
  void AddServerUser(const std::string& UserName, const TRemoteUser& User);
  void ModifyServerUser(const std::string& UserName, const TRemoteUser& User);
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteServerUser(const std::string& UserName);

  void GetServerDatabaseNames(TServerNames& List);
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath);
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyServerDatabase(const std::string& DatabaseName,
                            const std::string& DatabaseDescription, const std::string& ServerPath);
  void DeleteServerDatabase(const std::string& DatabaseName);
  void GetServerDatabaseUserNames(const std::string& DatabaseName, TServerNames& List);
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             int32_t& UserRights);
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             int32_t RightsToAssign);
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                int32_t RightsToAssign);
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);

  void GetServerProcedureNames(TServerNames& List);
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyServerProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription);
  void DeleteServerProcedure(const std::string& ProcedureName);
  void GetServerProcedureUserNames(const std::string& ProcedureName, TServerNames& List);
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              int32_t& UserRights);
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              int32_t RightsToAssign);
  void ModifyServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser, int32_t RightsToAssign);
  void DeleteServerProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser);

  void GetServerEventNames(TServerNames& List);
  void GetServerEvent(const std::string& EventName, TRemoteEvent& Event);
  void AddServerEvent(const std::string& EventName, const TRemoteEvent& Event);
  void ModifyServerEvent(const std::string& EventName, const TRemoteEvent& Event);
  void DeleteServerEvent(const std::string& EventName);

  void GetServerConfig(TRemoteConfig& Config);
  // A connect time-out below 60 seconds is stored as 60.
  void ModifyServerConfig(const TRemoteConfig& Config);

  void StartMainServer();
  void StopMainServer();
  void StartAdminServer();
  void StopAdminServer();
  TDateTime GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info);
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // Hooks the server object calls at its events.
  TServerCallbacks Callbacks;
  void ServerStart();
  void ServerStop();
  void LogServerEvent(const TDataLogRecord& LogRecord);
  int32_t GetServerLogCount();
  TDataLogRecord GetServerLogRecord(int32_t Number);
  void* ServerConnect(bool IsEncrypted, const std::string& ConnectAddress);
  void ServerReconnect(bool IsEncrypted, const std::string& ConnectAddress, void* UserData);
  void ServerLogin(const std::string& UserName, void* UserData);
  void ServerLogout(void*& UserData);
  void ServerDisconnect(void* UserData, const std::string& LastConnectAddress);
  bool ServerScheduledEvent(const std::string& EventName);
  // Runs the procedure handler for Session, marked inside the engine for
  // the call (cleared again also when the handler raises).
  TParameterList ServerProcedure(TDataSession& Session, const std::string& ProcedureName,
                                 const TParameterList& In);

 private:
  [[noreturn]] void Raise(uint16_t ErrorCode, TErrorContext Context) const;
  void CheckDatabaseExists(const std::string& DatabaseName);
  void CheckProcedureExists(const std::string& ProcedureName);
  TServerConfiguration& Config() { return FServer->Configuration(); }

  std::unique_ptr<TServerObject> FServer;
};

// The process's front, kept with its engine.
TServerFront& GetServerFront();

}  // namespace kolvex
