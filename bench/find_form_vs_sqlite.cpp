// The op-amp find form's count and value range through the program's own
// path, beside SQLite on the same rows with the same indexes.
//
// A data folder of N op amps comes from the sample data's generator
// (bench/op_amp_data.h, kept for later runs); its opamps rows (every
// column, FLOAT values as the same doubles) and its opamps indexes are
// copied into SQLite. The form's core is then driven as a user would: five
// criteria entered one after another (supply -5 V/+5 V,
// slew rate, offset voltage, supply current, bandwidth). After each one the
// step is the count of the matching parts (the form's count statement) and
// the value range of the criterion just entered over the parts matching the
// others (its range statement), run live through TEngineFindQueries.
//
// SQLite runs the same statements: "<> null" as "IS NOT NULL", the count as
// COUNT(*), the range as MIN and MAX in separate statements, each prepared
// once; per statement the faster of its planner's plan and a full scan
// (NOT INDEXED), chosen on a few interleaved batches before the figures.
// SQLite in WAL with synchronous=NORMAL, analysed after loading.
//
// Both engines take turns batch by batch (bench/interleaved_runs.h) and
// every count and range must agree: a difference exits with code 1.
//
// Every timed run asks a statement already asked: after the first, Kolvex
// takes the records of its conditions that no index answers from the
// table's kept sets. These figures are those of a statement run again (a
// range asked for twice); steps each after a change of one criterion are
// timed by search_steps_vs_sqlite, and through the program's widgets by
// program_path.
//
// Settings: bench/find_form_sqlite.h; op-amp counts 10,000 and 100,000
// unless KOLVEX_BENCH_SIZES says otherwise; KOLVEX_BENCH_STEPS timed runs
// of the step per batch.
// Figures: milliseconds per run, the median and the 95th percentile of the
// batches, and the ratio of the medians (Kolvex / SQLite).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/search/find_engine_queries.h"
#include "app/search/find_op_amps.h"
#include "bench/find_form_sqlite.h"
#include "bench/op_amp_data.h"
#include "engine/components/session/session.h"

