// The local file a download goes to, replaced only once the whole download has arrived.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace webpull {

// Opening creates the destination when it does not exist (so a failed download leaves it empty)
// and otherwise leaves it as it is. A regular file receives the download through a temporary file
// beside it that Commit moves into place, keeping the file's permission bits; when the
// destination is a symbolic link, the file it points to is replaced. Anything that is not a
// regular file (a device, a pipe) is written directly.
//
// Every failure throws std::system_error with the errno value.
class DestinationFile {
 public:
  explicit DestinationFile(const std::string& path);
  // Removes the temporary file unless Commit succeeded.
  ~DestinationFile();
  DestinationFile(const DestinationFile&) = delete;
  DestinationFile& operator=(const DestinationFile&) = delete;

  void Write(std::span<const std::byte> bytes);
  // Closes the file and, for a regular file, moves the download into place.
  void Commit();

 private:
  void Close();
  void Discard();

  int descriptor_ = -1;
  std::string temporary_path_;  // empty when the destination is written directly
  std::string final_path_;
};

}  // namespace webpull
