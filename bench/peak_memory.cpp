// Peak memory of Kolvex against SQLite on the parts table
// (bench/parts_works.h), each engine in a process of its own, with the same
// cache budget (bench/parts_tables.h: kCacheBytes, SQLite's page cache and
// Kolvex's data and index caches together).
//
// The tables are made once per size by a child process in a temporary
// folder; then, per repetition and in turns, one child per engine opens
// them and runs a scene, and reports its peak resident memory (VmHWM) when
// the tables are open and at its end. Scenes:
//   reading      every work of parts_vs_sqlite that only reads (look-ups,
//                range scans, the search steps' counts and value ranges, the
//                SQL works), each on its modes, a few steps each
//   index build  an index added to the open table, as parts_vs_sqlite's
//                "index build" adds it
// Each child opens both engines' tables (the works need both), so that
// the idle one's share is in both figures alike; "open" shows it.
//
// Settings, from the environment:
//   KOLVEX_BENCH_SIZES        table sizes (default "1000000")
//   KOLVEX_BENCH_REPETITIONS  processes per engine and scene (default 3)
//   KOLVEX_BENCH_STEPS        steps per work in the reading scene
//                             (default 20)
// The report: per size and scene the medians of both engines' peaks, in
// MB, and the ratio Kolvex / SQLite.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "bench/parts_works.h"

