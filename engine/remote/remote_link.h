// The connection of a remote session to an engine server: connect, login,
// the exchanges of requests and replies, reconnects, keep-alive pings,
// logout, traces and server procedures.
//
// Contracts:
// - Errors are engine errors carrying the remote location as RemoteName:
//   KOLVEX_REMOTECONNECT (11280) when the socket cannot be opened,
//   KOLVEX_REMOTECOMMLOST (11276) for a lost connection, a bad reply or a
//   time-out nobody wants to sit out, the server's own code for a refused
//   exchange or an error reply, KOLVEX_REMOTEINVLOGIN (11287) for a refused
//   login. A reconnect the user declines ends in EKolvexAbort.
// - Threading: one request at a time, guarded by the session lock
//   (StartRemoteRequest / EndRemoteRequest, re-entrant for its owner so that
//   a callback handler may make nested requests). Settings, Connect, Login,
//   Logout and the ping settings are called by the thread that owns the
//   session, outside any request. The ping thread only tries the lock and
//   skips a ping while a request runs, so stopping pings never waits on a
//   lock its caller holds.
// - A request frame stays in the send buffer until the next BeginPack, so a
//   request interrupted by a lost connection is sent again unchanged.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/core/base/md5.h"
#include "engine/core/base/thread_timer.h"
#include "engine/core/database/remote_channel.h"
#include "engine/core/database/remote_trace.h"
#include "engine/core/process/engine_hooks.h"
#include "engine/remote/data_socket.h"
#include "engine/remote/frame_reader.h"
#include "engine/remote/frame_writer.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/remote/ping_thread.h"
#include "engine/remote/request_codes.h"

namespace kolvex {

// The callbacks the session installs; each is optional.
struct TRemoteCallbacks {
  // Fills in user name and password; true to try them.
  std::function<bool(std::string& UserName, std::string& Password)> Login;
  std::function<void(bool& Continue, bool& StopAsking)> Reconnect;
  std::function<void(bool& StayConnected)> Timeout;
  std::function<void(const TDataTraceRecord& Record)> Trace;
  // A table password is needed: true when one was added.
  std::function<bool()> Password;
  std::function<void(const std::string& Status, uint16_t PercentDone, bool& Abort)>
      ProcedureProgress;
  // Progress of a send (IsSend) or receive, in bytes and whole percent.
  std::function<void(bool IsSend, int32_t Bytes, int32_t PercentDone)> SendReceive;
};

// The most parameters, and the most BLOB values, a server procedure takes or
// gives.
inline constexpr std::size_t kMaxProcedureParameters = 1024;

class TRemoteLink final : public TRemoteChannel {
 public:
  TRemoteLink();
  ~TRemoteLink() override;
  TRemoteLink(const TRemoteLink&) = delete;
  TRemoteLink& operator=(const TRemoteLink&) = delete;

  TRemoteSettings Settings;
  TRemoteCallbacks Callbacks;

  // ---- Connection ----
  void Connect() override;
  void Reconnect();
  void Disconnect();
  bool Connected() const override { return FSocket.Connected(); }
  // Reconnects after the user agreed through the reconnect callback.
  void HandleReconnect();
  // When not connected: HandleReconnect (Interactive) or Reconnect.
  void CheckForConnection(bool Interactive);
  void Login() override;
  // Logs out and disconnects; never raises.
  void Logout() noexcept override;
  bool LoggedIn() const override { return FLoggedIn; }
  void SetSessionParams(const TRemoteSessionParams& Params) override;
  // Asks the server to drop this computer's in-memory tables (servers 4.20+).
  void RemoveAllRemoteMemoryTables() override;
  // Runs a server procedure; the result is the output parameter list. More
  // than kMaxProcedureParameters parameters or BLOB values, in or out, raise
  // KOLVEX_INTERNALLIMIT (inputs before anything is sent): servers keep them
  // in arrays of that size.
  TParameterList CallRemoteProcedure(const std::string& ProcedureName,
                                     const TParameterList& InParams) override;
  // Host name when set, else address.
  std::string GetRemoteLocation() const override;

  uint32_t RemoteID() const override { return FRemoteID; }
  int64_t RemoteEngineVersion() const override { return FRemoteEngineVersion; }
  uint32_t RemoteEngineBuildNumber() const override { return FRemoteEngineBuildNumber; }
  void ApplyLiveSettings(const TRemoteSettings& Value) override;
  void SetTraceCallback(TRemoteTraceCallback Callback) override {
    Callbacks.Trace = std::move(Callback);
  }

  // ---- Pinging ----
  void SetPing(bool Value);
  void SetPingInterval(uint16_t Seconds);
  bool Ping() const { return FPing; }
  uint16_t PingInterval() const { return FPingInterval; }

