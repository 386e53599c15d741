// The session component: one engine session, its settings while inactive,
// its start and stop, and its table passwords. Its administration of a
// remote server and its server procedures are in session_administration.h.
//
// Errors: misuse (wrong state, missing or duplicate names) raises
// EDatabaseError; failures inside the engine arrive as EKolvexEngineError.
// A remote session connects and logs in to its server on start, through the
// remote client the process installed; without one it raises the engine's
// remote-connection error.
// Lifetime: registers with the engine instance on creation and leaves it on
// destruction; the first session of the process is the default one, which
// every other session starts first.
// Threading: the GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/admin/session_administration.h"
#include "engine/components/session/engine_instance.h"
#include "engine/core/database/remote_channel.h"
#include "engine/core/database/remote_trace.h"
#include "platform/dataset/component.h"

namespace kolvex {

// The engine session's connection settings (remote_channel.h).
struct TRemoteSettings;

class TDataSession;
class TDataDirectory;
class TKolvexDatabase;
class TStringList;

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };
enum TSessionLockProtocol : uint8_t { slpPessimistic = 0, slpOptimistic = 1 };

class TKolvexSession : public TComponent, public TKolvexSessionAdministration {
 public:
  using TNotifyEvent = std::function<void(TKolvexSession* Sender)>;
  using TPasswordEvent = std::function<void(TKolvexSession* Sender, bool& Continue)>;
  using TRemoteTraceEvent =
      std::function<void(TKolvexSession* Sender, const TDataTraceRecord& TraceRecord)>;

  // Raises "This auto-session already exists" when an auto-named session
  // has the same owner.
  explicit TKolvexSession(TComponent* AOwner);
  // The instance's own default session, made while the instance is built.
  explicit TKolvexSession(TKolvexEngineInstance& Instance);
  ~TKolvexSession() override;

  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // Starts the session when needed.
  TDataSession& Handle();
  bool IsDefault() const { return FDefault; }
  bool AcquiredHandle() const { return FAcquiredHandle; }

  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  // Renames the component; an auto-named session takes the new name as its
  // session name and gives it to the owner's databases. TComponent's SetName
  // is not virtual: rename a session through this type.
  void SetName(const std::string& Value);

  // Settings passed to the engine session at once while active.
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& Value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t Value);
  // Milliseconds.
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t Value);
  TSessionLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TSessionLockProtocol Value);
  // Percent steps of progress events, 0..100; a larger value is ignored.
  uint16_t ProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t Value);
  bool KeepConnections = true;

  // Remote settings; those of the connection itself are refused while active.
  struct TRemoteSettings {
    bool Encryption = false;
    std::string EncryptionPassword = kDefaultEncryptPassword;
    std::string Host;
    std::string Address = "127.0.0.1";
    int32_t Port = 12005;
    std::string Service;
    std::string User;
    std::string Password;
  };
  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType Value);
  const TRemoteSettings& Remote() const { return FRemote; }
  void SetRemote(const TRemoteSettings& Value);
  // Seconds; below 60 becomes 60.
  uint16_t RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t Value);
  // Seconds; below 30 becomes 30.
  uint16_t RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t Value);
  // The compression level of the remote frames (0-9; a larger value is
  // the highest level), tracing and keep-alive pings; an active remote
  // session takes a change at once, like the ping interval.
  uint8_t RemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(uint8_t Value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);

  // The database components of this session; temporary ones are owned here.
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TKolvexDatabase* Databases(int Index) const { return FDatabases.at(Index); }
  // Names compare without case; an empty name matches only a temporary one.
  TKolvexDatabase* FindDatabase(const std::string& DatabaseName) const;
  // The component of that name, or a temporary one made for it (a name with
  // path information is its directory), connected, its use count raised.
  TKolvexDatabase* OpenDatabase(const std::string& DatabaseName);
  // Lowers the use count; at 0 without KeepConnection a temporary database
  // is freed and another closed.
  void CloseDatabase(TKolvexDatabase* Database);
  // Frees every unused temporary database.
  void DropConnections();
  // Sorted names of the named databases that are not temporary.
  std::vector<std::string> GetDatabaseNames() const;
  // List becomes the names of the tables of the database of that name (as
  // OpenDatabase finds or makes it), which is closed again afterwards.
  void GetTableNames(const std::string& DatabaseName, TStringList& List);

  // Takes over an engine session started elsewhere: its name and settings
  // are copied; stopping leaves the engine session running.
  void TakeOver(TDataSession& DataSession);
  // A database component of this session over an engine database opened
  // elsewhere; closing it leaves the engine database open.
  TKolvexDatabase* TakeOverDatabase(TDataDirectory& DataDirectory);

  // Table passwords of the running session.
  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  // The answer to the engine's request for a missing table password.
  bool GetPassword();

  TNotifyEvent OnStartup, OnShutdown;
  TPasswordEvent OnPassword;
  // A remote session's trace records (with RemoteTrace on), from the
  // login on: a copy of each, handed over on the thread that made the
  // request. Installed only on a remote session.
  TRemoteTraceEvent OnRemoteTrace;

 protected:
  void Loaded() override;
  TDataSession& ActiveDataSession() const override {
    CheckActive();
    return *FHandle;
  }
  TDataSession* RunningDataSession() const override { return FHandle; }
  TDataSession* ServerHandedSession() const override {
    return FAcquiredHandle && FInstance.EngineType() == etServer ? FHandle : nullptr;
  }

 private:
  friend class TKolvexEngineInstance;
  friend class TKolvexDatabase;

  void AddDatabase(TKolvexDatabase* Database) { FDatabases.push_back(Database); }
  void RemoveDatabase(TKolvexDatabase* Database);
  // Frees the temporary databases and closes the others (last first);
  // those that took over an engine directory stay.
  void CloseDatabases();
  // This session is going: temporary databases go with it, the others are
  // bound to the default session (none when the default one goes).
  void ReleaseDatabases();

  void StartSession();
  void StopSession();
  void ConfigureHandle();
  // Makes the engine session remote with this component's settings,
  // connects, installs the trace callback, logs in and sends the session's
  // settings.
  void StartRemoteSession();
  // The compression, trace and ping settings of the component in Settings.
  void TakeRemoteLinkSettings(::kolvex::TRemoteSettings& Settings) const;
  // An active remote session takes them over at once.
  void PassRemoteLinkSettings();
  void CheckInactive() const;
  void CheckActive() const;
  // The name of the session, "_" and its number plus 1, then given to the
  // owner's databases.
  void UpdateAutoSessionName();
  // Every database component on this session's owner that names another
  // session is bound to this one.
  void PassSessionNameToOwnersDatabases();

  TKolvexEngineInstance& FInstance;
  TDataSession* FHandle = nullptr;
  std::vector<TKolvexDatabase*> FDatabases;
  bool FAcquiredHandle = false;
  bool FStreamedActive = false;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TSessionLockProtocol FLockProtocol = slpPessimistic;
  TSessionType FSessionType = stLocal;
  TRemoteSettings FRemote;
  uint16_t FRemoteTimeout = 300;
  uint16_t FRemotePingInterval = 60;
  uint8_t FRemoteCompression = 0;
  bool FRemoteTrace = false;
  bool FRemotePing = false;
};

}  // namespace kolvex
