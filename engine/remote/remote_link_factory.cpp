/*
 * Hands back a fresh TRemoteLink already loaded with the session's settings and ping choices;
 * connecting is left to whoever called the factory.
 */
#include "engine/remote/remote_link_factory.h"

#include <memory>

#include "engine/core/database/remote_channel.h"
#include "engine/remote/remote_link.h"

namespace kolvex {

void InstallRemoteLinkFactory() {
  SetRemoteChannelFactory([](const TRemoteSettings& Settings) -> std::unique_ptr<TRemoteChannel> {
    auto link = std::make_unique<TRemoteLink>();
    link->Settings = Settings;
    // Pinging starts with the login.
    link->SetPingInterval(Settings.PingInterval);
    link->SetPing(Settings.Ping);
    return link;
  });
}

}  // namespace kolvex
