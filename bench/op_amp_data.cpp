#include "bench/op_amp_data.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

TOpAmpDataFolder OpAmpDataFolder(int32_t OpAmps) {
  const std::filesystem::path exeFolder =
      std::filesystem::temp_directory_path() / "kestrova-bench-data" / std::to_string(OpAmps);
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
