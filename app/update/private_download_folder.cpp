/*
 * Keeps a download in a freshly made folder and cleans up after it. The folder object creates
 * files in its directory; each file deletes itself unless it was committed, and the folder's
 * destructor removes what is left unless Keep was called. Kept folders are found again by their
 * name prefix in RemoveEarlierDownloadFolders. Failures to create or write are thrown, while
 * clean-up goes on without reporting any.
 */
#include "app/update/private_download_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrova {
namespace {

// Used both to name new folders and to recognise earlier ones; after a change, folders with the
// former prefix would no longer be cleaned up.
constexpr std::string_view kFolderPrefix = "kestrova-update-";

[[noreturn]] void ThrowDownloadFolderError(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

TNewDownloadFile::~TNewDownloadFile() {
  if (FFd < 0) return;
  close(FFd);
  unlink(FPath.c_str());
}

TNewDownloadFile::TNewDownloadFile(TNewDownloadFile&& other) noexcept
    : FPath(std::move(other.FPath)), FFd(std::exchange(other.FFd, -1)) {}

void TNewDownloadFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(FFd, bytes.data(), bytes.size());
    // A signal interrupted the call before anything was written, so the same bytes are tried
    // again.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) ThrowDownloadFolderError("cannot write " + FPath);
    // A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void TNewDownloadFile::Commit() {
  const bool flushed = fsync(FFd) == 0;
  const int error = errno;
  // With FFd at -1 the destructor does nothing more, whether or not the close succeeds, so the
  // failure path below has to delete the file itself.
  const bool closed = close(std::exchange(FFd, -1)) == 0;
  if (flushed && closed) return;
  if (!flushed) errno = error;
  unlink(FPath.c_str());
  ThrowDownloadFolderError("cannot flush " + FPath);
}

TPrivateDownloadFolder::TPrivateDownloadFolder(const std::string& tempFolder) {
  // mkdtemp makes the folder with mode 0700 and fails rather than reuse an existing entry.
  std::vector<char> pattern(tempFolder.begin(), tempFolder.end());
  const std::string suffix = "/" + std::string(kFolderPrefix) + "XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable buffer ending in NUL rather than a
  // constant string.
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
      // This empties the top level only; a subfolder would stay, and rmdir below would then leave
      // the folder in place.
      if (name != "." && name != "..") unlink(FilePath(name).c_str());
    }
    closedir(folder);
  }
  rmdir(FPath.c_str());
}

TNewDownloadFile TPrivateDownloadFolder::CreateNewFile(std::string_view name) const {
  std::string path = FilePath(name);
  // O_CLOEXEC keeps the descriptor from being inherited by a program started while the file is
  // open.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) ThrowDownloadFolderError("cannot create " + path);
  return TNewDownloadFile(std::move(path), fd);
}

void TPrivateDownloadFolder::RemoveFile(std::string_view name) const {
  unlink(FilePath(name).c_str());
}

void RemoveEarlierDownloadFolders(const std::string& tempFolder) {
  std::error_code error;
  // A temp folder that cannot be listed, or an error on the way to the next entry, ends the loop
  // quietly.
  for (std::filesystem::directory_iterator entries(tempFolder, error), end;
       !error && entries != end; entries.increment(error)) {
    const std::filesystem::directory_entry& entry = *entries;
    const std::string name = entry.path().filename().string();
    struct stat info {};
    // lstat: a link named like a folder of ours is not followed, and another user's folder
    // (one could make it under a shared temp folder) is not ours to remove.
    if (name.rfind(kFolderPrefix, 0) != 0 || lstat(entry.path().c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
      continue;
    }
    std::error_code ignored;  // what cannot be removed now is tried again at the next start
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace kestrova
