// The administration requests a remote session sends to an engine server:
// its users, databases and procedures with the users allowed on them,
// scheduled events, general configuration, log, and the server's state and
// sessions. Each method is one request in the channel's calling order, its
// blocks packed and its results read in a fixed order.
//
// On a local session nothing is sent: name lists are still cleared, results
// are false, 0 or empty (a zero-filled log record), and out values keep what
// they held.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/remote_blocks.h"
#include "engine/core/text/text_formats.h"

namespace kolvex {

class TDataSession;

inline constexpr uint16_t REQUEST_CHANGEUSERPASSWORD = 840;  // has no name
inline constexpr uint16_t REQUEST_GETUSERNAMES = 850;
inline constexpr uint16_t REQUEST_ADDUSER = 860;
inline constexpr uint16_t REQUEST_MODIFYUSER = 870;
inline constexpr uint16_t REQUEST_DELETEUSER = 880;
inline constexpr uint16_t REQUEST_GETUSER = 890;
inline constexpr uint16_t REQUEST_GETDBNAMES = 900;
inline constexpr uint16_t REQUEST_GETPROCNAMES = 901;
inline constexpr uint16_t REQUEST_ADDDB = 910;
inline constexpr uint16_t REQUEST_ADDPROC = 911;
inline constexpr uint16_t REQUEST_MODIFYDB = 920;
inline constexpr uint16_t REQUEST_MODIFYPROC = 921;
inline constexpr uint16_t REQUEST_DELETEDB = 930;
inline constexpr uint16_t REQUEST_DELETEPROC = 931;
inline constexpr uint16_t REQUEST_GETDB = 940;
inline constexpr uint16_t REQUEST_GETPROC = 941;
inline constexpr uint16_t REQUEST_GETDBUSERNAMES = 950;
inline constexpr uint16_t REQUEST_GETPROCUSERNAMES = 951;
inline constexpr uint16_t REQUEST_ADDDBUSER = 960;
inline constexpr uint16_t REQUEST_ADDPROCUSER = 961;
inline constexpr uint16_t REQUEST_MODIFYDBUSER = 970;
inline constexpr uint16_t REQUEST_MODIFYPROCUSER = 971;
inline constexpr uint16_t REQUEST_DELETEDBUSER = 980;
inline constexpr uint16_t REQUEST_DELETEPROCUSER = 981;
inline constexpr uint16_t REQUEST_GETDBUSER = 990;
inline constexpr uint16_t REQUEST_GETPROCUSER = 991;
inline constexpr uint16_t REQUEST_GETEVENTNAMES = 1000;
inline constexpr uint16_t REQUEST_ADDEVENT = 1010;
inline constexpr uint16_t REQUEST_MODIFYEVENT = 1020;
inline constexpr uint16_t REQUEST_DELETEEVENT = 1030;
inline constexpr uint16_t REQUEST_GETEVENT = 1040;
inline constexpr uint16_t REQUEST_MODIFYCONFIG = 1050;
inline constexpr uint16_t REQUEST_GETCONFIG = 1060;
inline constexpr uint16_t REQUEST_GETLOGCOUNT = 1070;
inline constexpr uint16_t REQUEST_GETLOGRECORD = 1080;
inline constexpr uint16_t REQUEST_GETSERVERNAME = 1090;
inline constexpr uint16_t REQUEST_GETSERVERDESC = 1100;
inline constexpr uint16_t REQUEST_STARTSERVER = 1110;
inline constexpr uint16_t REQUEST_STOPSERVER = 1120;
inline constexpr uint16_t REQUEST_GETUPTIME = 1130;
inline constexpr uint16_t REQUEST_GETMEMORYUSAGE = 1140;
inline constexpr uint16_t REQUEST_GETMAINPORT = 1150;
inline constexpr uint16_t REQUEST_GETADMINPORT = 1160;
inline constexpr uint16_t REQUEST_GETMAINADDRESS = 1170;
inline constexpr uint16_t REQUEST_GETMAINTHREADCACHESIZE = 1171;
inline constexpr uint16_t REQUEST_GETADMINADDRESS = 1180;
inline constexpr uint16_t REQUEST_GETADMINTHREADCACHESIZE = 1181;
inline constexpr uint16_t REQUEST_GETSESSIONS = 1190;
inline constexpr uint16_t REQUEST_GETCONNECTEDSESSIONS = 1200;
inline constexpr uint16_t REQUEST_GETSESSIONINFO = 1210;
inline constexpr uint16_t REQUEST_DISCONNECTSESSION = 1220;
inline constexpr uint16_t REQUEST_REMOVESESSION = 1230;
inline constexpr uint16_t REQUEST_GETDATETIME = 1240;
inline constexpr uint16_t REQUEST_GETUTCDATETIME = 1250;

// Servers before this version neither send nor take a user's maximum
// number of connections.
inline constexpr int64_t kUserMaxConnectionsVersion = 40900;
// What a user may have when the server does not say.
inline constexpr uint16_t kDefaultUserMaxConnections = 100;

// Sunday first; January first.
using TConfigDays = std::array<bool, 7>;
using TConfigMonths = std::array<bool, 12>;

// One server log entry exactly as the server sends it (416 bytes; the
// component layer decodes its fields).
inline constexpr int32_t kDataLogRecordSize = 416;
using TDataLogRecord = std::array<uint8_t, kDataLogRecordSize>;

struct TRemoteUser {
  std::string Password;
  std::string Description;
  bool IsAdministrator = false;
  uint16_t MaxConnections = kDefaultUserMaxConnections;
};

struct TRemoteEvent {
  std::string Description;
  uint8_t RunType = 0;  // once, hourly, daily, weekly, monthly, minute
  TDateTime StartDate = 0;
  TDateTime EndDate = 0;
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  uint16_t Interval = 0;
  TConfigDays Days{};
  // 1-31 that day; 32-36 the first to fourth and last DayOfWeek of the month.
  uint8_t DayOfMonth = 0;
  uint8_t DayOfWeek = 0;  // 1 Sunday - 7 Saturday
  TConfigMonths Months{};
  TDateTime LastRun = 0;  // read only: never sent
};

struct TRemoteConfig {
  bool DenyLogins = false;
  uint16_t MaxConnections = 0;
  uint16_t ConnectTimeout = 0;
  uint16_t DeadSessionInterval = 0;
  uint16_t DeadSessionExpires = 0;
  uint16_t MaxDeadSessions = 0;
  std::string TempDirectory;
  std::vector<std::string> AuthorizedAddresses;
  std::vector<std::string> BlockedAddresses;
};

struct TRemoteSessionInfo {
  int32_t SessionID = 0;
  TDateTime CreatedOn = 0;
  TDateTime LastConnectedOn = 0;
  std::string UserName;
  std::string UserAddress;
  bool IsEncryptedSession = false;
  std::string LastAddress;
};

// The blocks of the values that several requests carry, as both ends pack
// and read them: a user (without the name; the maximum of connections only
// with peers from 4.09 on), an event (without the name; its last run only
// in the server's answer), the general configuration and a session's
// description (after its found flag).
void PackRemoteUser(TRemotePacker& Blocks, const TRemoteUser& User, int64_t PeerVersion);
void UnpackRemoteUser(TRemoteUnpacker& Blocks, TRemoteUser& User, int64_t PeerVersion);
void PackRemoteEvent(TRemotePacker& Blocks, const TRemoteEvent& Event, bool WithLastRun);
void UnpackRemoteEvent(TRemoteUnpacker& Blocks, TRemoteEvent& Event, bool WithLastRun);
void PackRemoteConfig(TRemotePacker& Blocks, const TRemoteConfig& Config);
// Appends the address lists to Config's.
void UnpackRemoteConfig(TRemoteUnpacker& Blocks, TRemoteConfig& Config);
void PackRemoteSessionInfo(TRemotePacker& Blocks, const TRemoteSessionInfo& Info);
void UnpackRemoteSessionInfo(TRemoteUnpacker& Blocks, TRemoteSessionInfo& Info);

class TRemoteAdministration {
 public:
  explicit TRemoteAdministration(TDataSession& Session) : FSession(Session) {}

