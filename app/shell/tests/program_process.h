// The program itself in a process of its own, for the tests that start it:
// its own TMPDIR and XDG_DATA_HOME, the offscreen platform unless told
// otherwise, and a data home that holds the sample data folder.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/tests/shell_test_data.h"

extern char** environ;

namespace kestrova::shell_test {

// Starts the program with TMPDIR and XDG_DATA_HOME of the test's own and the
// offscreen platform, plus extra "NAME=value" settings (which win over
// those). Killed on destruction if it still runs.
class TProgramProcess {
 public:
  TProgramProcess(const std::string& tempDir, const std::string& dataHome,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = extra;
    for (const std::string& ours : {"TMPDIR=" + tempDir, "XDG_DATA_HOME=" + dataHome,
                                    std::string("QT_QPA_PLATFORM=offscreen")})
      AddUnlessNamed(settings, ours);
    for (char** entry = environ; *entry != nullptr; ++entry) AddUnlessNamed(settings, *entry);
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    char program[] = KESTROVA_EXECUTABLE;
    char* argv[] = {program, nullptr};
    if (::posix_spawn(&FPid, program, nullptr, nullptr, argv, envp.data()) != 0) FPid = -1;
  }
  ~TProgramProcess() {
    if (FPid > 0 && !FEnded) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  TProgramProcess(const TProgramProcess&) = delete;
  TProgramProcess& operator=(const TProgramProcess&) = delete;

  bool Started() const { return FPid > 0; }
  // The exit code once the process ends within timeout; -1 if it runs on,
  // 128 + the signal when one ended it.
  int WaitForExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FEnded = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    WaitForExit(std::chrono::seconds(10));
  }

 private:
  static void AddUnlessNamed(std::vector<std::string>& settings, const std::string& setting) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    for (const std::string& present : settings)
      if (present.starts_with(name)) return;
    settings.push_back(setting);
  }

  pid_t FPid = -1;
  bool FEnded = false;
};

// Makes dataHome the program's data home over the sample data folder.
inline void LinkSampleData(const std::string& dataHome) {
  std::filesystem::create_directory(dataHome + "/Kestrova");
  std::filesystem::create_directory_symlink(SampleDataFolder(), dataHome + "/Kestrova/Data");
}

// Waits until predicate holds, at most timeout.
inline bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace kestrova::shell_test
