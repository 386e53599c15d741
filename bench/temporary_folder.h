// A fresh folder of a benchmark's own under the temporary path; the caller
// removes it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kolvex::bench {

inline std::string TemporaryFolder(const char* Prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(Prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

}  // namespace kolvex::bench
