// The program's data folder with a chosen number of op amps, for the
// benchmarks that run the program's own statements: the sample data's
// templates, topics, documents, comparators and buffers beside an opamps
// table of OpAmps parts with the sample's layout and indexes. The data tool
// (kestrova_data --scale) makes it in a process of its own, so that the
// build's memory and caches stay out of the caller's figures.
//
// Folders are kept for later runs under $TMPDIR/kestrova-bench-data, one
// per size, laid out as the program finds its data: <size>/Data. A folder
// is reused while the data tool that built it is unchanged (its
// modification time is noted beside the folder): a rebuilt tool, after a
// change of the engine or of the generator, builds it again. Programs that
// ask for one size at once take turns: the second waits for the first's
// build and reuses it (a lock file per size beside the folders). The sample
// data is the folder of kSampleOpAmps.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex::bench {

inline constexpr int32_t kSampleOpAmps = 3'000;

struct TOpAmpDataFolder {
  std::string ExeFolder;     // the folder a program finds its Data in
  std::string DataFolder;    // ExeFolder + "/Data"
  double BuildSeconds = 0;   // 0 when an earlier run's folder was reused
};

// The folder of OpAmps op amps, built when missing or stale. Throws
// std::runtime_error when the data tool fails.
TOpAmpDataFolder OpAmpDataFolder(int32_t OpAmps);

}  // namespace kolvex::bench
