// A folder for one download that only the user can reach: made fresh and exclusively under the
// temp folder (so no file or link planted there beforehand is used), removed with its contents.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

class TPrivateDownloadFolder {
 public:
  // Throws std::system_error when the folder cannot be made.
  explicit TPrivateDownloadFolder(const std::string& tempFolder);
  // Removes the folder and the files written into it.
  ~TPrivateDownloadFolder();
  TPrivateDownloadFolder(const TPrivateDownloadFolder&) = delete;
  TPrivateDownloadFolder& operator=(const TPrivateDownloadFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string FilePath(std::string_view name) const { return FPath + "/" + std::string(name); }
  // Writes a new file (executable by the user only; never through an existing entry) and flushes
  // it to disk. Throws std::system_error.
  void WriteNewFile(std::string_view name, std::string_view content) const;
  // Removes the file if it is there.
  void RemoveFile(std::string_view name) const;
  // Leaves the folder and its files in place at destruction (a started program runs from it).
  void Keep() { FKeep = true; }

 private:
  std::string FPath;
  bool FKeep = false;
};

}  // namespace kestrova
