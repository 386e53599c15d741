// Files, folders, host names and program runs shared by the webpull tests.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webpull::testing {

// Throws std::system_error with errno for a failed system call.
[[noreturn]] void ThrowErrno(const char* operation);

// A fresh folder, removed with its contents at the end of the test.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Names of the entries directly in the folder, sorted.
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view content);

// A name under the reserved .invalid domain whose first label is longer than the 63 bytes DNS
// allows: the resolver gives up before it builds a query, so no lookup ever leaves the machine.
std::string UnresolvableHost();

// The four usage lines, as printed for any number of arguments but two.
extern const char kUsageText[];

// Runs Run in this process and returns what it printed.
std::string RunWebpull(const std::vector<std::string>& arguments);

struct ProgramOptions {
  std::string working_folder = {};             // empty: the test's own
  std::vector<std::string> environment = {};   // NAME=value added to the cleaned environment
  std::optional<rlim_t> file_size_limit = {};  // RLIMIT_FSIZE, with SIGXFSZ ignored
};

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal when the program was killed
  std::string output;
};

// The built webpull program running as a separate process. Its environment is the test's without
// any proxy variable, plus options.environment.
class StartedWebpull {
 public:
  StartedWebpull(const std::vector<std::string>& arguments, const ProgramOptions& options = {});
  // Kills the program if it has not been waited for.
  ~StartedWebpull();
  StartedWebpull(const StartedWebpull&) = delete;
  StartedWebpull& operator=(const StartedWebpull&) = delete;

  pid_t pid() const { return pid_; }
  // Collects what the program prints until it ends, and how it ended.
  ProgramRun Wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;  // the read end of the program's standard output
};

// Runs the built webpull program to its end.
ProgramRun RunWebpullProgram(const std::vector<std::string>& arguments,
                             const ProgramOptions& options = {});

// Waits until process `pid` has a regular file open in `folder` that is not empty and is not
// the entry `except`; false when the process ends first. However slow a loaded machine starts
// the program, only a hang (minutes) gives up.
bool WaitForFileBeingWritten(pid_t pid, const std::string& folder, const std::string& except);

}  // namespace webpull::testing
