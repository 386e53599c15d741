// A forked child process for tests of sharing between processes, with two
// pipes of int32 values between it and the parent.
//
// Locks between processes are open-file-description locks, which a child
// shares with its parent for every descriptor it inherits. So fork peers
// while the parent holds nothing of the directory under test: the child
// re-initialises the engine (a fresh random seed) and opens what it needs
// anew, as a process of its own would.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>

#include "engine/core/process/data_engine.h"

namespace kolvex::testing {

// What a peer sends when its work is done.
inline constexpr int32_t kDone = 2;

class TPeerProcess {
 public:
  // Starts the engine of a peer as a fresh process does.
  static void InitializeEngine() { GetDataEngine().Initialize(GetDataEngine().FLockFileName); }

  // The child runs InitializeEngine, then Body. Its exit status is Body's
  // result, 99 when either raised.
  explicit TPeerProcess(const std::function<int(TPeerProcess&)>& Body,
                        void (*InitializeEngine)() = &TPeerProcess::InitializeEngine) {
    int toChild[2];
    int toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) std::abort();
    FPid = fork();
    if (FPid == 0) {
      close(toChild[1]);
      close(toParent[0]);
      FReceive = toChild[0];
      FSend = toParent[1];
      int status = 99;
      try {
        InitializeEngine();
        status = Body(*this);
      } catch (const std::exception& E) {
        // The test sees only the status: the reason goes to its log.
        std::fprintf(stderr, "peer process %d raised: %s\n", static_cast<int>(getpid()), E.what());
      } catch (...) {
      }
      _exit(status);
    }
    close(toChild[0]);
    close(toParent[1]);
    FSend = toChild[1];
    FReceive = toParent[0];
  }
  ~TPeerProcess() {
    close(FSend);
    close(FReceive);
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      waitpid(FPid, nullptr, 0);
    }
  }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  void Send(int32_t Value) {
    if (write(FSend, &Value, sizeof Value) != sizeof Value) std::abort();
  }
  // The next value from the other side; -1 once it has gone.
  int32_t Receive() {
    int32_t value = -1;
    return read(FReceive, &value, sizeof value) == sizeof value ? value : -1;
  }
  // Ends the child at once, as a crash would; Join then reports the signal.
  void Kill() {
    if (FPid > 0) kill(FPid, SIGKILL);
  }
  pid_t Pid() const { return FPid; }
  // Waits for the child to end and leaves it unreaped, a zombie, as the
  // parent of a crashed process may for a while; Join reaps it.
  void WaitUnreaped() {
    siginfo_t ended{};
    while (waitid(P_PID, FPid, &ended, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  // The child's exit status.
  int Join() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t FPid = -1;
  int FSend = -1;
  int FReceive = -1;
};

// The id of a process that has gone: the writer a test puts in a file that
// a killed process would have left.
inline pid_t GoneProcess() {
  TPeerProcess child([](TPeerProcess&) { return 0; });
  const pid_t pid = child.Pid();
  child.Join();
  return pid;
}

}  // namespace kolvex::testing
