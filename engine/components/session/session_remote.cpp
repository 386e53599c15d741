/*
 * Builds one settings record from the session's stored connection fields, hands it to the engine
 * handle, then connects the channel and logs in. The link options are filled in by a shared
 * helper, so they can also be pushed to a remote session that is already running.
 */
#include "engine/components/session/session.h"
#include "engine/core/database/data_session.h"

namespace kolvex {

void TKolvexSession::StartRemoteSession() {
  kolvex::TRemoteSettings settings;
  settings.IsEncrypted = FRemote.Encryption;
  settings.EncryptPassword = FRemote.EncryptionPassword;
  settings.Host = FRemote.Host;
  settings.Address = FRemote.Address;
  settings.Port = static_cast<uint32_t>(FRemote.Port);
  settings.Service = FRemote.Service;
  settings.UserName = FRemote.User;
  settings.Password = FRemote.Password;
  settings.TimeOut = FRemoteTimeout;
  TakeRemoteLinkSettings(settings);
  FHandle->SetRemoteSettings(settings);
  FHandle->SetIsRemote(true);
  TRemoteChannel& channel = FHandle->RemoteChannel();
  channel.Connect();
  // OnRemoteTrace is tested on each record, so a handler assigned later takes effect without
  // installing the callback again.
  FHandle->SetTraceCallback([this](const TDataTraceRecord& TraceRecord) {
    if (OnRemoteTrace) OnRemoteTrace(this, TraceRecord);
  });
  channel.Login();
  FHandle->SendSessionParams();
}

void TKolvexSession::TakeRemoteLinkSettings(::kolvex::TRemoteSettings& Settings) const {
  Settings.Compression = FRemoteCompression;
  Settings.Tracing = FRemoteTrace;
  Settings.Ping = FRemotePing;
  Settings.PingInterval = FRemotePingInterval;
}

void TKolvexSession::PassRemoteLinkSettings() {
  if (!Active() || !FHandle->IsRemote()) return;
  ::kolvex::TRemoteSettings settings = FHandle->RemoteSettings();
  TakeRemoteLinkSettings(settings);
  FHandle->SetRemoteSettings(settings);
}

}  // namespace kolvex
