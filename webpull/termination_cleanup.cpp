#include "webpull/termination_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace webpull {
namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The registered file: its path, NUL-terminated, is complete before `registered` is set.
char registered_path[PATH_MAX];
volatile sig_atomic_t registered = 0;

extern "C" void RemoveRegisteredFileAndEnd(int signal_number) {
  if (registered) {
    std::atomic_signal_fence(std::memory_order_acquire);
    unlink(registered_path);
  }
  // SA_RESETHAND has restored the default action; the signal is held back while its handler
  // runs, so this one ends the process as soon as the handler returns.
  raise(signal_number);
}

sigset_t TerminationSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : kTerminationSignals) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void InstallTerminationCleanup() {
  for (const int signal_number : kTerminationSignals) {
    struct sigaction current {};
    sigaction(signal_number, nullptr, &current);
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = &RemoveRegisteredFileAndEnd;
    cleanup.sa_flags = SA_RESETHAND;
    sigemptyset(&cleanup.sa_mask);
    sigaction(signal_number, &cleanup, nullptr);
  }
}

TerminationSignalsHeld::TerminationSignalsHeld() {
  const sigset_t held = TerminationSignalSet();
  pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

RemovedOnTermination::RemovedOnTermination(const std::string& path) {
  assert(!registered);
  if (path.size() >= sizeof registered_path) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "temporary file path");
  }
  // The handler may run between any two of these steps, so the flag is set last.
  std::memcpy(registered_path, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_release);
  registered = 1;
}

RemovedOnTermination::~RemovedOnTermination() {
  registered = 0;
}

}  // namespace webpull