  void GetRemoteUserNames(std::vector<std::string>& UserNamesList) const;
  void GetRemoteUser(const std::string& UserName, TRemoteUser& User) const;
  void AddRemoteUser(const std::string& UserName, const TRemoteUser& User) const;
  void ModifyRemoteUser(const std::string& UserName, const TRemoteUser& User) const;
  void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword) const;
  void DeleteRemoteUser(const std::string& UserName) const;

  void GetRemoteDatabaseNames(std::vector<std::string>& DatabaseNamesList) const;
  void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath) const;
  void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath) const;
  void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath) const;
  void DeleteRemoteDatabase(const std::string& DatabaseName) const;
  void GetRemoteDatabaseUserNames(const std::string& DatabaseName,
                                  std::vector<std::string>& DatabaseUserNamesList) const;
  void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             int32_t& UserRights) const;
  void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             int32_t RightsToAssign) const;
  void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                int32_t RightsToAssign) const;
  void DeleteRemoteDatabaseUser(const std::string& DatabaseName,
                                const std::string& AuthorizedUser) const;

  void GetRemoteProcedureNames(std::vector<std::string>& ProcedureNamesList) const;
  void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const;
  void AddRemoteProcedure(const std::string& ProcedureName,
                          const std::string& ProcedureDescription) const;
  void ModifyRemoteProcedure(const std::string& ProcedureName,
                             const std::string& ProcedureDescription) const;
  void DeleteRemoteProcedure(const std::string& ProcedureName) const;
  void GetRemoteProcedureUserNames(const std::string& ProcedureName,
                                   std::vector<std::string>& ProcedureUserNamesList) const;
  void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              int32_t& UserRights) const;
  void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              int32_t RightsToAssign) const;
  void ModifyRemoteProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser, int32_t RightsToAssign) const;
  void DeleteRemoteProcedureUser(const std::string& ProcedureName,
                                 const std::string& AuthorizedUser) const;

  void GetRemoteEventNames(std::vector<std::string>& EventNamesList) const;
  void GetRemoteEvent(const std::string& EventName, TRemoteEvent& Event) const;
  void AddRemoteEvent(const std::string& EventName, const TRemoteEvent& Event) const;
  void ModifyRemoteEvent(const std::string& EventName, const TRemoteEvent& Event) const;
  void DeleteRemoteEvent(const std::string& EventName) const;

  // The address lists of Config are appended to, not replaced.
  void GetRemoteConfig(TRemoteConfig& Config) const;
  void ModifyRemoteConfig(const TRemoteConfig& Config) const;
  int32_t GetRemoteLogCount() const;
  TDataLogRecord GetRemoteLogRecord(int32_t Number) const;
  void StartRemoteServer() const;
  void StopRemoteServer() const;

  std::string GetRemoteServerName() const;
  std::string GetRemoteServerDescription() const;
  std::string GetRemoteMainAddress() const;
  int32_t GetRemoteMainPort() const;
  int32_t GetRemoteMainThreadCacheSize() const;
  std::string GetRemoteAdminAddress() const;
  int32_t GetRemoteAdminPort() const;
  int32_t GetRemoteAdminThreadCacheSize() const;
  // Whole seconds since the server started; -1 while it is stopped.
  int64_t GetRemoteUpTime() const;
  double GetRemoteMemoryUsage() const;
  TDateTime GetRemoteDateTime() const;
  TDateTime GetRemoteUTCDateTime() const;
  int32_t GetRemoteSessionCount() const;
  int32_t GetRemoteConnectedSessionCount() const;
  // False, with Info unchanged, for a session number the server lacks.
  bool GetRemoteSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) const;
  bool DisconnectRemoteSession(int32_t SessionID) const;
  bool RemoveRemoteSession(int32_t SessionID) const;

  // The version and build the connect exchange delivered, as "4.36 Build 1";
  // empty on a local session. Sends nothing.
  std::string GetRemoteEngineVersion() const;

 private:
  TDataSession& FSession;
};

// "Major.minor Build n" from a fixed-point version (43600 is 4.36).
std::string FormatEngineVersion(int64_t Version, uint32_t BuildNumber);

}  // namespace kolvex
