/*
 * Gives the tests temporary files, runs of webpull inside this process or as a child, and a way to
 * watch a child's open files. StartedWebpull prepares its arguments and environment, forks, and
 * keeps the read end of the child's output. Wait drains that pipe, reaps the child and clears the
 * pid, which tells the destructor that nothing is left to kill. Proxy variables are removed twice:
 * from this process at start-up and from the environment built for each child.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "webpull/download.h"

extern char** environ;

namespace webpull::testing {
namespace {

// The variables libcurl reads its proxies from.
constexpr std::string_view kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                "no_proxy",    "NO_PROXY"};

// The in-process tests reach 127.0.0.1 directly, whatever proxy the machine has configured.
[[maybe_unused]] const bool kProxyVariablesCleared = [] {
  for (const std::string_view name : kProxyVariables) unsetenv(std::string(name).c_str());
  return true;
}();

bool IsProxyAssignment(std::string_view assignment) {
  return std::any_of(std::begin(kProxyVariables), std::end(kProxyVariables),
                     [assignment](std::string_view name) {
                       // The '=' must follow the name directly: "http_proxy=x" matches,
                       // "http_proxy_old=x" does not. The size check keeps the index in range.
                       return assignment.size() > name.size() && assignment.starts_with(name) &&
                              assignment[name.size()] == '=';
                     });
}

// The pointers lead into `strings`, which must outlive them and stay unchanged while they are in
// use.
std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Whether the process whose /proc stat file this is has ended (a zombie not yet waited for, or
// gone).
bool HasEnded(const std::string& state_file) {
  std::ifstream stat(state_file);
  std::string line;
  if (!std::getline(stat, line)) return true;
  // "pid (command) state ...": the command may hold blanks and parentheses.
  const std::size_t close = line.rfind(')');
  // The state letter stands two places after the last ')': in "42 (a b) Z 1" that is index 7, and
  // 'Z' is at 9. A line too short to hold a state counts as ended.
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

}  // namespace

const char kUsageText[] =
    "Webpull 1.1 - copies one web resource to a local file\n"
    "Home page: http://www.example.com/webpull/\n"
    "\n"
    "Usage: webpull http://www.example.com/page.html c:\\fodler\\page.html\n";

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "webpull-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` holds the real name afterwards.
  if (mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp");
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The overload with an error code reports failure without throwing, which a destructor must not
  // do.
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) throw std::runtime_error("cannot read " + path);
  // The file was opened at its end, so tellg gives its size.
  std::string content(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(content.data(), static_cast<std::streamsize>(content.size()));
  if (!file) throw std::runtime_error("cannot read " + path);
  return content;
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A stream that failed to open stays failed through the write, so this check reports that case
  // too.
  if (!file) throw std::runtime_error("cannot write " + path);
}

std::string UnresolvableHost() {
  return std::string(70, 'a') + ".webpull-test.invalid";
}

std::string RunWebpull(const std::vector<std::string>& arguments) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) ThrowErrno("open_memstream");
  Run(arguments, out);
  // Closing brings `text` and `size` up to date; they must not be read before. The buffer then
  // belongs to the caller and is released with free.
  std::fclose(out);
  std::string output(text, size);
  std::free(text);
  return output;
}

StartedWebpull::StartedWebpull(const std::vector<std::string>& arguments,
                               const ProgramOptions& options) {
  // Everything the child needs is prepared before fork: the test process has threads.
  std::vector<std::string> argv_strings{WEBPULL_BINARY};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environment_strings;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (!IsProxyAssignment(*variable)) environment_strings.emplace_back(*variable);
  }
  // Added after the filter, so a test can still set a proxy variable on purpose.
  environment_strings.insert(environment_strings.end(), options.environment.begin(),
                             options.environment.end());
  const std::vector<char*> argv = NullTerminated(argv_strings);
  const std::vector<char*> envp = NullTerminated(environment_strings);
  const char* working_folder =
      options.working_folder.empty() ? nullptr : options.working_folder.c_str();
  rlimit file_size{};
  // The soft and hard limits are set to the same value.
  if (options.file_size_limit) file_size = {*options.file_size_limit, *options.file_size_limit};

  int output_pipe[2];
  // With O_CLOEXEC both pipe ends close at execve. The copy dup2 makes on standard output does not
  // inherit the flag and stays open.
  if (pipe2(output_pipe, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  pid_ = fork();
  if (pid_ < 0) ThrowErrno("fork");
  if (pid_ == 0) {
    // Started as from a terminal, whatever the test process inherited: a test run as a
    // background job ignores SIGINT, and an ignored signal stays ignored across execve.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
    dup2(output_pipe[1], STDOUT_FILENO);
    // _exit skips the exit handlers and the stdio buffers copied from the test process. The codes
    // 126 and 127 reach the test as exit_code, telling a failed set-up from a failed execve.
    if (working_folder != nullptr && chdir(working_folder) != 0) _exit(126);
    if (options.file_size_limit && setrlimit(RLIMIT_FSIZE, &file_size) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held this end open, the read in Wait would never see the end of the output.
  close(output_pipe[1]);
  output_ = output_pipe[0];
}

StartedWebpull::~StartedWebpull() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait();
}

// Call it once at most: it closes the pipe and reaps the child.
ProgramRun StartedWebpull::Wait() {
  ProgramRun run;
  char buffer[4096];
  ssize_t received;
  // The output is drained before waitpid; a child blocked on a full pipe would otherwise never
  // end.
  while ((received = read(output_, buffer, sizeof buffer)) != 0) {
    if (received < 0 && errno == EINTR) continue;
    if (received < 0) break;
    run.output.append(buffer, static_cast<std::size_t>(received));
  }
  close(output_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // A program killed by SIGKILL, signal 9, gives 137.
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

ProgramRun RunWebpullProgram(const std::vector<std::string>& arguments,
                             const ProgramOptions& options) {
  return StartedWebpull(arguments, options).Wait();
}

bool WaitForFileBeingWritten(pid_t pid, const std::string& folder, const std::string& except) {
  const std::filesystem::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
  const std::string prefix = folder + "/";
  const std::string state_file = "/proc/" + std::to_string(pid) + "/stat";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // A child that has ended keeps its /proc entry until it is waited for, so HasEnded looks at the
  // state and not just at whether the file exists.
  while (std::chrono::steady_clock::now() < deadline && !HasEnded(state_file)) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
      // An unnamed file shows as "<folder>/#<inode> (deleted)".
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      struct stat status {};
      // The slash at the end of `prefix` keeps a folder "/tmp/a" from matching "/tmp/ab/x". stat
      // goes through the descriptor's link and not the target's text, so it also reaches a file
      // that has no name.
      if (error || !target.starts_with(prefix) || target == prefix + except ||
          stat(entry.path().c_str(), &status) != 0) {
        continue;
      }
      if (S_ISREG(status.st_mode) && status.st_size > 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Call it right after the failed operation, as another call in between may change errno.
void ThrowErrno(const char* operation) {
  throw std::system_error(errno, std::generic_category(), operation);
}

}  // namespace webpull::testing
