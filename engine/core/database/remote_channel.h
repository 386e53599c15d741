// What a remote session uses of its connection to an engine server: the
// connection's settings, its life (connect, login, logout), and one request
// at a time in the fixed calling order. The remote client implements it; a
// process that wants remote sessions installs the client's factory with
// SetRemoteChannelFactory, and a session made remote asks that factory for
// its channel. Without a factory no session can be remote.
//
// Contracts:
// - Errors are engine errors carrying the remote location as RemoteName:
//   KOLVEX_REMOTECONNECT (11280) when no connection can be made,
//   KOLVEX_REMOTECOMMLOST (11276) for a lost connection or a bad reply, the
//   server's own code and context for an error reply, KOLVEX_UNCOMPRESS
//   (15002) for a reply block that does not fit, KOLVEX_REMOTECALLBACKERR
//   (11285) for a server callback that asks a question nobody serves.
// - Exchange is one request under the session lock: after a lost connection
//   it reconnects once (asking the user) and sends the same frame again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/remote_blocks.h"
#include "engine/core/database/remote_trace.h"
#include "engine/core/table_file/parameter_list.h"

namespace kolvex {

// The engine's built-in password for remote encryption, the one every new
// session and every server starts with, so that peers agree without set-up.
// The frame key is its MD5; it protects nothing against someone who has a
// build.
inline constexpr const char* kDefaultEncryptPassword = "quarnitembo";

// The connection settings, read when the session becomes remote.
struct TRemoteSettings {
  std::string Host;                      // used, and named in errors, when set
  std::string Address = "127.0.0.1";     // used when no host name is set
  uint32_t Port = 12005;
  std::string Service;                   // names the port when set
  std::string UserName;
  std::string Password;
  bool IsEncrypted = false;
  std::string EncryptPassword = kDefaultEncryptPassword;  // the frame key is its MD5
  uint8_t Compression = 0;               // 0-9
  uint16_t TimeOut = 300;                // seconds per wait for reply data
  bool Tracing = false;
  bool Ping = false;                     // keep-alive pings while logged in
  uint16_t PingInterval = 60;            // seconds between pings
};

// The local session's settings that the server session follows.
struct TRemoteSessionParams {
  bool ForceBufferFlush = false;
  bool StrictChangeDetection = false;
  uint8_t LockRetries = 0;
  uint16_t LockWait = 0;       // milliseconds
  uint8_t LockProtocol = 0;
  uint16_t Progress = 0;       // progress steps
};

// Servers from 4.06 on take, and report, the tables of a restricted
// transaction (engine versions as fixed-point integers).
inline constexpr int64_t kTransactionTablesVersion = 40600;

// Server callback types (the first block of a reply with result code
// KOLVEX_REMOTECALLBACK) that the floors above the connection serve.
inline constexpr uint16_t kCallbackFilter = 1;
inline constexpr uint16_t kCallbackProgress = 2;
inline constexpr uint16_t kCallbackAbortProgress = 3;
inline constexpr uint16_t kCallbackSteppedProgress = 4;
inline constexpr uint16_t kCallbackLog = 5;
inline constexpr uint16_t kCallbackDataLost = 6;
inline constexpr uint16_t kCallbackCachedUpdateError = 8;

// Callbacks that only inform get no answer; every other type waits for one.
inline constexpr bool IsNotificationCallback(uint16_t CallbackType) {
  return CallbackType == kCallbackProgress || CallbackType == kCallbackSteppedProgress ||
         CallbackType == kCallbackLog;
}

// Serves one server callback of a request: reads the callback's blocks from
// Callback and, for a type that asks a question, packs the answer's blocks
// into Answer and returns true. A type it does not serve it leaves unread
// and returns false.
using TRemoteCallbackHandler =
    std::function<bool(uint16_t CallbackType, TRemoteUnpacker& Callback, TRemotePacker& Answer)>;
using TRemotePackBlocks = std::function<void(TRemotePacker& Request)>;
using TRemoteTraceCallback = std::function<void(const TDataTraceRecord& TraceRecord)>;
using TRemoteUnpackBlocks = std::function<void(TRemoteUnpacker& Reply)>;

class TRemoteChannel {
 public:
  virtual ~TRemoteChannel() = default;

  virtual void Connect() = 0;
  virtual bool Connected() const = 0;
  virtual void Login() = 0;
  virtual bool LoggedIn() const = 0;
  // Logs out and disconnects; never raises.
  virtual void Logout() noexcept = 0;
  virtual void SetSessionParams(const TRemoteSessionParams& Params) = 0;
  // Host name when set, else address.
  virtual std::string GetRemoteLocation() const = 0;
  // The server's engine version as a fixed-point integer (4.36 is 43600).
  virtual int64_t RemoteEngineVersion() const = 0;
  // The server's build number from the connect exchange.
  virtual uint32_t RemoteEngineBuildNumber() const = 0;
  // The server's id of this session from the connect exchange; 0 before.
  virtual uint32_t RemoteID() const = 0;
  // Asks the server to drop this computer's in-memory tables (servers from
  // 4.20 on; older ones are sent nothing).
  virtual void RemoveAllRemoteMemoryTables() = 0;
  // Runs a server procedure; the result is its output parameter list.
  virtual TParameterList CallRemoteProcedure(const std::string& ProcedureName,
                                             const TParameterList& InParams) = 0;
  // While tracing is on, each step of the connection (connect, reconnect,
  // disconnect, request, reply) is handed to Callback as it ends; an empty
  // one hands nothing. The steps of keep-alive pings are not traced: they
  // run on a thread of their own, which must not reach the caller's.
  virtual void SetTraceCallback(TRemoteTraceCallback Callback) = 0;
  // Takes over the settings that may change on a live connection: the
  // compression level, tracing, pinging and the ping interval.
  virtual void ApplyLiveSettings(const TRemoteSettings& Settings) = 0;

  // One request: Code with the blocks PackBlocks appends; callbacks of the
  // server go to OnCallback (without one, notifications are skipped and a
  // question raises 11285); an error reply raises; then UnpackBlocks reads
  // the results.
  virtual void Exchange(uint16_t Code, const TRemotePackBlocks& PackBlocks,
                        const TRemoteUnpackBlocks& UnpackBlocks = {},
                        const TRemoteCallbackHandler& OnCallback = {}) = 0;
};

// Raises KOLVEX_REMOTEINVREQUEST (11308) with Channel's location added to
// Context: for an operation that has no request a server would understand.
[[noreturn]] void RaiseRemoteUnsupported(const TRemoteChannel& Channel, TErrorContext Context);

using TRemoteChannelFactory =
    std::function<std::unique_ptr<TRemoteChannel>(const TRemoteSettings& Settings)>;

// Installs (or, with an empty factory, removes) the maker of channels for
// the whole process.
void SetRemoteChannelFactory(TRemoteChannelFactory Factory);
// A channel with Settings; raises KOLVEX_REMOTECONNECT when no factory is
// installed.
std::unique_ptr<TRemoteChannel> MakeRemoteChannel(const TRemoteSettings& Settings);

}  // namespace kolvex
