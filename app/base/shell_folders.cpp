/*
 * Works out folder paths from the environment, the running executable and the state of the disk.
 * The data folder is looked up from two candidate roots that the caller passes in, while the
 * temporary folder is created on demand and checked before its path is returned. A missing
 * variable or folder shows as an empty string or nullopt; only a failure to create the temporary
 * folder throws.
 */
#include "app/base/shell_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kestrova {

namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool HoldsSystemConfig(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat state {};
  // stat follows links, so a link to a regular file counts, while a folder of that name does not.
  return ::stat((folder + "/" + kSystemConfigName).c_str(), &state) == 0 && S_ISREG(state.st_mode);
}

// Whether path is a folder (not a link to one) that only this user can use.
bool IsPrivateFolder(const std::string& path) {
  // O_NOFOLLOW makes the open fail on a link, and fstat then examines the very folder that was
  // opened, so a name swapped between the two calls cannot mislead the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat state {};
  // The mask 077 keeps the group and other bits: mode 0700 leaves 0 and passes, 0750 leaves 050
  // and fails.
  const bool isPrivate = ::fstat(fd, &state) == 0 && S_ISDIR(state.st_mode) &&
                         state.st_uid == ::getuid() && (state.st_mode & 077) == 0;
  ::close(fd);
  return isPrivate;
}

// A path of slashes alone shrinks to "/" and not to an empty string, which the callers take as
// unset.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string ExeFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return exe.parent_path().string();
}

std::string UserDataFolder() {
  const std::string xdgData = EnvironmentValue("XDG_DATA_HOME");
  if (!xdgData.empty()) return WithoutTrailingSlash(xdgData);
  const std::string home = EnvironmentValue("HOME");
  if (home.empty()) return {};
  return WithoutTrailingSlash(home) + "/.local/share";
}

std::optional<std::string> FindDataFolder(const std::string& exeFolder,
                                          const std::string& userDataFolder) {
  if (!exeFolder.empty() && HoldsSystemConfig(exeFolder + "/Data")) return exeFolder + "/Data";
  if (!userDataFolder.empty() && HoldsSystemConfig(userDataFolder + "/Kestrova/Data"))
    return userDataFolder + "/Kestrova/Data";
  return std::nullopt;
}

std::string PrivateTempFolder() {
  std::string base = WithoutTrailingSlash(EnvironmentValue("TMPDIR"));
  if (base.empty()) base = "/tmp";
  const std::string prefix = base + "/kestrova-" + std::to_string(::getuid());
  // mkdir fails on any existing name, a link included; the check decides.
  ::mkdir(prefix.c_str(), 0700);
  if (IsPrivateFolder(prefix)) return prefix;
  std::string pattern = prefix + "-XXXXXX";
  // mkdtemp replaces the six X characters inside pattern itself, so pattern holds the new folder's
  // name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("Cannot create a private folder in " + base + ": " +
                             std::strerror(errno));
  return pattern;
}

}  // namespace kestrova
