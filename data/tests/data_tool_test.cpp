// The data tool as a user runs it: the built program, its arguments and its
// exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/tests/data_folder_fixture.h"
#include "engine/core/tests/temp_directory.h"

extern char** environ;

namespace kestrova::data::testing {
namespace {

struct TToolRun {
  // Stays -1 when the program could not be started, a value that no expected status here equals.
  int ExitCode = -1;
  std::string Output;  // standard output and standard error together
};

// Starts the program with both output streams on one pipe, drains the pipe to its end, then
// collects the exit status.
TToolRun RunDataTool(const std::vector<std::string>& Arguments) {
  // Owns the argument text that argv points into, so it must not grow or change once the pointers
  // are taken below.
  std::vector<std::string> words{KESTROVA_DATA_TOOL};
  words.insert(words.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe[2];
  // Close-on-exec keeps the child from holding the raw pipe ends; the descriptors made by dup2 do
  // not carry the flag and stay open.
  if (pipe2(pipe, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end, or read would never report end of file and the loop
  // below would hang.
  close(pipe[1]);
  TToolRun run;
  char buffer[4096];
  // Reading to the end comes before waitpid, since a child that fills the pipe blocks until
  // someone reads and would never exit.
  for (ssize_t got; (got = read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    run.Output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe[0]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal is reported the way a shell does it: signal 11 gives 139.
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// A --seed or --scale that is not a whole number in its range is refused
// before anything is built: the usage, exit status 2, no folder.
TEST(DataToolArguments, BadSeedOrScalePrintsTheUsage) {
  // Covers trailing characters, a sign, an empty value, zero, exponent notation and numbers too
  // large, the 20-digit seed being beyond 64 bits.
  const std::pair<const char*, const char*> bad[] = {
      {"--seed", "12x"},   {"--seed", "-1"},     {"--seed", "99999999999999999999"},
      {"--seed", ""},      {"--scale", "0"},     {"--scale", "-5"},
      {"--scale", "100 "}, {"--scale", "1e3"},   {"--scale", "10000001"},
      {"--scale", "abc"},
  };
  kolvex::testing::TempDirectory folder;
  const std::string out = folder.path() + "/Data";
  for (const auto& [option, value] : bad) {
    SCOPED_TRACE(std::string(option) + " '" + value + "'");
    const TToolRun run = RunDataTool({"--content", ContentDir(), "--out", out, option, value});
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_NE(run.Output.find("Usage: kestrova_data --content DIR --out DIR"), std::string::npos)
        << run.Output;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Leaving out --out altogether ends with the same status.
  EXPECT_EQ(RunDataTool({"--content", ContentDir()}).ExitCode, 2);
}

// Good values build a sound folder of the asked size and say so.
TEST(DataToolArguments, SeedAndScaleBuildASoundFolder) {
  kolvex::testing::TempDirectory folder;
  const std::string out = folder.path() + "/Data";
  const TToolRun run =
      RunDataTool({"--content", ContentDir(), "--out", out, "--seed", "7", "--scale", "40"});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("OpAmps            40 rows  verified sound"), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("(seed 7)"), std::string::npos) << run.Output;
  EXPECT_EQ(run.Output.find("FAULTS"), std::string::npos) << run.Output;
  EXPECT_TRUE(std::filesystem::exists(out + "/system.cfg"));
}

}  // namespace
}  // namespace kestrova::data::testing
