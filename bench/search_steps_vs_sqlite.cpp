// The op-amp search as a user refines it, step by step, through the
// program's own path, beside SQLite on the same rows with the same indexes.
//
// A search holds several criteria; each step changes the value of one of
// them (the others stay as they were, so whatever an engine kept of them
// still holds) and asks what the program asks then: the count of the
// matching parts as the changed edit is left, and the value range of the
// next criterion as its edit takes the focus, over the parts matching all
// the others. The form's core (TFindOpAmps) writes both statements anew
// for every step; Kolvex runs their text as the program does, through
// TEngineFindQueries. Every value a step enters is new (never asked
// before in the run), so no step repeats an earlier statement.
//
// Four searches: a broad one (supply -5 V/+5 V and four numeric criteria,
// most parts match), a selective one (one package and seven numeric
// criteria, a few percent match), a narrow one (the selective one within
// supply -5 V/+5 V and ten times the slew rate and bandwidth, under one
// percent match: few enough that a filter may keep their sorted keys), and
// a widening one: four criteria (slew rate, bandwidth, supply current,
// offset) at broad values that most parts meet, each step changing one to a
// new broad value and asking the next one's range before the count, so that
// the range runs over one new broad criterion and the kept records of the
// others.
//
// SQLite runs the same statements ("<> null" as "IS NOT NULL"), prepared
// before the batch that runs them, as a program binding new values into
// prepared statements would: the count as COUNT(*), the range as two
// statements, the lowest and the highest value. Per search, before the
// figures, a few interleaved batches choose SQLite's faster way for each:
// for the count its planner's plan or a full scan; for the range MIN and
// MAX as its planner runs them, or the focus column's index walked from
// each end to the first row that matches (INDEXED BY, ORDER BY the column,
// ascending and descending, LIMIT 1). SQLite in WAL with
// synchronous=NORMAL, analysed after loading.
//
// Both engines take turns batch by batch (bench/interleaved_runs.h) and
// every count and range must agree: a difference exits with code 1.
//
// Settings: bench/find_form_sqlite.h; op-amp counts 100,000 unless
// KOLVEX_BENCH_SIZES says otherwise (1,000,000 on request);
// KOLVEX_BENCH_STEPS steps per batch; KOLVEX_BENCH_WORKS, a regular
// expression, picks searches by name.
// Figures: milliseconds per step, the median and the 95th percentile of the
// batches, and the ratio of the medians (Kolvex / SQLite).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "app/search/find_engine_queries.h"
#include "app/search/find_op_amps.h"
#include "bench/find_form_sqlite.h"
#include "bench/op_amp_data.h"
#include "engine/components/session/session.h"

