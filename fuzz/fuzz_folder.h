// The fuzz target process's own folder in the machine's temporary folder,
// made at first use and removed as the process exits, so that a run over a
// corpus leaves nothing behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kolvex::fuzz {

inline const std::string& FuzzFolder() {
  static const std::string folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern;
  }();
  // Registered after the folder's name is made, so that it runs before the
  // name is destroyed.
  [[maybe_unused]] static const bool removedAtExit = atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(FuzzFolder(), ignored);
  }) == 0;
  return folder;
}

}  // namespace kolvex::fuzz
