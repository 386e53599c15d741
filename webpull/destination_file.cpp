#include "webpull/destination_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <utility>

#include "webpull/errno_error.h"

namespace webpull {
namespace {

std::string ResolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) ThrowErrno("realpath");
  return resolved.get();
}

// The folder of an absolute path, with its final "/": the temporary file is created there so
// that the final move is a rename within one file system.
std::string FolderOf(const std::string& absolute_path) {
  return absolute_path.substr(0, absolute_path.rfind('/') + 1);
}

}  // namespace

DestinationFile::DestinationFile(const std::string& path, TemporaryNaming naming) {
  // Never truncates: the destination keeps its contents until a download has fully arrived.
  descriptor_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor_ < 0) ThrowErrno("open");
  struct stat status {};
  if (fstat(descriptor_, &status) != 0) {
    const int error = errno;
    close(descriptor_);
    errno = error;
    ThrowErrno("fstat");
  }
  if (!S_ISREG(status.st_mode)) return;
  close(std::exchange(descriptor_, -1));
  final_path_ = ResolvedPath(path);
  temporary_.emplace(FolderOf(final_path_), naming);
  // The replacement takes over the destination's owner (where we may) and permissions; other
  // hard links to the destination keep the old contents.
  const int descriptor = temporary_->descriptor();
  if (fchown(descriptor, status.st_uid, status.st_gid) != 0 && errno != EPERM) {
    ThrowErrno("fchown");
  }
  if (fchmod(descriptor, status.st_mode & 07777) != 0) ThrowErrno("fchmod");
}

DestinationFile::~DestinationFile() {
  if (descriptor_ >= 0) close(descriptor_);
}

void DestinationFile::Write(std::span<const std::byte> bytes) {
  const int descriptor = temporary_ ? temporary_->descriptor() : descriptor_;
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    if (temporary_) temporary_->Wrote(static_cast<std::size_t>(written));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void DestinationFile::Commit() {
  if (temporary_) return temporary_->ReplaceWith(final_path_);
  // A delayed write error (a full disk on a network file system) shows only here.
  if (close(std::exchange(descriptor_, -1)) != 0) ThrowErrno("close");
}

}  // namespace webpull
