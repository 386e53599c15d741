// The single-instance check with the program itself in real processes.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/base/global.h"
#include "app/shell/single_instance.h"
#include "app/shell/tests/program_process.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using shell_test::LinkSampleData;
using shell_test::TProgramProcess;
using shell_test::WaitUntil;

std::string TextOf(const std::string& fileName) {
  std::ifstream stream(fileName);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

TEST(SingleInstanceProcessTest, SecondStartRaisesTheFirstAndAKilledFirstBlocksNothing) {
  kolvex::testing::TempDirectory temp, dataHome;
  LinkSampleData(dataHome.path());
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
