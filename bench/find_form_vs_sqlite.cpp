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
// range asked for twice); the program's own steps, each after a change of
// one criterion, are timed through its widgets by program_path.
//
// Settings, from the environment:
//   KOLVEX_BENCH_SIZES        op-amp counts (default "10000,100000")
//   KOLVEX_BENCH_REPETITIONS  batches per engine and step (default 30)
//   KOLVEX_BENCH_STEPS        timed runs of the step per batch (default 5)
// Figures: milliseconds per run, the median and the 95th percentile of the
// batches, and the ratio of the medians (Kolvex / SQLite).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "app/search/find_engine_queries.h"
#include "app/search/find_op_amps.h"
#include "bench/interleaved_runs.h"
#include "bench/op_amp_data.h"
#include "bench/parts_tables.h"
#include "data/src/source_files.h"
#include "engine/components/session/database.h"
#include "engine/components/session/session.h"

namespace kolvex::bench {
namespace {

constexpr char kFindDatabase[] = "FindBench";

struct TFindSettings {
  std::vector<int32_t> Sizes = {10'000, 100'000};
  int32_t Repetitions = 30;
  int32_t Steps = 5;
};

TFindSettings ReadFindSettings() {
  TFindSettings settings;
  if (const char* sizes = std::getenv("KOLVEX_BENCH_SIZES")) {
    settings.Sizes.clear();
    std::stringstream list(sizes);
    for (std::string size; std::getline(list, size, ',');)
      if (!size.empty()) settings.Sizes.push_back(std::stoi(size));
  }
  if (const char* repetitions = std::getenv("KOLVEX_BENCH_REPETITIONS"))
    settings.Repetitions = std::max(1, std::atoi(repetitions));
  if (const char* steps = std::getenv("KOLVEX_BENCH_STEPS"))
    settings.Steps = std::max(1, std::atoi(steps));
  return settings;
}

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

std::string JoinedLines(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\n";
  return text;
}

// A statement's lines in SQLite's dialect: the select list replaced, the
// table perhaps scanned in full, the order dropped (no answer depends on it).
std::string SqliteText(std::vector<std::string> Lines, const std::string& Select, bool FullScan) {
  Lines.front() = Select + " from opamps" + (FullScan ? " not indexed" : "");
  Lines.pop_back();
  std::string text = JoinedLines(Lines);
  for (std::size_t at; (at = text.find("<> null")) != std::string::npos;)
    text.replace(at, 7, "is not null");
  return text;
}

// The opamps table in SQLite: the generator's table and indexes, its rows
// copied from the Kolvex table.
class TSqliteOpAmps {
 public:
  TSqliteOpAmps(const std::string& ContentDir, kolvex::TKolvexDatabase& Database)
      : FFolder(TemporaryFolder("sqlite-find-bench")) {
    Check(sqlite3_open((FFolder + "/parts.db").c_str(), &FDb));
    Execute("PRAGMA journal_mode = WAL");
    Execute("PRAGMA synchronous = NORMAL");
    Execute("PRAGMA cache_size = -" + std::to_string(kCacheBytes / 1024));
    for (const std::string& statement : OpAmpStatements(ContentDir + "/schema.sql"))
      Execute(statement);
    CopyRows(Database);
    for (const std::string& statement : OpAmpStatements(ContentDir + "/indexes.sql"))
      Execute(statement);
    Execute("ANALYZE");
  }
  ~TSqliteOpAmps() {
    for (sqlite3_stmt* statement : FPrepared) sqlite3_finalize(statement);
    sqlite3_close(FDb);
    std::filesystem::remove_all(FFolder);
  }
  TSqliteOpAmps(const TSqliteOpAmps&) = delete;
  TSqliteOpAmps& operator=(const TSqliteOpAmps&) = delete;

  // Prepared once, finalized with the database.
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr));
    FPrepared.push_back(statement);
    return statement;
  }
  // The one value of a one-row statement; kNoValue for NULL.
  double Single(sqlite3_stmt* Statement) {
    if (sqlite3_step(Statement) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(FDb));
    const double value = sqlite3_column_type(Statement, 0) == SQLITE_NULL
                             ? TAnswer::kNoValue
                             : sqlite3_column_double(Statement, 0);
    sqlite3_reset(Statement);
    return value;
  }

 private:
  void Check(int Result) {
    if (Result != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(FDb));
  }
  void Execute(const std::string& Sql) {
    Check(sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr));
  }
  static std::vector<std::string> OpAmpStatements(const std::string& Script) {
    std::vector<std::string> statements;
    for (const std::string& statement :
         kestrova::data::SplitSqlScript(kestrova::data::ReadSourceFile(Script)))
      if (statement.find(" OpAmps ") != std::string::npos) statements.push_back(statement);
    return statements;
  }
  // Every row, FLOAT columns bound as the doubles Kolvex holds, the others
  // as text.
  void CopyRows(kolvex::TKolvexDatabase& Database) {
    kolvex::TKolvexQuery rows(nullptr);
    rows.SetDatabaseName(Database.DatabaseName());
    rows.SQL().SetText("select * from opamps");
    rows.Open();
    const int columns = rows.FieldCount();
    std::string sql = "INSERT INTO OpAmps VALUES (?";
    for (int c = 1; c < columns; ++c) sql += ", ?";
    sqlite3_stmt* insert = Prepare(sql + ")");
    Execute("BEGIN");
    for (rows.First(); !rows.Eof(); rows.Next()) {
      for (int c = 0; c < columns; ++c) {
        const kolvex::TField* field = rows.Fields()[c];
        if (field->IsNull())
          sqlite3_bind_null(insert, c + 1);
        else if (field->DataType() == kolvex::ftFloat)
          sqlite3_bind_double(insert, c + 1, static_cast<double>(field->AsFloat()));
        else
          sqlite3_bind_text(insert, c + 1, field->AsString().c_str(), -1, SQLITE_TRANSIENT);
      }
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(FDb));
      sqlite3_reset(insert);
    }
    Execute("COMMIT");
  }

  std::string FFolder;
  sqlite3* FDb = nullptr;
  std::vector<sqlite3_stmt*> FPrepared;
};

TAnswer RangeAnswer(const kestrova::TColumnEnds& Ends) {
  const auto value = [](const std::optional<long double>& Value) {
    return Value ? static_cast<double>(*Value) : TAnswer::kNoValue;
  };
  return {value(Ends.First), value(Ends.Last)};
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

TContender SqliteContender(TSqliteOpAmps& Sqlite, const TFormStep& Step, TSqlitePlans Plans) {
  sqlite3_stmt* count =
      Sqlite.Prepare(SqliteText(Step.CountLines, "select count(*)", Plans.CountFullScan));
  sqlite3_stmt* min = Sqlite.Prepare(
      SqliteText(Step.RangeLines, "select min(" + Step.RangeColumn + ")", Plans.RangeFullScan));
  sqlite3_stmt* max = Sqlite.Prepare(
      SqliteText(Step.RangeLines, "select max(" + Step.RangeColumn + ")", Plans.RangeFullScan));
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
  const TFindSettings settings = ReadFindSettings();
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
