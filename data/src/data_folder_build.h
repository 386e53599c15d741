// Building the data folder the program opens: system.cfg, System.dat and
// every table, made through the engine's SQL from the sources in the
// content folder and the seeded catalogue generators, then verified.
//
// The output folder must not exist, or must be an earlier data folder (it
// holds system.cfg): it is then emptied first. Any other folder is refused,
// so that a wrong path never loses someone's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::data {

inline constexpr uint64_t kDefaultSeed = 43;

struct TDataBuildOptions {
  std::string ContentDir;  // data/content of the source tree
  std::string OutputDir;   // the data folder to make
  uint64_t Seed = kDefaultSeed;
  int32_t OpAmpCount = 3000;
  int32_t ComparatorCount = 800;
  int32_t BufferCount = 300;
};

struct TTableVerification {
  std::string Table;
  int32_t Rows = 0;
  bool Sound = false;  // the engine's verify found nothing
};

// Every table of the data folder; the engine's verify over each.
std::vector<TTableVerification> VerifyDataFolder(const std::string& Folder);

// Builds the folder; returns the verification of its tables. Raises
// EDataBuildError for faulty sources and refused values, and the engine's
// errors as they come.
std::vector<TTableVerification> BuildDataFolder(const TDataBuildOptions& Options);

// The database date System.dat holds for a build at UnixSeconds: days since
// 30 December 1899 with the fraction of the day.
double DatabaseDateOf(int64_t UnixSeconds);

}  // namespace kestrova::data
