// One running copy of the program per executable file and user.
//
// The first start of an executable holds an exclusive lock on a file named
// after the executable's canonical path and listens on a local socket of the
// same name, both in the user's private folder. A later start of the same
// file fails to take the lock, asks the first copy through the socket to
// show its window, and ends. Copies of the program in other folders have
// other names and run side by side.
//
// The lock is the kernel's (an open file description lock on the whole
// file), so it ends with the process however it ends: a copy that crashed or
// was killed never blocks a later start. The socket a killed copy leaves
// behind is removed by the next first copy.
//
// Threading: GUI thread only (the socket needs the event loop).
#pragma once

#include <functional>
#include <memory>
#include <string>

class QLocalServer;

namespace kestrova {

// The name that keys the lock and the socket: "kestrova-" and a hash of the
// canonical executable path, so that names stay short for sockets.
std::string InstanceName(const std::string& canonicalExePath);

class TSingleInstance {
 public:
  // lockFolder: where the lock file goes (the user's private folder).
  TSingleInstance(std::string lockFolder, std::string canonicalExePath);
  ~TSingleInstance();
  TSingleInstance(const TSingleInstance&) = delete;
  TSingleInstance& operator=(const TSingleInstance&) = delete;

  // True when this process must end: another copy of the same executable
  // runs and has been asked to show itself. False: this is the first copy,
  // and listens for later starts from now on. Throws std::runtime_error when
  // the lock file cannot be made.
  bool CheckPreviousInstance();

  // Called whenever a later start asks the first copy for its window; later
  // starts before it is set are answered with nothing.
  void SetShowRequest(std::function<void()> showFirst) { FShowFirst = std::move(showFirst); }

 private:
  void ListenForLaterStarts();

  const std::string FName;
  const std::string FLockFileName;
  const std::string FSocketName;
  int FLockFd = -1;
  std::function<void()> FShowFirst;
  std::unique_ptr<QLocalServer> FServer;
};

}  // namespace kestrova
