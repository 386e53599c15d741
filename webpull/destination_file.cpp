#include "webpull/destination_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <utility>

namespace webpull {
namespace {

[[noreturn]] void ThrowErrno(const char* operation) {
  throw std::system_error(errno, std::generic_category(), operation);
}

// Name pattern of the temporary file, created in the destination's own folder so that the final
// move is a rename within one file system.
constexpr char kTemporaryName[] = ".webpull-XXXXXX";

std::string ResolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (resolved == nullptr) ThrowErrno("realpath");
  return resolved.get();
}

std::string TemporaryPathBeside(const std::string& absolute_path) {
  return absolute_path.substr(0, absolute_path.rfind('/') + 1) + kTemporaryName;
}

}  // namespace

DestinationFile::DestinationFile(const std::string& path) {
  // Never truncates: the destination keeps its contents until a download has fully arrived.
  descriptor_ = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (descriptor_ < 0) ThrowErrno("open");
  try {
    struct stat status {};
    if (fstat(descriptor_, &status) != 0) ThrowErrno("fstat");
    if (!S_ISREG(status.st_mode)) return;
    close(descriptor_);
    descriptor_ = -1;
    final_path_ = ResolvedPath(path);
    std::string temporary = TemporaryPathBeside(final_path_);
    descriptor_ = mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor_ < 0) ThrowErrno("mkostemp");
    temporary_path_ = std::move(temporary);
    // The replacement takes over the destination's owner (where we may) and
    // permissions; other hard links to the destination keep the old contents.
    if (fchown(descriptor_, status.st_uid, status.st_gid) != 0 && errno != EPERM)
      ThrowErrno("fchown");
    if (fchmod(descriptor_, status.st_mode & 07777) != 0) ThrowErrno("fchmod");
  } catch (...) {
    Discard();
    throw;
  }
}

DestinationFile::~DestinationFile() {
  Discard();
}

void DestinationFile::Write(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write");
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

void DestinationFile::Commit() {
  // The new contents reach the disk before they take the destination's name,
  // so that a crash right after cannot leave an empty file in its place.
  if (!temporary_path_.empty() && fdatasync(descriptor_) != 0) ThrowErrno("fdatasync");
  Close();
  if (temporary_path_.empty()) return;
  if (rename(temporary_path_.c_str(), final_path_.c_str()) != 0) ThrowErrno("rename");
  temporary_path_.clear();
}

// A delayed write error (a full disk on a network file system) shows only here.
void DestinationFile::Close() {
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (close(descriptor) != 0) ThrowErrno("close");
}

void DestinationFile::Discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporary_path_.empty()) unlink(temporary_path_.c_str());
  temporary_path_.clear();
}

}  // namespace webpull
