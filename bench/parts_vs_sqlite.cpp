// Kolvex against SQLite on the parts table (bench/parts_tables.h): the same
// rows and the same indexes in both, in one process.
//
// The works (bench/parts_works.h), at 10,000, 100,000 and, when asked for,
// 1,000,000 rows: look-ups by Num and by PartNo; range scans of 0.1%, 1%
// and 10% of the rows; the program's search steps with 1 to 5 criteria
// (the count after a change of one criterion, and the value range of the
// focused criterion over the parts matching the others); the count and the
// value range in SQL text with five criteria; a GROUP BY and joins in SQL
// text; a part-number prefix search; jumps to a record number; at the
// largest size, building an index; last, appends, one row per commit and
// 1,000 per transaction.
//
// Fair to both: SQLite with a write-ahead log and synchronous=NORMAL (it
// waits for the disk only at checkpoints; Kolvex never does unless asked),
// analysed after loading, its statements prepared once; for counts and
// value ranges, the faster of its planner's plan and a full scan, both
// measured on the same steps before the figure's own repetitions (the
// report says which ran). Kolvex
// through its public interface; every work that is not SQL on a shared and
// on an exclusive cursor, both against SQLite's one figure. The contenders
// take turns batch by batch (bench/interleaved_runs.h), and every answer of
// every step must be the same in all of them: a difference ends the run
// with a message and exit code 1.
//
// Settings, from the environment:
//   KOLVEX_BENCH_SIZES        table sizes (default "10000,100000"; with
//                             1000000 the run takes several minutes more)
//   KOLVEX_BENCH_REPETITIONS  batches per contender and figure (default 5)
//   KOLVEX_BENCH_SECONDS      timed seconds per contender and figure, over
//                             all its batches (default 0.3); a batch takes
//                             as many steps as fill its share, at least one
//   KOLVEX_BENCH_WORKS        a regular expression: only works with a
//                             figure it finds run (default: all)
// Argument: a file that receives one line of JSON per figure as it is
// measured (bench/ratio_table.py makes the table of them): work, rows,
// mode, the Kolvex and the SQLite samples (seconds per step, one per
// batch) and their median, min and max, and SQLite's plan. The same
// figures are printed as they come.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bench/interleaved_runs.h"
#include "bench/parts_works.h"

