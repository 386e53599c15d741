/*
 * Starts a program with its standard output tied to a pipe, collects the output until the pipe
 * ends, then waits for the program and checks its status. TChildPipe owns both descriptors, so
 * they are closed when RunChild throws too.
 */
#include "bench/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kolvex::bench {

namespace {

// The two ends of a pipe, each closed once.
struct TChildPipe {
  int Ends[2] = {-1, -1};
  TChildPipe() {
    if (pipe(Ends) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  ~TChildPipe() {
    for (int& end : Ends) CloseEnd(end);
  }
  TChildPipe(const TChildPipe&) = delete;
  TChildPipe& operator=(const TChildPipe&) = delete;
  // The -1 makes a second call do nothing, so the destructor can follow an earlier close.
  static void CloseEnd(int& End) {
    if (End >= 0) close(End);
    End = -1;
  }
};

}  // namespace

std::string RunChild(const std::vector<std::string>& Arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  TChildPipe output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.Ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, output.Ends[0]);
  pid_t child = 0;
  const int spawnError = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number instead of setting errno.
  if (spawnError != 0)
    throw std::runtime_error("cannot start " + Arguments[0] + ": " + std::strerror(spawnError));
  // While the parent holds a write end, read would never report the end of the output.
  TChildPipe::CloseEnd(output.Ends[1]);

  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(output.Ends[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  // Waiting comes after reading, because a child blocked on a full pipe could not exit.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(Arguments[0] + " failed (status " + std::to_string(status) + ")");
  return text;
}

}  // namespace kolvex::bench