namespace kolvex::bench {
namespace {

constexpr char kStepsDatabase[] = "SearchStepsBench";

// A numeric criterion of the search: its edit, the column it limits (and
// whose range shows while the edit has the focus), that column's index in
// SQLite, and the value it starts from.
struct TCriterion {
  const char* Edit;
  const char* Column;
  const char* Index;
  double Start;
};

struct TSearch {
  const char* Name;
  std::vector<std::pair<const char*, const char*>> FixedEdits;  // never changed
  const char* PackageBox;                                        // ticked; nullptr: none
  std::vector<TCriterion> Criteria;                              // changed in turn
  // The range asked before the count: it meets the changed criterion
  // before anything has found that criterion's records, while the other
  // criteria's records are kept from the earlier steps.
  bool RangeBeforeCount = false;
};

const std::vector<TSearch>& Searches() {
  static const TCriterion slewRate{"EditSlewRate", "sr", "OpAmpsSR", 1};
  static const TCriterion band{"EditBand", "bw", "OpAmpsBW", 1};
  static const TCriterion fastSlewRate{"EditSlewRate", "sr", "OpAmpsSR", 10};
  static const TCriterion wideBand{"EditBand", "bw", "OpAmpsBW", 10};
  static const TCriterion voltNoise{"EditVoltNoise", "vn", "OpAmpsVn", 40};
  static const TCriterion offset{"EditOffsetVolt", "Vos", "OpAmpsVos", 5};
  static const TCriterion supplyCurrent{"EditSupplyCurr", "ic", "OpAmpsIc", 5};
  static const TCriterion outputCurrent{"EditOutputCurr", "io", "OpAmpsIo", 10};
  static const TCriterion openLoopGain{"EditOpenLoopGain", "gain", "OpAmpsGain", 90};
  // Values most parts meet, for the criteria a widening search changes.
  static const TCriterion broadSlewRate{"EditSlewRate", "sr", "OpAmpsSR", 0.01};
  static const TCriterion broadBand{"EditBand", "bw", "OpAmpsBW", 0.01};
  static const TCriterion broadSupplyCurrent{"EditSupplyCurr", "ic", "OpAmpsIc", 20};
  static const TCriterion broadOffset{"EditOffsetVolt", "Vos", "OpAmpsVos", 20};
  static const std::vector<std::pair<const char*, const char*>> supplyFiveVolts = {
      {"EditSupplyVoltMin", "-5"}, {"EditSupplyVoltMax", "5"}};
  static const std::vector<TSearch> searches = {
      {"broad", supplyFiveVolts, nullptr, {slewRate, offset, supplyCurrent, band}},
      {"selective",
       {},
       "ChkPackSOIC",
       {slewRate, band, voltNoise, offset, supplyCurrent, outputCurrent, openLoopGain}},
      {"narrow",
       supplyFiveVolts,
       "ChkPackSOIC",
       {fastSlewRate, wideBand, voltNoise, offset, supplyCurrent, outputCurrent, openLoopGain}},
      {"widening",
       {},
       nullptr,
       {broadSlewRate, broadBand, broadSupplyCurrent, broadOffset},
       /*RangeBeforeCount=*/true}};
  return searches;
}

// The statements of one step as the form writes them.
struct TStep {
  std::vector<std::string> CountLines;
  std::vector<std::string> RangeLines;
  const TCriterion* Focus = nullptr;  // the criterion whose range shows
};

// A find form's back end that runs nothing: the form only writes the
// statements here, the engines run them apart.
class TNoQueries : public kestrova::TFindQueries {
 public:
  int32_t OpenCount(const std::vector<std::string>&) override { return 0; }
  kestrova::TColumnEnds OpenRange(const std::vector<std::string>&, const std::string&) override {
    return {};
  }
};

// Drives the op-amp form through a search: its criteria entered once, then
// one criterion changed per step, in turn, each time to a value it never
// had before.
class TStepWriter {
 public:
  explicit TStepWriter(const TSearch& Search)
      : FForm(kestrova::TFindEnvironment{FQueries, FCompTable, FCountCaption, '.'}),
        FSearch(Search) {
    for (const auto& [edit, text] : Search.FixedEdits) Enter(edit, text);
    if (Search.PackageBox != nullptr) FForm.SetBox(Search.PackageBox, true);
    for (const TCriterion& criterion : Search.Criteria)
      Enter(criterion.Edit, ValueText(criterion.Start));
  }

  std::vector<TStep> Next(int32_t Count) {
    std::vector<TStep> steps;
    const std::size_t criteria = FSearch.Criteria.size();
    for (int32_t s = 0; s < Count; ++s, ++FChanges) {
      const TCriterion& changed = FSearch.Criteria[FChanges % criteria];
      const TCriterion& focus = FSearch.Criteria[(FChanges + 1) % criteria];
      FForm.SetFocus(changed.Edit);
      FForm.SetEditText(changed.Edit, ValueText(changed.Start * Factor(FChanges)));
      FForm.SetFocus(focus.Edit);
      steps.push_back({FForm.CountStatement(), FForm.RangeStatement(focus.Column), &focus});
    }
    return steps;
  }

 private:
  void Enter(const char* Edit, const std::string& Text) {
    FForm.SetFocus(Edit);
    FForm.SetEditText(Edit, Text);
    FForm.SetFocus("");
  }
  // 0.7 to 1.3, never the same twice: the golden ratio's multiples modulo 1
  // never repeat, and for the few hundred changes of a run they lie more
  // than 1e-3 apart, which six digits keep.
  static double Factor(std::size_t Change) {
    const double golden = 0.6180339887498949;
    const double fraction = std::fmod(static_cast<double>(Change + 1) * golden, 1.0);
    return 0.7 + 0.6 * fraction;
  }
  static std::string ValueText(double Value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", Value);
    return text;
  }

