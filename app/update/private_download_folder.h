// A folder for one download that only the user can reach: made fresh and exclusively under the
// temp folder (so no file or link planted there beforehand is used), removed with its contents.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// A file being written into a download folder: it is removed again unless it is committed.
class TNewDownloadFile {
 public:
  TNewDownloadFile(std::string path, int fd) : FPath(std::move(path)), FFd(fd) {}
  ~TNewDownloadFile();
  TNewDownloadFile(TNewDownloadFile&& other) noexcept;
  TNewDownloadFile(const TNewDownloadFile&) = delete;
  TNewDownloadFile& operator=(const TNewDownloadFile&) = delete;
  TNewDownloadFile& operator=(TNewDownloadFile&&) = delete;

  // Appends the bytes. Throws std::system_error (a full disk, say).
  void Write(std::string_view bytes);
  // Flushes the file to disk and closes it, keeping it. Throws std::system_error.
  void Commit();

 private:
  std::string FPath;
  int FFd;  // -1 once committed or moved from
};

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
  // Creates a new file, executable by the user only. Never opens an existing entry: a name
  // that is already there (a file or a link) throws std::system_error.
  TNewDownloadFile CreateNewFile(std::string_view name) const;
  // Removes the file if it is there.
  void RemoveFile(std::string_view name) const;
  // Leaves the folder and its files in place at destruction (a started program runs from it).
  void Keep() { FKeep = true; }

 private:
  std::string FPath;
  bool FKeep = false;
};

// Removes the download folders that earlier runs kept for the updater they started: the
// folders of this user in tempFolder named as TPrivateDownloadFolder names them, with their
// contents. Anything else there (another user's folder, a link) is left alone.
void RemoveEarlierDownloadFolders(const std::string& tempFolder);

}  // namespace kestrova
