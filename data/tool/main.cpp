// kestrova_data: builds the program's data folder from the sources in
// data/content.
//
//   kestrova_data --content DIR --out DIR [--seed N] [--scale N]
//
// --scale N makes an op-amp table of N parts (for benchmarks; the shipped
// catalogue has 3,000). Prints each table's rows and whether the engine's
// verify found it sound, and the time taken; exits 1 on any failure.
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "data/src/data_folder_build.h"

namespace {

// A whole number of Text, or false when Text is not one.
bool ReadWhole(const std::string& Text, long long& Value) {
  std::size_t used = 0;
  try {
    Value = std::stoll(Text, &used);
  } catch (const std::exception&) {
    return false;
  }
  return used == Text.size();
}

bool ParseArguments(int argc, char** argv, kestrova::data::TDataBuildOptions& Options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i], value = argv[i + 1];
    long long number = 0;
    if (name == "--content") Options.ContentDir = value;
    else if (name == "--out") Options.OutputDir = value;
    else if (name == "--seed" && ReadWhole(value, number) && number >= 0) Options.Seed = number;
    else if (name == "--scale" && ReadWhole(value, number) && number > 0 && number <= 10'000'000)
      Options.OpAmpCount = static_cast<int32_t>(number);
    else return false;
  }
  return argc % 2 == 1 && !Options.ContentDir.empty() && !Options.OutputDir.empty();
}

}  // namespace

int main(int argc, char** argv) {
  kestrova::data::TDataBuildOptions options;
  try {
    if (!ParseArguments(argc, argv, options)) {
      std::fprintf(stderr, "Usage: kestrova_data --content DIR --out DIR [--seed N] [--scale N]\n");
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto tables = kestrova::data::BuildDataFolder(options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    bool sound = true;
    for (const auto& table : tables) {
      std::printf("%-12s %7d rows  %s\n", table.Table.c_str(), table.Rows,
                  table.Sound ? "verified sound" : "VERIFY FOUND FAULTS");
      sound = sound && table.Sound;
    }
    std::printf("Built %s in %.1f s (seed %llu)\n", options.OutputDir.c_str(), took.count(),
                static_cast<unsigned long long>(options.Seed));
    return sound ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kestrova_data: %s\n", error.what());
    return 1;
  }
}
