// SIGINT, SIGTERM and SIGHUP end the program as they would by default, but first remove the one
// temporary file registered at the time, so that an interrupted download leaves no file behind.
//
// The registration is process-wide state, as a signal handler needs it to be: at most one file is
// registered at a time, and the handler reads it with async-signal-safe calls only.
#pragma once

#include <csignal>
#include <string>

namespace webpull {

// Installs the handlers. A signal the process was started ignoring (under nohup, or as a
// background job of a shell without job control) stays ignored.
void InstallTerminationCleanup();

// Holds the three signals back while it lives, so that a file can be created and registered
// with no moment between in which a signal would leave it behind.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld();
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// While it lives, `path` is the file the handlers remove. Throws std::system_error
// (ENAMETOOLONG) for a path longer than the handler can hold.
class RemovedOnTermination {
 public:
  explicit RemovedOnTermination(const std::string& path);
  ~RemovedOnTermination();
  RemovedOnTermination(const RemovedOnTermination&) = delete;
  RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;
};

}  // namespace webpull
