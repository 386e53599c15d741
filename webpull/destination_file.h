// The local file a download goes to, replaced only once the whole download has arrived.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "webpull/temporary_file.h"

namespace webpull {

// Opening creates the destination when it does not exist (so a failed download leaves it empty)
// and otherwise leaves it as it is. A regular file receives the download through a temporary file
// in its folder that Commit moves into place, keeping the file's owner (where the process may
// set it) and permission bits; when the destination is a symbolic link, the file it points to is
// replaced. Anything that is not a regular file (a device, a pipe) is written directly.
//
// Every failure throws std::system_error with the errno value.
class DestinationFile {
 public:
  explicit DestinationFile(const std::string& path,
                           TemporaryNaming naming = TemporaryNaming::kUnnamedWhereSupported);
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;
  // Closes the file; without Commit, a temporary file goes with it.
  ~DestinationFile();

  void Write(std::span<const std::byte> bytes);
  // Closes the file and, for a regular file, moves the download into place.
  void Commit();

 private:
  int descriptor_ = -1;  // the destination itself, when it is written directly
  std::optional<TemporaryFile> temporary_;
  std::string final_path_;
};

}  // namespace webpull