  TNoQueries FQueries;
  std::string FCompTable, FCountCaption;
  kestrova::TFindOpAmps FForm;
  const TSearch& FSearch;
  std::size_t FChanges = 0;
};

// The fewest and most parts a search's counts found.
struct TCountSpan {
  double Fewest = std::numeric_limits<double>::max();
  double Most = 0;
  void Add(double Count) {
    Fewest = std::min(Fewest, Count);
    Most = std::max(Most, Count);
  }
};

TContender KolvexContender(kestrova::TEngineFindQueries& Queries, const std::vector<TStep>& Batch,
                           TCountSpan& Counts) {
  TContender contender;
  contender.Name = "Kolvex";
  contender.Parts = {[&Queries, &Batch, &Counts](int32_t Step) {
                       const double count = Queries.OpenCount(Batch[Step].CountLines);
                       Counts.Add(count);
                       return TAnswer{count, 0};
                     },
                     [&Queries, &Batch](int32_t Step) {
                       const TStep& step = Batch[Step];
                       return RangeAnswer(Queries.OpenRange(step.RangeLines, step.Focus->Column));
                     }};
  return contender;
}

// SQLite's way per part: the count's access, and whether the range walks
// the focus column's index from each end.
struct TSqlitePlan {
  bool CountFullScan = false;
  bool RangeFromIndexEnds = false;
  std::string Text() const {
    return std::string("count ") + (CountFullScan ? "full scan" : "planner") + ", range " +
           (RangeFromIndexEnds ? "focus index from each end" : "planner's MIN and MAX");
  }
};

// SQLite's statements of the current batch for one plan, prepared by
// Prepare before the batch runs.
class TSqliteSteps {
 public:
  TSqliteSteps(TSqliteOpAmps& Sqlite, TSqlitePlan Plan) : FSqlite(Sqlite), FPlan(Plan) {}

  void Prepare(const std::vector<TStep>& Steps) {
    FStatements.clear();
    for (const TStep& step : Steps) {
      const std::string count = SqliteText(step.CountLines, "select count(*)",
                                           FPlan.CountFullScan ? kFullScanAccess : kPlannerAccess);
      FStatements.push_back({FSqlite.Prepare(count), FSqlite.Prepare(RangeEnd(step, "min", "")),
                             FSqlite.Prepare(RangeEnd(step, "max", " desc"))});
    }
  }

  TContender Contender() {
    TContender contender;
    contender.Name = "SQLite (" + FPlan.Text() + ")";
    contender.Parts = {[this](int32_t Step) {
                         return TAnswer{FSqlite.Single(FStatements[Step].Count), 0};
                       },
                       [this](int32_t Step) {
                         // No matching row gives no value at either end, as Kolvex's.
                         const TStatements& statements = FStatements[Step];
                         return TAnswer{FSqlite.Single(statements.Min),
                                        FSqlite.Single(statements.Max)};
                       }};
    return contender;
  }

 private:
  // The statement of one end of the range: Aggregate ("min", "max") over
  // the planner's plan, or the index read in Order to the first match.
  std::string RangeEnd(const TStep& Step, const std::string& Aggregate, const char* Order) const {
    const std::string column = Step.Focus->Column;
    if (!FPlan.RangeFromIndexEnds)
      return SqliteText(Step.RangeLines, "select " + Aggregate + "(" + column + ")",
                        kPlannerAccess);
    // Past the base line and before the order line, the criteria's lines.
    const bool criteria = Step.RangeLines.size() > 2;
    return SqliteText(Step.RangeLines, "select " + column, IndexAccess(Step.Focus->Index)) +
           (criteria ? "and " : "where ") + column + " is not null order by " + column + Order +
           " limit 1";
  }

