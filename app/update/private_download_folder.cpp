#include "app/update/private_download_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace kestrova {
namespace {

[[noreturn]] void ThrowDownloadFolderError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TPrivateDownloadFolder::TPrivateDownloadFolder(const std::string& tempFolder) {
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing entry.
  std::vector<char> pattern(tempFolder.begin(), tempFolder.end());
  const std::string suffix = "/kestrova-update-XXXXXX";
  pattern.insert(pattern.end(), suffix.begin(), suffix.end());
  pattern.push_back('\0');
  if (mkdtemp(pattern.data()) == nullptr) {
    ThrowDownloadFolderError("cannot make a download folder in " + tempFolder);
  }
  FPath = pattern.data();
}

TPrivateDownloadFolder::~TPrivateDownloadFolder() {
  if (FKeep) return;
  if (DIR* folder = opendir(FPath.c_str())) {
    while (const dirent* entry = readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") unlink(FilePath(name).c_str());
    }
    closedir(folder);
  }
  rmdir(FPath.c_str());
}

void TPrivateDownloadFolder::WriteNewFile(std::string_view name, std::string_view content) const {
  const std::string path = FilePath(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) ThrowDownloadFolderError("cannot create " + path);
  while (!content.empty()) {
    const ssize_t written = write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int error = errno;
      close(fd);
      unlink(path.c_str());
      errno = error;
      ThrowDownloadFolderError("cannot write " + path);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int error = errno;
    unlink(path.c_str());
    errno = error;
    ThrowDownloadFolderError("cannot flush " + path);
  }
}

void TPrivateDownloadFolder::RemoveFile(std::string_view name) const {
  unlink(FilePath(name).c_str());
}

}  // namespace kestrova
