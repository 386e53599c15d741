/*
 * Holds the one channel factory of the process behind a mutex and makes the channels of remote
 * sessions with it.
 */
#include "engine/core/database/remote_channel.h"

#include <mutex>
#include <utility>

#include "engine/core/database/data_session.h"

namespace kolvex {
namespace {

struct TInstalledChannelFactory {
  std::mutex Lock;
  TRemoteChannelFactory Factory;
};

TInstalledChannelFactory& InstalledChannelFactory() {
  static TInstalledChannelFactory installed;
  return installed;
}

}  // namespace

void SetRemoteChannelFactory(TRemoteChannelFactory Factory) {
  TInstalledChannelFactory& installed = InstalledChannelFactory();
  const std::lock_guard lock(installed.Lock);
  installed.Factory = std::move(Factory);
}

std::unique_ptr<TRemoteChannel> MakeRemoteChannel(const TRemoteSettings& Settings) {
  TRemoteChannelFactory factory;
  {
    TInstalledChannelFactory& installed = InstalledChannelFactory();
    const std::lock_guard lock(installed.Lock);
    // Copied so that the factory runs outside the lock: it may take its time, or install another
    // factory, without blocking on this mutex.
    factory = installed.Factory;
  }
  if (!factory) RaiseRemoteNotAvailable();
  return factory(Settings);
}

void RaiseRemoteUnsupported(const TRemoteChannel& Channel, TErrorContext Context) {
  // Context is a by-value copy, so the caller's own context keeps its RemoteName.
  Context.RemoteName = Channel.GetRemoteLocation();
  RaiseEngineError(KOLVEX_REMOTEINVREQUEST, Context);
}

}  // namespace kolvex
