// The test server (test_server/main.cpp) run as a process of its own: it is
// started with its arguments, its port read from its first line, and it is
// ended by its process id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kolvex::testing {

class TTestServerProcess {
 public:
  explicit TTestServerProcess(const std::vector<std::string>& Arguments) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("test server: no pipe");
    FOutput = pipeEnds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::vector<std::string> words{KOLVEX_TEST_SERVER};
    words.insert(words.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int failed = posix_spawn(&FPid, KOLVEX_TEST_SERVER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (failed != 0) {
      ::close(FOutput);
      throw std::runtime_error("test server: cannot start " KOLVEX_TEST_SERVER);
    }
    const std::string first = ReadLine();
    if (!first.starts_with("port ")) {
      Kill();
      throw std::runtime_error("test server: said '" + first + "' for its port");
    }
    FPort = static_cast<uint16_t>(std::stoul(first.substr(5)));
  }
  ~TTestServerProcess() {
    Kill();
    ::close(FOutput);
  }
  TTestServerProcess(const TTestServerProcess&) = delete;
  TTestServerProcess& operator=(const TTestServerProcess&) = delete;

  uint16_t Port() const { return FPort; }

  // The next line the server printed, without its end; empty when it
  // printed nothing for 10 seconds or ended.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    while (true) {
      pollfd watched{FOutput, POLLIN, 0};
      if (poll(&watched, 1, 10000) != 1 || ::read(FOutput, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  // Ends the server at once, as a crash would.
  void Kill() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = 0;
  }

 private:
  pid_t FPid = 0;
  int FOutput = -1;
  uint16_t FPort = 0;
};

}  // namespace kolvex::testing