namespace kolvex::bench {
namespace {

struct TSettings {
  std::vector<int32_t> Sizes = {10'000, 100'000};
  int32_t Repetitions = 5;
  double Seconds = 0.3;
  std::optional<std::regex> Works;
};

TSettings ReadSettings() {
  TSettings settings;
  if (const char* sizes = std::getenv("KOLVEX_BENCH_SIZES")) {
    settings.Sizes.clear();
    std::stringstream list(sizes);
    for (std::string size; std::getline(list, size, ',');)
      if (!size.empty()) settings.Sizes.push_back(std::stoi(size));
    std::sort(settings.Sizes.begin(), settings.Sizes.end());
  }
  if (const char* repetitions = std::getenv("KOLVEX_BENCH_REPETITIONS"))
    settings.Repetitions = std::max(1, std::atoi(repetitions));
  if (const char* seconds = std::getenv("KOLVEX_BENCH_SECONDS"))
    settings.Seconds = std::atof(seconds);
  if (const char* works = std::getenv("KOLVEX_BENCH_WORKS")) settings.Works.emplace(works);
  return settings;
}

bool Selected(const TSettings& Settings, const TWork& Work) {
  if (!Settings.Works) return true;
  return std::any_of(Work.Figures.begin(), Work.Figures.end(), [&](const std::string& Figure) {
    return std::regex_search(Figure, *Settings.Works);
  });
}

bool RunsAt(const TWork& Work, int32_t Rows, int32_t Largest) {
  return Rows <= Work.MaxRows && (!Work.LargestOnly || Rows == Largest);
}

// A batch takes at most this many timed steps.
constexpr int32_t kMaxSteps = 5'000;
// Batches of each of SQLite's plans that choose between them.
constexpr int32_t kPlanRepetitions = 3;

// SQLite's plan of Sql, as EXPLAIN QUERY PLAN describes it.
std::string ExplainPlan(TTables& T, const std::string& Sql) {
  sqlite3_stmt* explain = T.Sqlite.Prepare("EXPLAIN QUERY PLAN " + Sql);
  std::string plan;
  while (T.Sqlite.Step(explain))
    plan += std::string(plan.empty() ? "" : "; ") +
            reinterpret_cast<const char*>(sqlite3_column_text(explain, 3));
  sqlite3_finalize(explain);
  return plan;
}

std::string JsonText(const std::string& Text) {
  std::string json = "\"";
  for (char c : Text) {
    if (c == '"' || c == '\\') json += '\\';
    json += c;
  }
  return json + "\"";
}

std::string JsonSamples(const std::vector<double>& Samples) {
  const TSummary summary = Summarize(Samples);
  std::ostringstream json;
  json.precision(6);
  json << "{\"median\": " << summary.Median << ", \"min\": " << summary.Min
       << ", \"max\": " << summary.Max << ", \"samples\": [";
  for (std::size_t s = 0; s < Samples.size(); ++s) json << (s > 0 ? ", " : "") << Samples[s];
  json << "]}";
  return json.str();
}

std::string Milliseconds(const std::vector<double>& Samples) {
  const TSummary summary = Summarize(Samples);
  char text[64];
  std::snprintf(text, sizeof text, "%.4g ms (%.4g-%.4g)", summary.Median * 1e3, summary.Min * 1e3,
                summary.Max * 1e3);
  return text;
}

// One figure: printed, and a line of JSON in the report file.
struct TFigure {
  std::string Work;
  int32_t Rows = 0;
  TMode Mode = TMode::Shared;
  std::vector<double> Kolvex;
  std::vector<double> Sqlite;
  std::string Plan;
};

void Report(const TFigure& Figure, std::ofstream& Out) {
  const double ratio = Summarize(Figure.Kolvex).Median / Summarize(Figure.Sqlite).Median;
  std::printf("%-50s %9d %-9s Kolvex %-28s SQLite %-28s ratio %.3g%s%s\n", Figure.Work.c_str(),
              Figure.Rows, ModeName(Figure.Mode), Milliseconds(Figure.Kolvex).c_str(),
              Milliseconds(Figure.Sqlite).c_str(), ratio,
              Figure.Plan.empty() ? "" : "  SQLite: ", Figure.Plan.c_str());
  std::fflush(stdout);
  if (!Out.is_open()) return;
  Out << "{\"work\": " << JsonText(Figure.Work) << ", \"rows\": " << Figure.Rows
      << ", \"mode\": " << JsonText(ModeName(Figure.Mode))
      << ", \"kolvex\": " << JsonSamples(Figure.Kolvex)
      << ", \"sqlite\": " << JsonSamples(Figure.Sqlite) << ", \"plan\": " << JsonText(Figure.Plan)
      << "}\n";
  Out.flush();
}

// Measures one work at the tables' size: the steps per batch from one step
// of every contender, SQLite's plan per part from the median of a few
// interleaved batches of each (one batch alone is at the mercy of a busy
// machine), then the interleaved repetitions. The warm-up steps matter:
// the first step after a cursor opens can take many times as long as the
// next. A work whose one step takes longer than a figure's timed seconds
// warms up with one step only.
void RunWork(const TWork& Work, TTables& T, const TSettings& Settings, std::ofstream& Out) {
  TSteps steps;
  const auto drawSteps = [&](int32_t Repetition, int32_t Count) {
    steps = DrawSteps(Work, T, Repetition, Count);
  };
  const auto describe = [&steps](int32_t Step) { return DescribeDraw(steps.Draws[Step]); };
  const std::size_t parts = Work.Figures.size();
  const std::vector<TPlan> planner(parts, TPlan::Planner);
  const std::vector<TPlan> fullScan(parts, TPlan::FullScan);
  const auto run = [&](std::vector<TContender> Contenders, TBatchShape Shape) {
    return RunInterleaved(
        Contenders, Shape,
        [&](int32_t Repetition) { drawSteps(Repetition, Shape.WarmUpSteps + Shape.TimedSteps); },
        describe);
  };
  const auto kolvexContenders = [&] {
    std::vector<TContender> contenders;
    for (TMode mode : Work.Modes) contenders.push_back(Work.Kolvex(T, steps, mode));
    return contenders;
  };
  const auto sqliteContender = [&](const std::vector<TPlan>& Plans, const char* Name) {
    TContender contender = Work.Sqlite(T, steps, Plans);
    contender.Name = Name;
    return contender;
  };

  int32_t timedSteps = Work.FixedSteps;
  int32_t warmUpSteps = Work.WarmUpSteps;
  if (timedSteps == 0) {
    std::vector<TContender> probe = kolvexContenders();
    probe.push_back(sqliteContender(planner, "SQLite (planner)"));
    if (Work.ChoosesPlan) probe.push_back(sqliteContender(fullScan, "SQLite (full scan)"));
    const TSamples samples = run(probe, {std::min(warmUpSteps, 1), 1, 1});
    double slowest = 0;
    for (const auto& contender : samples) {
      double step = 0;
      for (const auto& part : contender) step += part.front();
      slowest = std::max(slowest, step);
    }
    const double batchSeconds = Settings.Seconds / Settings.Repetitions;
    timedSteps = static_cast<int32_t>(
        std::clamp(batchSeconds / std::max(slowest, 1e-9), 1.0, static_cast<double>(kMaxSteps)));
    if (slowest > Settings.Seconds) warmUpSteps = std::min(warmUpSteps, 1);
  }
  std::vector<TPlan> plans = planner;
  if (Work.ChoosesPlan) {
    const TSamples samples = run({sqliteContender(planner, "SQLite (planner)"),
                                  sqliteContender(fullScan, "SQLite (full scan)")},
                                 {warmUpSteps, timedSteps, kPlanRepetitions});
    for (std::size_t p = 0; p < parts; ++p)
      if (Summarize(samples[1][p]).Median < Summarize(samples[0][p]).Median)
        plans[p] = TPlan::FullScan;
  }

  std::vector<TContender> contenders = kolvexContenders();
  contenders.push_back(sqliteContender(plans, "SQLite"));
  const TSamples samples = run(contenders, {warmUpSteps, timedSteps, Settings.Repetitions});
  const std::size_t sqlite = contenders.size() - 1;
  for (std::size_t p = 0; p < parts; ++p) {
    std::string plan;
    if (Work.ChoosesPlan)
      plan = (plans[p] == TPlan::FullScan ? "full scan: " : "planner: ") +
             ExplainPlan(T, Work.PlanSql(plans[p])[p]);
    for (std::size_t m = 0; m < Work.Modes.size(); ++m)
      Report({Work.Figures[p], T.Rows(), Work.Modes[m], samples[m][p], samples[sqlite][p], plan},
             Out);
  }
}

int Run(int argc, char** argv) {
  const TSettings settings = ReadSettings();
  std::ofstream out;
  if (argc > 1) out.open(argv[1]);
  const std::vector<TWork> works = PartsWorks();
  const int32_t largest = settings.Sizes.empty() ? 0 : settings.Sizes.back();
  for (int32_t rows : settings.Sizes) {
    std::vector<const TWork*> selected;
    for (const TWork& work : works)
      if (Selected(settings, work) && RunsAt(work, rows, largest)) selected.push_back(&work);
    if (selected.empty()) continue;
    const auto start = std::chrono::steady_clock::now();
    TTables tables(rows);
    std::printf("-- %d rows loaded into both engines in %.1f s\n", rows,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    for (const TWork* work : selected) {
      try {
        RunWork(*work, tables, settings, out);
      } catch (const TDisagreement& disagreement) {
        std::fprintf(stderr, "parts_vs_sqlite: %s at %d rows: the engines disagree on %s\n",
                     work->Figures.front().c_str(), rows, disagreement.what());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace kolvex::bench

int main(int argc, char** argv) {
  try {
    return kolvex::bench::Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "parts_vs_sqlite: %s\n", error.what());
    return 1;
  }
}