  // ---- One request, in the calling order: StartRemoteRequest,
  // CheckForConnection(true), SetRequestCode, BeginPack, the blocks,
  // EndPack, SendReceive (or Send and Receive serving callbacks),
  // CheckForException, the results, EndRemoteRequest. ----
  void StartRemoteRequest();
  // Shrinks both buffers back to 64 KB and releases the lock.
  void EndRemoteRequest();
  void SetRequestCode(uint16_t Code) { FRequest.SetCode(Code); }
  uint16_t GetRequestCode() const { return FRequest.Code(); }
  void BeginPack() { FRequest.BeginPack(); }
  // The request being built, for its blocks.
  TFrameWriter& Request() { return FRequest; }
  void EndPack();
  const TRequestHeader& LastRequestHeader() const { return FLastRequestHeader; }
  void Send();
  // Reads replies, serving password and procedure-progress callbacks, until
  // a final reply or a callback for the caller (result code 11284 with its
  // type in CallbackType).
  void Receive(uint16_t& CallbackType);
  // Send and Receive, reconnecting and sending the same frame once after a
  // lost connection. Callbacks Receive hands back go to OnCallback; an
  // answer goes out as a callback response, which is then the frame a
  // reconnect sends again.
  void SendReceive(const TRemoteCallbackHandler& OnCallback = {});
  // The last reply, for its results.
  TFrameReader& Reply() { return FReply; }
  uint16_t GetResultCode() const { return FReply.Code(); }
  void CheckForException();

  // The whole calling order of one request, under the session lock.
  void Exchange(uint16_t Code, const TRemotePackBlocks& PackBlocks,
                const TRemoteUnpackBlocks& UnpackBlocks = {},
                const TRemoteCallbackHandler& OnCallback = {}) override;

 private:
  void CheckProcedureParameterCount(const std::string& ProcedureName,
                                    const TParameterList& Params) const;
  friend class TRemoteRequestScope;
  enum class TReplyResult { TimedOut, Complete, Failed };

  TFrameOptions FrameOptions() const;
  void OpenSocket(TTraceEventType EventType);
  void SendConnectParams();
  void SendReconnectParams();
  void PackClientIdentity(TFrameWriter& Writer) const;
  void PackCredentials();
  void SendFrame(const TFrameWriter& Writer);
  TReplyResult ReceiveReply();
  void AnswerCallback(bool Answer);
  // Receive, then the callbacks it hands back served by OnCallback until the
  // final reply.
  void ReceiveServing(const TRemoteCallbackHandler& OnCallback);
  bool AskToKeepWaiting();
  [[noreturn]] void RaiseRemote(uint16_t Code);
  void Trace(TTraceEventType EventType, uint32_t ElapsedTime);
  void ReportProgress(bool IsSend, std::size_t Bytes, std::size_t Total);

  void StartPing();
  void StopPing();
  void PingTimerEvent();
  void SendPing() noexcept;

  TDataSocket FSocket;
  TFrameWriter FRequest;
  TFrameReader FReply;
  TRequestHeader FLastRequestHeader;
  TCryptoContext FEncryptData;
  std::recursive_mutex FSessionLock;

  int FRequestDepth = 0;  // nesting of requests on the lock's owner
  bool FTimeoutDeclined = false;  // the time-out callback said not to wait
  bool FCallbackFailed = false;   // serving a server callback failed
  bool FInitializingConnection = false;
  bool FLoggedIn = false;
  bool FReconnectStopAsking = false;
  uint32_t FRemoteID = 0;
  int64_t FRemoteEngineVersion = 0;
  uint32_t FRemoteEngineBuildNumber = 0;

  bool FPing = false;
  uint16_t FPingInterval = 60;
  std::atomic<bool> FPinging{false};
  // The ping thread holds the session lock and sends: its steps go
  // untraced.
  std::atomic<bool> FPingSending{false};
  std::unique_ptr<TPingThread> FPingThread;
  TThreadTimer FPingTimer;
};

// Holds the session lock for one request and releases it (shrinking the
// buffers) on every path out.
class TRemoteRequestScope {
 public:
  explicit TRemoteRequestScope(TRemoteLink& Link) : FLink(Link) { FLink.StartRemoteRequest(); }
  ~TRemoteRequestScope() { FLink.EndRemoteRequest(); }
  TRemoteRequestScope(const TRemoteRequestScope&) = delete;
  TRemoteRequestScope& operator=(const TRemoteRequestScope&) = delete;

 private:
  TRemoteLink& FLink;
};

}  // namespace kolvex
