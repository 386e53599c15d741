#include "bench/op_amp_data.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "bench/child_process.h"

namespace kolvex::bench {

namespace {

// The data tool's modification time, as the note beside a folder keeps it.
std::string DataToolStamp() {
  const auto written = std::filesystem::last_write_time(KESTROVA_DATA_TOOL);
  return std::to_string(written.time_since_epoch().count());
}

std::string NoteText(const std::filesystem::path& Note) {
  std::ifstream file(Note);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Holds the lock of one size's folder: a program that finds another's
// build in progress waits for it instead of removing the half-made folder
// from under it (which let a bench measure empty tables).
class TFolderLock {
 public:
  explicit TFolderLock(const std::filesystem::path& LockFile)
      : FHandle(open(LockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (FHandle < 0 || flock(FHandle, LOCK_EX) != 0)
      throw std::runtime_error("cannot lock " + LockFile.string() + ": " + std::strerror(errno));
  }
  ~TFolderLock() { close(FHandle); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

 private:
  int FHandle;
};

}  // namespace

TOpAmpDataFolder OpAmpDataFolder(int32_t OpAmps) {
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "kestrova-bench-data";
  std::filesystem::create_directories(root);
  const TFolderLock lock(root / (std::to_string(OpAmps) + ".lock"));
  const std::filesystem::path exeFolder = root / std::to_string(OpAmps);
  const std::filesystem::path note = exeFolder / "built-by";
  TOpAmpDataFolder folder{exeFolder.string(), (exeFolder / "Data").string()};
  const std::string stamp = DataToolStamp();
  if (std::filesystem::exists(note) && NoteText(note) == stamp) return folder;

  // The stale folder goes with its note: a build cut short leaves none.
  std::filesystem::remove_all(exeFolder);
  std::filesystem::create_directories(exeFolder);
  const auto start = std::chrono::steady_clock::now();
  RunChild({KESTROVA_DATA_TOOL, "--content", KESTROVA_DATA_CONTENT_DIR, "--out", folder.DataFolder,
            "--scale", std::to_string(OpAmps)});
  folder.BuildSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ofstream(note) << stamp;
  return folder;
}

}  // namespace kolvex::bench