namespace kolvex::bench {
namespace {

// The process's peak resident memory so far, in KB.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int32_t Setting(const char* Name, int32_t Default) {
  const char* text = std::getenv(Name);
  return text != nullptr ? std::max(1, std::atoi(text)) : Default;
}

std::vector<int32_t> Sizes() {
  std::vector<int32_t> sizes;
  std::stringstream list(std::getenv("KOLVEX_BENCH_SIZES") ? std::getenv("KOLVEX_BENCH_SIZES")
                                                           : "1000000");
  for (std::string size; std::getline(list, size, ',');)
    if (!size.empty()) sizes.push_back(std::stoi(size));
  return sizes;
}

const std::vector<std::string> kScenes = {"reading", "index build"};

bool Writes(const TWork& Work) {
  const std::string& figure = Work.Figures.front();
  return figure == "index build" || figure.rfind("append", 0) == 0;
}

// The works of Scene at Rows rows.
std::vector<const TWork*> SceneWorks(const std::vector<TWork>& Works, const std::string& Scene,
                                     int32_t Rows) {
  std::vector<const TWork*> selected;
  for (const TWork& work : Works) {
    if (Rows > work.MaxRows) continue;
    const bool wanted = Scene == "reading" ? !Writes(work) : work.Figures.front() == Scene;
    if (wanted) selected.push_back(&work);
  }
  return selected;
}

// Runs a batch of a contender's steps, its answers unchecked.
void RunSteps(TContender Contender, int32_t Steps) {
  Contender.Begin();
  for (int32_t step = 0; step < Steps; ++step)
    for (const auto& part : Contender.Parts) part(step);
  Contender.Settle();
  Contender.End();
}

// The child that measures: opens the kept tables, runs Scene's works on
// Engine ("kolvex" or "sqlite") and prints its peak when the tables were
// open and at its end, in KB.
int MeasureChild(const std::string& Engine, const std::string& Folder, int32_t Rows,
                 const std::string& Scene) {
  TTables tables(Rows, Folder);
  const long openKb = PeakResidentKb();
  const std::vector<TWork> works = PartsWorks();
  const int32_t readingSteps = Setting("KOLVEX_BENCH_STEPS", 20);
  for (const TWork* work : SceneWorks(works, Scene, Rows)) {
    const int32_t count = work->FixedSteps != 0 ? work->FixedSteps : readingSteps;
    const TSteps steps = DrawSteps(*work, tables, 0, count);
    if (Engine == "kolvex") {
      for (TMode mode : work->Modes) RunSteps(work->Kolvex(tables, steps, mode), count);
    } else {
      const std::vector<TPlan> plans(work->Figures.size(), TPlan::Planner);
      RunSteps(work->Sqlite(tables, steps, plans), count);
    }
  }
  std::printf("%ld %ld\n", openKb, PeakResidentKb());
  return 0;
}

struct TPeak {
  long OpenKb = 0;
  long PeakKb = 0;
};

TPeak Measure(const std::string& Self, const std::string& Engine, const std::string& Folder,
              int32_t Rows, const std::string& Scene) {
  const std::string report = RunChild({Self, Engine, Folder, std::to_string(Rows), Scene});
  TPeak peak;
  if (std::sscanf(report.c_str(), "%ld %ld", &peak.OpenKb, &peak.PeakKb) != 2)
    throw std::runtime_error(Engine + " reported no peak: " + report);
  return peak;
}

long MedianKb(std::vector<long> Kb) {
  std::sort(Kb.begin(), Kb.end());
  return Kb[Kb.size() / 2];
}

double Mb(long Kb) {
  return static_cast<double>(Kb) / 1024;
}

int RunAll(const std::string& Self) {
  const int32_t repetitions = Setting("KOLVEX_BENCH_REPETITIONS", 3);
  std::printf(
      "peak resident memory (VmHWM), medians of %d processes per engine; cache budget "
      "%d MB in each engine\n",
      repetitions, kCacheBytes >> 20);
  std::printf("%-12s %9s  %-22s %-22s %s\n", "scene", "rows", "Kolvex MB (open)",
              "SQLite MB (open)", "ratio");
  for (int32_t rows : Sizes()) {
    const std::string folder = TemporaryFolder("kolvex-bench-memory");
    try {
      RunChild({Self, "make", folder, std::to_string(rows)});
      for (const std::string& scene : kScenes) {
        std::vector<long> kolvexOpen, kolvexPeak, sqliteOpen, sqlitePeak;
        for (int32_t r = 0; r < repetitions; ++r) {
          // Turns alternate, so that neither always runs on a colder cache.
          for (int32_t turn = 0; turn < 2; ++turn) {
            const bool kolvex = (turn == 0) == (r % 2 == 0);
            const TPeak peak = Measure(Self, kolvex ? "kolvex" : "sqlite", folder, rows, scene);
            (kolvex ? kolvexOpen : sqliteOpen).push_back(peak.OpenKb);
            (kolvex ? kolvexPeak : sqlitePeak).push_back(peak.PeakKb);
          }
        }
        char kolvexText[32], sqliteText[32];
        std::snprintf(kolvexText, sizeof kolvexText, "%.1f (%.1f)", Mb(MedianKb(kolvexPeak)),
                      Mb(MedianKb(kolvexOpen)));
        std::snprintf(sqliteText, sizeof sqliteText, "%.1f (%.1f)", Mb(MedianKb(sqlitePeak)),
                      Mb(MedianKb(sqliteOpen)));
        std::printf("%-12s %9d  %-22s %-22s %.3g\n", scene.c_str(), rows, kolvexText, sqliteText,
                    Mb(MedianKb(kolvexPeak)) / Mb(MedianKb(sqlitePeak)));
        std::fflush(stdout);
      }
    } catch (...) {
      std::filesystem::remove_all(folder);
      throw;
    }
    std::filesystem::remove_all(folder);
  }
  return 0;
}

int Run(int argc, char** argv) {
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 1) return RunAll(self);
  const std::string command = argv[1];
  if (command == "make" && argc == 4) {
    TTables tables(std::stoi(argv[3]), argv[2]);
    return 0;
  }
  if ((command == "kolvex" || command == "sqlite") && argc == 5)
    return MeasureChild(command, argv[2], std::stoi(argv[3]), argv[4]);
  std::fprintf(stderr, "usage: peak_memory (no arguments: the whole run)\n");
  return 2;
}

}  // namespace
}  // namespace kolvex::bench

int main(int argc, char** argv) {
  try {
    return kolvex::bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "peak_memory: %s\n", error.what());
    return 1;
  }
}
