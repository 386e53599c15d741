// One engine session: the settings that govern locking, progress reports,
// buffer flushing and temporary tables for all work done through it, the
// table passwords its user has supplied, the databases it has open, and the
// callback through which the engine asks its owner for a missing password.
//
// Sessions are created and freed by the process's session list
// (data_session_list.h). A session is used by one thread at a time; its lists are
// not locked. A remote session does its work on an engine server through
// its remote channel (remote_channel.h): passwords, databases and settings
// go to the server as requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/handle_objects.h"
#include "engine/core/base/md5.h"
#include "engine/core/database/remote_channel.h"

namespace kolvex {

class TDataEngine;
class TDataDirectory;
class TDataPassword;

// Asks the session's owner for a table password; the owner adds passwords
// with AddPassword and answers true when it supplied one.
using pPasswordCallback = bool(void* ClientData);

// The rights a server user may hold on a database; a rights word has bit n
// set for right n.
enum TDatabaseRight : uint8_t {
  drRead = 0,
  drInsert = 1,
  drUpdate = 2,
  drDelete = 3,
  drCreate = 4,
  drAlter = 5,
  drDrop = 6,
  drRename = 7,
  drMaintain = 8,
  drBackup = 9,
  drRestore = 10
};

// The owner's answers in server mode: the directory of a database name, the
// user's rights word on a database, and a check that raises when the user
// lacks RightToCheck (a TDatabaseRight) on DataDirectory. The result is not
// used.
using pGetPathCallback = bool(void* ClientData, const std::string& DataDirectoryName,
                              std::string& Path);
using pGetRightsCallback = bool(void* ClientData, const std::string& DataDirectoryName,
                                int32_t& Rights);
using pCheckRightsCallback = bool(void* ClientData, TDataDirectory& DataDirectory,
                                  uint8_t RightToCheck);

// An object of a session's or database's owner, freed with the session or
// when the database is reset.
class TCallbackObject {
 public:
  virtual ~TCallbackObject() = default;
};

// Raises KOLVEX_REMOTECONNECT with the remote name "remote sessions are not
// available": the answer to a request for a remote session in a process
// without a remote client.
[[noreturn]] void RaiseRemoteNotAvailable();

// Record locking: pessimistic sessions hold a record's lock from the start
// of a change to its end, optimistic ones only while the change is written.
enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

class TDataSession {
 public:
  // The most databases one session has open at a time.
  static constexpr int32_t kMaxDataDirectories = 512;

  explicit TDataSession(TDataEngine& Owner);
  // Resets every open database, then frees them, then the passwords.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& DataEngine() const { return FDataEngine; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }

  // ---- Settings ----
  // Where the session's temporary tables go, with a trailing "\"; the
  // current directory when none is stored. The system temporary directory
  // for a new session; an empty value clears it.
  std::string PrivateDirectory() const;
  void SetPrivateDirectory(const std::string& Value);
  // Progress reports per long operation, and the step between two reports
  // in percent: 100 div Progress, 100 when Progress is 0.
  uint16_t Progress() const { return FProgress; }
  void SetProgress(uint16_t Value) { ChangeSetting(FProgress, Value); }
  uint16_t ProgressPercent() const;
  // Flush the operating system's buffers after writes.
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value) { ChangeSetting(FForceBufferFlush, Value); }
  // Check other processes' changes before every read.
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value) { ChangeSetting(FStrictChangeDetection, Value); }
  // Record, table and semaphore lock attempts and the milliseconds between
  // them. Not range-checked: 0 retries is a valid setting.
  uint8_t LockRetries() const { return FLockRetries; }
  void SetLockRetries(uint8_t Value) { ChangeSetting(FLockRetries, Value); }
  uint16_t LockWait() const { return FLockWait; }
  void SetLockWait(uint16_t Value) { ChangeSetting(FLockWait, Value); }
  // 0 pessimistic, 1 optimistic record locking.
  uint8_t LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(uint8_t Value) { ChangeSetting(FLockProtocol, Value); }
  // ---- Remote ----
  // A remote session has a channel to its server. Making a session remote
  // asks the process's channel factory for one with RemoteSettings
  // (RaiseRemoteNotAvailable's error without a factory); the channel is
  // then connected and logged in by the session's owner. While the channel
  // is connected the flag stays, and of the settings only the compression
  // level, tracing and pinging change (on the live channel at once).
  bool IsRemote() const { return FRemoteChannel != nullptr; }
  void SetIsRemote(bool Value);
  const TRemoteSettings& RemoteSettings() const { return FRemoteSettings; }
  void SetRemoteSettings(const TRemoteSettings& Value);
  // The channel of a remote session; KOLVEX_REMOTECOMMLOST for a local one.
  TRemoteChannel& RemoteChannel() const;
  // Sends the locking, flushing and progress settings to the server.
  void SendSessionParams();
  // True in a server engine while no hook of the engine runs for the session.
  bool IsServer() const;
  // Set while a hook of the engine runs for this session. Setting it saves
  // the password callback; clearing it puts the saved one back, so a hook
  // that installs its own password callback leaves no trace of it.
  bool InsideEngine() const { return FInsideEngine; }
  void SetInsideEngine(bool Value);
  // The last autoincrement value handed out through this session.
  int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
  void SetSessionLastAutoInc(int32_t Value) { FSessionLastAutoInc = Value; }
  TCallbackObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
  void SetCallbackSessionObject(std::unique_ptr<TCallbackObject> Value);
  // Progress of a server procedure running for this session: the server
  // that hands the session to the procedure installs a callback that
  // reports to the calling client and sets Abort from its answer. Without
  // one nothing happens and Abort stays.
  using TProcedureProgressCallback =
      std::function<void(const std::string& Status, uint16_t PercentDone, bool& Abort)>;
  void SetProcedureProgressCallback(TProcedureProgressCallback Callback) {
    FProcedureProgressCallback = std::move(Callback);
  }
  void DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort) const {
    if (FProcedureProgressCallback) FProcedureProgressCallback(Status, PercentDone, Abort);
  }
  // The trace records of a remote session's connection go to the trace
  // callback, each as a copy of its own; whatever the callback raises is
  // swallowed, so that tracing never fails a request. Without one nothing
  // happens.
  void SetTraceCallback(TRemoteTraceCallback Callback) { FTraceCallback = std::move(Callback); }
  void DoTrace(const TDataTraceRecord& TraceRecord) const;

  // ---- Passwords ----
  // Puts Value in force: nothing when it is empty or in force already; an
  // entry that was deleted comes back with its cipher context.
  void AddPassword(const std::string& Value);
  // Moves the entry with exactly that text out of force (it stays alive).
  void DeletePassword(const std::string& Value);
  void DeleteAllPasswords();
  bool CheckForPassword(const std::string& Value) const;
  // The entry in force with exactly that text; null when none.
  TDataPassword* GetDataPassword(const std::string& Value) const;
  // The first entry in force whose CompareDigest accepts Digest; null when
  // none.
  TDataPassword* FindPasswordForDigest(const TMD5Digest& Digest) const;
  // Calls the password callback: true when it answered that it supplied a
  // password and did put one in force; false without a callback.
  bool AskForPassword();
  void SetPasswordCallback(void* ClientData, pPasswordCallback* Callback);

  // ---- Server mode: paths and rights ----
  // Each asks its callback; without one, Path and Rights stay as they are and
  // every right passes.
  void SetGetPathCallback(void* ClientData, pGetPathCallback* Callback);
  void SetGetRightsCallback(void* ClientData, pGetRightsCallback* Callback);
  void SetCheckRightsCallback(void* ClientData, pCheckRightsCallback* Callback);
  void DoGetPath(const std::string& DataDirectoryName, std::string& Path);
  void DoGetRights(const std::string& DataDirectoryName, int32_t& Rights);
  // Lets the callback's exception through: the operation is refused.
  void DoCheckRights(TDataDirectory& DataDirectory, uint8_t RightToCheck);

  // ---- Databases ----
  // The open database of that directory (and, with CompareNames, that name),
  // its use count incremented; or a new one with use count 1. An empty
  // path means the current directory; "Memory" without a path is the
  // in-memory database. Raises the handle table's capacity error when the
  // session has kMaxDataDirectories databases open already. With ReadOnly
  // the caller will not write: the database opens read-only, also where its
  // lock file cannot be written (then without locking); without it, a lock
  // file that cannot be written, or a database this session has open
  // read-only, raises KOLVEX_OSEACCES.
  TDataDirectory& OpenDataDirectory(const std::string& DataDirectoryName,
                                    const std::string& DataDirectoryPath, bool KeepSharedTablesOpen,
                                    bool CompareNames, bool ReadOnly = false);
  // The database a remote result set lives in, opened without a request:
  // the one open by that name (counted as one more use), else a new one.
  // RemoteID, when not 0, becomes its server id where it has none yet. Its
  // last close sends no request unless the client opened it with one too.
  TDataDirectory& OpenResultDataDirectory(const std::string& DataDirectoryName, int32_t RemoteID);
  // Decrements the use count; at 0 the database is reset and freed.
  void CloseDataDirectory(TDataDirectory& ExistingDataDirectory);
  // Resets every open database (rolls back transactions, resets statements,
  // cursors and tables).
  void ResetDataDirectories();
  // The open databases, each under its handle 1..kMaxDataDirectories.
  const THandleObjects& DataDirectories() const { return FDataDirectories; }
  bool HasOpenDirectories() const;

  // Points the client object of the password callback (the saved one while
  // inside the engine) and of every open database's callbacks at
  // NewClientData.
  void CheckCallbacks(void* NewClientData);

 private:
  // The entry with exactly that text in List, or its end.
  static std::vector<std::unique_ptr<TDataPassword>>::const_iterator FindPassword(
      const std::vector<std::unique_ptr<TDataPassword>>& List, const std::string& Value);
  // The open databases in handle order.
  std::vector<TDataDirectory*> OpenDirectories() const;

  // Stores a changed setting; a remote session that is logged in passes
  // it on to its server.
  template <typename T>
  void ChangeSetting(T& Setting, T Value) {
    if (Setting == Value) return;
    Setting = Value;
    if (IsRemote() && FRemoteChannel->LoggedIn()) SendSessionParams();
  }
  // The password requests of a remote session; Value is sent when given.
  void RemotePasswordRequest(uint16_t Code, const std::string* Value);
  // A channel for RemoteSettings, tracing to this session.
  void MakeChannel();
  // A remote database is known by its name alone: the server maps names to
  // directories.
  TDataDirectory& OpenRemoteDataDirectory(const std::string& DataDirectoryName,
                                          bool KeepSharedTablesOpen);
  // Request 60: the server's id of the database and whether it is
  // read-only.
  void RequestOpenDataDirectory(const std::string& DataDirectoryName, bool KeepSharedTablesOpen,
                                int32_t& RemoteID, bool& ReadOnly);

  struct TPasswordCallback {
    void* ClientData = nullptr;
    pPasswordCallback* Callback = nullptr;
  };

  TDataEngine& FDataEngine;
  std::string FName;
  std::string FPrivateDirectory;
  uint16_t FProgress = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = 15;
  uint16_t FLockWait = 100;
  uint8_t FLockProtocol = 0;
  bool FInsideEngine = false;
  int32_t FSessionLastAutoInc = 0;
  TPasswordCallback FPasswordCallback;
  TPasswordCallback FSavedPasswordCallback;  // while inside the engine
  void* FGetPathClientData = nullptr;
  pGetPathCallback* FGetPathCallback = nullptr;
  void* FGetRightsClientData = nullptr;
  pGetRightsCallback* FGetRightsCallback = nullptr;
  void* FCheckRightsClientData = nullptr;
  pCheckRightsCallback* FCheckRightsCallback = nullptr;
  std::unique_ptr<TCallbackObject> FCallbackSessionObject;
  TProcedureProgressCallback FProcedureProgressCallback;
  TRemoteTraceCallback FTraceCallback;
  TRemoteSettings FRemoteSettings;
  std::unique_ptr<TRemoteChannel> FRemoteChannel;
  // Passwords in force, and those taken out of force, kept alive because
  // shared tables may still use their cipher contexts.
  std::vector<std::unique_ptr<TDataPassword>> FPasswordList;
  uint64_t FPasswordsPutInForce = 0;  // counts AddPassword calls that added one
  std::vector<std::unique_ptr<TDataPassword>> FPasswordStack;
  // Declared after the passwords: the databases, whose tables may still
  // encrypt while they close, are freed before any password.
  THandleObjects FDataDirectories{kMaxDataDirectories, false};
};

}  // namespace kolvex
