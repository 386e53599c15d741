// The single-instance check with the program itself in real processes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/base/global.h"
#include "app/base/tests/shell_test_data.h"
#include "app/shell/single_instance.h"

extern char** environ;

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// Starts the program with TMPDIR and XDG_DATA_HOME of the test's own and the
// offscreen platform, plus extra "NAME=value" settings.
class TProgramProcess {
 public:
  TProgramProcess(const std::string& tempDir, const std::string& dataHome,
                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> settings = {"TMPDIR=" + tempDir, "XDG_DATA_HOME=" + dataHome,
                                         "QT_QPA_PLATFORM=offscreen"};
    settings.insert(settings.end(), extra.begin(), extra.end());
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const std::string name = text.substr(0, text.find('=') + 1);
      bool replaced = false;
      for (const std::string& setting : settings) replaced = replaced || setting.starts_with(name);
      if (!replaced) settings.push_back(text);
    }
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
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  void Kill() {
    ::kill(FPid, SIGKILL);
    WaitForExit(10s);
  }

 private:
  pid_t FPid = -1;
  bool FEnded = false;
};

std::string TextOf(const std::string& fileName) {
  std::ifstream stream(fileName);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Waits until predicate holds, at most timeout.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

TEST(SingleInstanceProcessTest, SecondStartRaisesTheFirstAndAKilledFirstBlocksNothing) {
  kolvex::testing::TempDirectory temp, dataHome;
  std::filesystem::create_directory(dataHome / "Kestrova");
  std::filesystem::create_directory_symlink(shell_test::SampleDataFolder(), dataHome / "Kestrova/Data");
  const std::string privateFolder = temp / ("kestrova-" + std::to_string(::getuid()));
  const std::string log = privateFolder + "/" + kLogFileName;
  const std::string socket =
      privateFolder + "/" + InstanceName(std::filesystem::canonical(KESTROVA_EXECUTABLE).string()) + ".socket";

  TProgramProcess first(temp.path(), dataHome.path());
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); }, 60s));

  // The window exists a moment after the socket; until then a later start
  // ends without raising anything, so later starts are retried.
  bool raised = false;
  for (int attempt = 0; attempt < 100 && !raised; ++attempt) {
    TProgramProcess second(temp.path(), dataHome.path());
    ASSERT_EQ(second.WaitForExit(60s), 0);
    raised = WaitUntil([&] { return TextOf(log).find("A later start asked for the window") != std::string::npos; },
                       500ms);
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(first.WaitForExit(0ms), -1);  // the first runs on

  first.Kill();
  EXPECT_TRUE(std::filesystem::exists(socket));  // the killed copy's leftover
  const std::string shot = temp / "window.png";
  TProgramProcess third(temp.path(), dataHome.path(), {"KESTROVA_SCREENSHOT=" + shot});
  EXPECT_EQ(third.WaitForExit(60s), 0);
  EXPECT_TRUE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace kestrova
