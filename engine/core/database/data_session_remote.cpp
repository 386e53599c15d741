// The remote branches of a session: the channel, the settings the server
// follows, passwords and databases.
#include <string>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

// Servers from 4.17 on keep a database's tables open when asked.
constexpr int64_t kKeepTablesOpenVersion = 41700;

}  // namespace

void TDataSession::SetIsRemote(bool Value) {
  if (Value == IsRemote() || (IsRemote() && FRemoteChannel->Connected())) return;
  if (Value)
    MakeChannel();
  else
    FRemoteChannel = nullptr;
}

void TDataSession::SetRemoteSettings(const TRemoteSettings& Value) {
  if (IsRemote() && FRemoteChannel->Connected()) {
    // A live connection keeps its server and its login; it takes over
    // what may change on it.
    FRemoteSettings.Compression = Value.Compression;
    FRemoteSettings.Tracing = Value.Tracing;
    FRemoteSettings.Ping = Value.Ping;
    FRemoteSettings.PingInterval = Value.PingInterval;
    FRemoteChannel->ApplyLiveSettings(FRemoteSettings);
    return;
  }
  FRemoteSettings = Value;
  // A channel not connected yet takes the new settings.
  if (IsRemote()) MakeChannel();
}

void TDataSession::MakeChannel() {
  FRemoteChannel = MakeRemoteChannel(FRemoteSettings);
  // The channel lives inside the session, so it never traces to a session
  // that is gone.
  FRemoteChannel->SetTraceCallback(
      [this](const TDataTraceRecord& TraceRecord) { DoTrace(TraceRecord); });
}

void TDataSession::DoTrace(const TDataTraceRecord& TraceRecord) const {
  if (!FTraceCallback) return;
  try {
    FTraceCallback(TraceRecord);
  } catch (...) {
    // A failing trace handler must not fail the request it watched.
  }
}

TRemoteChannel& TDataSession::RemoteChannel() const {
  if (!IsRemote()) FDataEngine.RaiseError(KOLVEX_REMOTECOMMLOST, {.RemoteName = ""});
  return *FRemoteChannel;
}

void TDataSession::SendSessionParams() {
  RemoteChannel().SetSessionParams({.ForceBufferFlush = FForceBufferFlush,
                                    .StrictChangeDetection = FStrictChangeDetection,
                                    .LockRetries = FLockRetries,
                                    .LockWait = FLockWait,
                                    .LockProtocol = FLockProtocol,
                                    .Progress = FProgress});
}

void TDataSession::RemotePasswordRequest(uint16_t Code, const std::string* Value) {
  FRemoteChannel->Exchange(Code, [&](TRemotePacker& Request) {
    if (Value != nullptr) Request.PackString(*Value);
  });
}

void TDataSession::RequestOpenDataDirectory(const std::string& DataDirectoryName,
                                            bool KeepSharedTablesOpen, int32_t& RemoteID,
                                            bool& ReadOnly) {
  FRemoteChannel->Exchange(
      REQUEST_OPENDATADIR,
      [&](TRemotePacker& Request) {
        Request.PackString(DataDirectoryName);
        if (FRemoteChannel->RemoteEngineVersion() >= kKeepTablesOpenVersion)
          Request.PackBoolean(KeepSharedTablesOpen);
      },
      [&](TRemoteUnpacker& Reply) {
        RemoteID = Reply.UnpackInteger();
        ReadOnly = Reply.UnpackBoolean();
      });
}

}  // namespace kolvex
