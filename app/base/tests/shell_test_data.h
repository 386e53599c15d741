// Shared pieces of the shell's tests: the one application object, a small
// parts database built once per test process, and folder listings.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "data/src/data_folder_build.h"
#include "engine/core/tests/temp_directory.h"
#include "platform/qt/tests/qt_application.h"

namespace kestrova::shell_test {

// A data folder (system.cfg, System.dat, every table) with a few parts of
// each kind, built on first use and shared by the tests of the process.
inline const std::string& SampleDataFolder() {
  static kolvex::testing::TempDirectory folder;
  static const std::string dataFolder = [] {
    data::TDataBuildOptions options;
    options.ContentDir = KESTROVA_DATA_CONTENT_DIR;
    options.OutputDir = folder / "Data";
    options.OpAmpCount = 30;
    options.ComparatorCount = 12;
    options.BufferCount = 6;
    data::BuildDataFolder(options);
    return options.OutputDir;
  }();
  return dataFolder;
}

// The names in folder, or an empty set when it does not exist.
inline std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.insert(entry.path().filename().string());
  return names;
}

}  // namespace kestrova::shell_test
