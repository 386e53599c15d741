// A file written in a folder before it takes a final name there, so that a reader of that name
// never sees it incomplete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "webpull/termination_cleanup.h"

namespace webpull {

enum class TemporaryNaming {
  // Unnamed (O_TMPFILE) where the folder's file system allows it, so that nothing of the file is
  // left however the process ends; elsewhere as kHidden.
  kUnnamedWhereSupported,
  // Under a hidden name beginning ".webpull-", which the termination signals remove.
  kHidden,
};

// Every failure throws std::system_error with the errno value.
class TemporaryFile {
 public:
  // `folder` ends with "/".
  TemporaryFile(const std::string& folder, TemporaryNaming naming);
  // Removes the file unless ReplaceWith succeeded.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int descriptor() const { return descriptor_; }

  // Counts `count` more bytes written through descriptor(), and starts each completed stretch on
  // its way to the disk, so that the sync in ReplaceWith has only the last one to wait for.
  void Wrote(std::size_t count);

  // Brings the contents to the disk, closes the file and moves it to `path` in the same folder,
  // replacing what is there. A crash at any point leaves either the old file or the new one.
  void ReplaceWith(const std::string& path);

 private:
  void CreateUnnamed();
  void CreateHidden();
  void LinkUnderHiddenName();
  void Close();

  std::string folder_;
  int descriptor_ = -1;
  std::string name_;              // the hidden file's path; empty while the file is unnamed or gone
  std::size_t written_ = 0;       // bytes written so far
  std::size_t sent_to_disk_ = 0;  // of which writing to the disk has been started
  std::optional<RemovedOnTermination> removal_;
};

}  // namespace webpull