  struct TStatements {
    sqlite3_stmt* Count;
    sqlite3_stmt* Min;
    sqlite3_stmt* Max;
  };
  TSqliteOpAmps& FSqlite;
  TSqlitePlan FPlan;
  std::vector<TStatements> FStatements;
};

constexpr int32_t kPlanRepetitions = 5;

std::string StepText(const std::vector<TStep>& Batch, int32_t Step) {
  return JoinedLines(Batch[Step].CountLines) + "range of " + Batch[Step].Focus->Column;
}

// SQLite's faster way for each part of this search, from a few interleaved
// batches of the planner's plan against the forced ones.
TSqlitePlan ChooseSqlitePlan(TStepWriter& Writer, TSqliteOpAmps& Sqlite,
                             const TFindSettings& Settings) {
  std::vector<TStep> batch;  // the current batch's, written before it
  TSqliteSteps planner(Sqlite, {}), forced(Sqlite, {true, true});
  std::vector<TContender> contenders = {planner.Contender(), forced.Contender()};
  const TSamples samples = RunInterleaved(
      contenders, {0, Settings.Steps, kPlanRepetitions},
      [&](int32_t) {
        batch = Writer.Next(Settings.Steps);
        planner.Prepare(batch);
        forced.Prepare(batch);
      },
      [&batch](int32_t Step) { return StepText(batch, Step); });
  const auto forcedFaster = [&](std::size_t Part) {
    return Summarize(samples[1][Part]).Median < Summarize(samples[0][Part]).Median;
  };
  return {forcedFaster(0), forcedFaster(1)};
}

void RunSearch(int32_t Rows, const TSearch& Search, kestrova::TEngineFindQueries& Queries,
               TSqliteOpAmps& Sqlite, const TFindSettings& Settings) {
  TStepWriter writer(Search);
  const TSqlitePlan plan = ChooseSqlitePlan(writer, Sqlite, Settings);
  std::vector<TStep> batch;  // the current batch's, written before it
  TCountSpan counts;
  TSqliteSteps sqliteSteps(Sqlite, plan);
  std::vector<TContender> contenders = {KolvexContender(Queries, batch, counts),
                                        sqliteSteps.Contender()};
  std::vector<const char*> partNames = {"count", "range"};
  if (Search.RangeBeforeCount) {
    for (TContender& contender : contenders) std::swap(contender.Parts[0], contender.Parts[1]);
    std::swap(partNames[0], partNames[1]);
  }
  const TSamples samples = RunInterleaved(
      contenders, {0, Settings.Steps, Settings.Repetitions},
      [&](int32_t) {
        batch = writer.Next(Settings.Steps);
        sqliteSteps.Prepare(batch);
      },
      [&batch](int32_t Step) { return StepText(batch, Step); });
  std::printf("%7d  %-9s  %.0f to %.0f parts match; SQLite: %s\n", Rows, Search.Name,
              counts.Fewest, counts.Most, plan.Text().c_str());
  for (std::size_t p = 0; p < 2; ++p) {
    const double kolvexMedian = Summarize(samples[0][p]).Median;
    const double sqliteMedian = Summarize(samples[1][p]).Median;
    std::printf("%7d  %-9s  %-5s  Kolvex %8.3f ms (p95 %8.3f)  SQLite %8.3f ms (p95 %8.3f)"
                "  ratio %.3g\n",
                Rows, Search.Name, partNames[p], kolvexMedian * 1e3,
                Percentile95(samples[0][p]) * 1e3, sqliteMedian * 1e3,
                Percentile95(samples[1][p]) * 1e3, kolvexMedian / sqliteMedian);
  }
  std::fflush(stdout);
}

int RunStepsBench() {
  const TFindSettings settings = ReadFindSettings({100'000});
  const char* works = std::getenv("KOLVEX_BENCH_WORKS");
  const std::regex searchNames(works != nullptr ? works : "");
  const std::string folder = TemporaryFolder("search-steps-bench");
  kolvex::GetDefaultSession().SetPrivateDir(folder + "/");
  for (int32_t rows : settings.Sizes) {
    const auto start = std::chrono::steady_clock::now();
    const TOpAmpDataFolder data = OpAmpDataFolder(rows);
    kolvex::TKolvexDatabase database(nullptr);
    database.SetDatabaseName(kStepsDatabase);
    database.SetDirectory(data.DataFolder);
    database.Open();
    TSqliteOpAmps sqlite(KESTROVA_DATA_CONTENT_DIR, database);
    std::printf("-- %d op amps in both engines in %.1f s; %d batches of %d steps per engine\n",
                rows,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                settings.Repetitions, settings.Steps);
    kestrova::TEngineFindQueries queries(kStepsDatabase);
    for (const TSearch& search : Searches()) {
      if (!std::regex_search(search.Name, searchNames)) continue;
      try {
        RunSearch(rows, search, queries, sqlite, settings);
      } catch (const TDisagreement& disagreement) {
        std::fprintf(stderr, "search_steps_vs_sqlite: at %d op amps the engines disagree on %s\n",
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
    return kolvex::bench::RunStepsBench();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "search_steps_vs_sqlite: %s\n", error.what());
    return 1;
  }
}