namespace kolvex::bench {
namespace {

constexpr char kFindDatabase[] = "FindBench";

// One criterion as the user enters it: its edits and texts, and the column
// whose range shows while the last edit has the focus.
struct TCriterionEntry {
  std::vector<std::pair<const char*, const char*>> Edits;
  const char* RangeColumn;
};

const std::vector<TCriterionEntry>& CriterionEntries() {
  static const std::vector<TCriterionEntry> entries = {
      {{{"EditSupplyVoltMin", "-5"}, {"EditSupplyVoltMax", "5"}}, "vccmax"},
      {{{"EditSlewRate", "1"}}, "sr"},
      {{{"EditOffsetVolt", "5"}}, "Vos"},
      {{{"EditSupplyCurr", "5"}}, "ic"},
      {{{"EditBand", "1"}}, "bw"}};
  return entries;
}

// The statements of one step as the form runs them.
struct TFormStep {
  std::vector<std::string> CountLines;
  std::vector<std::string> RangeLines;
  std::string RangeColumn;
};

// Drives the form through the five entries; the count and range statements
// after each.
std::vector<TFormStep> FormSteps(kestrova::TEngineFindQueries& Queries) {
  std::string compTable, countCaption;
  kestrova::TFindOpAmps form(kestrova::TFindEnvironment{Queries, compTable, countCaption, '.'});
  std::vector<TFormStep> steps;
  for (const TCriterionEntry& entry : CriterionEntries()) {
    for (const auto& [edit, text] : entry.Edits) {
      form.SetFocus(edit);
      form.SetEditText(edit, text);
    }
    TFormStep step;
    step.RangeColumn = entry.RangeColumn;
    step.RangeLines = form.RangeStatement(step.RangeColumn);
    form.SetFocus("");
    step.CountLines = form.CountStatement();
    steps.push_back(std::move(step));
  }
  return steps;
}

// Kolvex: the form's statements through the program's query component.
TContender KolvexContender(kestrova::TEngineFindQueries& Queries, const TFormStep& Step) {
  TContender contender;
  contender.Name = "Kolvex";
  contender.Parts = {
      [&Queries, &Step](int32_t) {
        return TAnswer{static_cast<double>(Queries.OpenCount(Step.CountLines)), 0};
      },
      [&Queries, &Step](int32_t) {
        return RangeAnswer(Queries.OpenRange(Step.RangeLines, Step.RangeColumn));
      }};
  return contender;
}

// SQLite's plan per part: the count, and the range's MIN and MAX.
struct TSqlitePlans {
  bool CountFullScan = false;
  bool RangeFullScan = false;
};

const char* Access(bool FullScan) { return FullScan ? kFullScanAccess : kPlannerAccess; }

TContender SqliteContender(TSqliteOpAmps& Sqlite, const TFormStep& Step, TSqlitePlans Plans) {
  sqlite3_stmt* count =
      Sqlite.Prepare(SqliteText(Step.CountLines, "select count(*)", Access(Plans.CountFullScan)));
  sqlite3_stmt* min = Sqlite.Prepare(
      SqliteText(Step.RangeLines, "select min(" + Step.RangeColumn + ")", Access(Plans.RangeFullScan)));
  sqlite3_stmt* max = Sqlite.Prepare(
      SqliteText(Step.RangeLines, "select max(" + Step.RangeColumn + ")", Access(Plans.RangeFullScan)));
  TContender contender;
  contender.Name = Plans.CountFullScan || Plans.RangeFullScan ? "SQLite (full scan)" : "SQLite";
  contender.Parts = {[&Sqlite, count](int32_t) { return TAnswer{Sqlite.Single(count), 0}; },
                     [&Sqlite, min, max](int32_t) {
                       // MIN and MAX of no rows are NULL both, as Kolvex's ends.
                       return TAnswer{Sqlite.Single(min), Sqlite.Single(max)};
                     }};
  return contender;
}

constexpr int32_t kPlanRepetitions = 5;

// One step: SQLite's faster plan per part, then the interleaved figures.
void RunStep(int32_t Rows, int32_t Criteria, const TFormStep& Step,
             kestrova::TEngineFindQueries& Queries, TSqliteOpAmps& Sqlite,
             const TFindSettings& Settings) {
  const auto describe = [&Step](int32_t) { return JoinedLines(Step.CountLines); };
  const auto noDraw = [](int32_t) {};
  std::vector<TContender> planChoice = {SqliteContender(Sqlite, Step, {}),
                                        SqliteContender(Sqlite, Step, {true, true})};
  const TSamples planSamples =
      RunInterleaved(planChoice, {1, Settings.Steps, kPlanRepetitions}, noDraw, describe);
  const auto fullScanFaster = [&](std::size_t Part) {
    return Summarize(planSamples[1][Part]).Median < Summarize(planSamples[0][Part]).Median;
  };
  const TSqlitePlans plans{fullScanFaster(0), fullScanFaster(1)};

  std::vector<TContender> contenders = {KolvexContender(Queries, Step),
                                        SqliteContender(Sqlite, Step, plans)};
  const TSamples samples =
      RunInterleaved(contenders, {1, Settings.Steps, Settings.Repetitions}, noDraw, describe);
  const char* partNames[] = {"count", "range"};
  const bool fullScans[] = {plans.CountFullScan, plans.RangeFullScan};
  for (std::size_t p = 0; p < 2; ++p) {
    const double kolvexMedian = Summarize(samples[0][p]).Median;
    const double sqliteMedian = Summarize(samples[1][p]).Median;
    std::printf("%7d  %d  %-5s %-6s  Kolvex %8.3f ms (p95 %8.3f)  SQLite %8.3f ms (p95 %8.3f)%s"
                "  ratio %.3g\n",
                Rows, Criteria, partNames[p], p == 1 ? Step.RangeColumn.c_str() : "",
                kolvexMedian * 1e3, Percentile95(samples[0][p]) * 1e3, sqliteMedian * 1e3,
                Percentile95(samples[1][p]) * 1e3, fullScans[p] ? " full scan" : "",
                kolvexMedian / sqliteMedian);
    std::fflush(stdout);
  }
}

int RunFindBench() {
  const TFindSettings settings = ReadFindSettings({10'000, 100'000});
  const std::string folder = TemporaryFolder("find-form-bench");
  kolvex::GetDefaultSession().SetPrivateDir(folder + "/");
  for (int32_t rows : settings.Sizes) {
    const auto start = std::chrono::steady_clock::now();
    const TOpAmpDataFolder data = OpAmpDataFolder(rows);
    kolvex::TKolvexDatabase database(nullptr);
    database.SetDatabaseName(kFindDatabase);
    database.SetDirectory(data.DataFolder);
    database.Open();
    TSqliteOpAmps sqlite(KESTROVA_DATA_CONTENT_DIR, database);
    std::printf("-- %d op amps in both engines in %.1f s\n", rows,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    kestrova::TEngineFindQueries queries(kFindDatabase);
    const std::vector<TFormStep> steps = FormSteps(queries);
    for (std::size_t s = 0; s < steps.size(); ++s) {
      try {
        RunStep(rows, static_cast<int32_t>(s + 1), steps[s], queries, sqlite, settings);
      } catch (const TDisagreement& disagreement) {
        std::fprintf(stderr, "find_form_vs_sqlite: at %d op amps the engines disagree on %s\n",
                     rows, disagreement.what());
        return 1;
      }
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace
}  // namespace kolvex::bench

int main() {
  try {
    return kolvex::bench::RunFindBench();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "find_form_vs_sqlite: %s\n", error.what());
    return 1;
  }
}
