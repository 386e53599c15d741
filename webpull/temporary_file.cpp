#include "webpull/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "webpull/errno_error.h"

namespace webpull {
namespace {

constexpr char kHiddenNamePrefix[] = ".webpull-";

// How much written data is gathered before it is started on its way to the disk, in bytes.
constexpr std::size_t kWritebackStretch = 8 * 1024 * 1024;

// The path through which an open file can be linked into a folder again.
std::string DescriptorPath(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

// The errors with which a kernel or file system without unnamed files refuses O_TMPFILE.
bool UnnamedFilesUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& folder, TemporaryNaming naming) : folder_(folder) {
  if (naming == TemporaryNaming::kUnnamedWhereSupported) CreateUnnamed();
  if (descriptor_ < 0) CreateHidden();
}

TemporaryFile::~TemporaryFile() {
  if (descriptor_ >= 0) close(descriptor_);
  // Removed before it is unregistered: a signal in between finds nothing left to remove.
  if (!name_.empty()) unlink(name_.c_str());
  removal_.reset();
}

void TemporaryFile::Wrote(std::size_t count) {
  written_ += count;
  if (written_ - sent_to_disk_ < kWritebackStretch) return;
  // Only starts the writing; a failure shows in the fdatasync of ReplaceWith.
  sync_file_range(descriptor_, static_cast<off_t>(sent_to_disk_),
                  static_cast<off_t>(written_ - sent_to_disk_), SYNC_FILE_RANGE_WRITE);
  sent_to_disk_ = written_;
}

void TemporaryFile::ReplaceWith(const std::string& path) {
  // The contents reach the disk before they take the name, so that a crash right after cannot
  // leave an empty file in its place.
  if (fdatasync(descriptor_) != 0) ThrowErrno("fdatasync");
  if (name_.empty()) LinkUnderHiddenName();
  Close();
  if (rename(name_.c_str(), path.c_str()) != 0) ThrowErrno("rename");
  name_.clear();
  removal_.reset();
}

// Leaves descriptor_ negative when the file system cannot hold unnamed files, or when /proc is
// not there to link one into the folder at the end.
void TemporaryFile::CreateUnnamed() {
  const int descriptor = open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    if (UnnamedFilesUnsupported(errno)) return;
    ThrowErrno("open");
  }
  struct stat status {};
  if (lstat(DescriptorPath(descriptor).c_str(), &status) != 0) {
    close(descriptor);
    return;
  }
  descriptor_ = descriptor;
}

void TemporaryFile::CreateHidden() {
  std::string name = folder_ + kHiddenNamePrefix + "XXXXXX";
  const TerminationSignalsHeld held;
  descriptor_ = mkostemp(name.data(), O_CLOEXEC);
  if (descriptor_ < 0) ThrowErrno("mkostemp");
  name_ = std::move(name);
  removal_.emplace(name_);
}

// A link cannot replace an existing name, so the finished file first gets a fresh hidden name
// of its own, which the final rename then moves over the destination.
void TemporaryFile::LinkUnderHiddenName() {
  const std::string source = DescriptorPath(descriptor_);
  const std::string prefix = folder_ + kHiddenNamePrefix + std::to_string(getpid()) + "-";
  const TerminationSignalsHeld held;
  for (unsigned attempt = 0;; ++attempt) {
    std::string name = prefix + std::to_string(attempt);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      name_ = std::move(name);
      removal_.emplace(name_);
      return;
    }
    if (errno != EEXIST) ThrowErrno("linkat");
  }
}

// A delayed write error (a full disk on a network file system) shows only here.
void TemporaryFile::Close() {
  const int descriptor = std::exchange(descriptor_, -1);
  if (close(descriptor) != 0) ThrowErrno("close");
}

}  // namespace webpull
