// Lets the sessions of this process become remote: installs the channel
// factory that gives each remote session its own TRemoteLink.
#pragma once

namespace kolvex {

void InstallRemoteLinkFactory();

}  // namespace kolvex
