// A fresh directory under $TMPDIR for one test, removed with its contents.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kolvex::testing {

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvex-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs Body in a child process and returns its exit status: Body's result,
// 99 when it raised (the child never goes back into the test that forked it).
inline int RunInChildProcess(const std::function<int()>& Body) {
  const pid_t child = fork();
  if (child == 0) {
    int status = 99;
    try {
      status = Body();
    } catch (const std::exception& E) {
      // The test sees only the status: the reason goes to its log.
      std::fprintf(stderr, "child process %d raised: %s\n", static_cast<int>(getpid()), E.what());
    } catch (...) {
    }
    _exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The files of Folder as "name size", sorted; the lock file left out, which
// every process that opens the folder writes: what a change of the folder's
// tables would show in.
inline std::vector<std::string> FolderContents(const std::string& Folder) {
  std::vector<std::string> contents;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (entry.path().extension() != ".lck")
      contents.push_back(entry.path().filename().string() + " " +
                         std::to_string(entry.file_size()));
  std::sort(contents.begin(), contents.end());
  return contents;
}

}  // namespace kolvex::testing
