// The works that parts_vs_sqlite times on both engines, and the tables they
// run on (bench/parts_tables.h, loaded alike in both).
//
// A work makes, for a batch of steps, one contender per Kolvex cursor mode
// and one for SQLite (bench/interleaved_runs.h); all of them answer the
// same drawn steps. Kolvex runs through its public interface: the cursor
// (shared, or exclusive) or SQL statements prepared once per batch. SQLite
// runs prepared statements kept for the whole run; for counts and value
// ranges it runs the faster of its planner's plan and a full scan (the
// caller measures both, see TPlan).
#pragma once

#include <sqlite3.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "bench/interleaved_runs.h"
#include "bench/parts_tables.h"

namespace kolvex::bench {

// Both engines loaded with Rows rows, ByPartNo and the indexes of the
// first six parameters, the small tables beside them, SQLite analysed.
//
// By default in temporary folders, gone with the tables. Given KeptFolder,
// the engines' files stay in it for later processes: the first makes
// them, the later ones open them (made for the same Rows, which the
// caller sees to).
class TTables {
 public:
  explicit TTables(int32_t Rows, const std::string& KeptFolder = "");
  ~TTables();
  TTables(const TTables&) = delete;
  TTables& operator=(const TTables&) = delete;

  int32_t Rows() const { return FRows; }
  // The statement of Sql, prepared on first use and kept for the tables'
  // life. Contenders look theirs up as they are made, not in a timed step,
  // and reset it before each use (Fresh).
  sqlite3_stmt* Statement(const std::string& Sql);
  static sqlite3_stmt* Fresh(sqlite3_stmt* Statement) {
    sqlite3_reset(Statement);
    return Statement;
  }
  // Ends every kept statement's read, which a change of the schema waits
  // for.
  void ResetStatements();

  TKolvexParts Kolvex;
  TSqliteParts Sqlite;
  std::vector<std::string> PartNos;  // of random rows, for the look-ups
  // Kolvex record images.
  std::vector<uint8_t> Record;
  std::vector<uint8_t> Low;
  std::vector<uint8_t> High;

 private:
  // The part numbers and record images of the steps, once the tables are
  // there.
  void PrepareLookUps();

  int32_t FRows;
  std::map<std::string, sqlite3_stmt*> FStatements;
};

// How Kolvex runs a work: through the bench's cursor opened shared or
// exclusively, or through SQL statements (which open their own cursors,
// beside the bench's shared one).
enum class TMode { Shared, Exclusive, Sql };
const char* ModeName(TMode Mode);

// SQLite's plan for a count or a value range: the planner's own choice (an
// index, after ANALYZE), or a full scan of the table (NOT INDEXED).
enum class TPlan { Planner, FullScan };

// One step's inputs.
struct TDraw {
  int32_t Num = 0;        // a row, or the first of a range
  int32_t Width = 0;      // rows of a range
  int32_t Criterion = 0;  // the criterion a search step changes
  std::vector<double> Thresholds;
  std::string Text;  // a part number or a prefix
  TRow Row;          // a row to append
};

// A batch's inputs: the criteria as it begins, and a draw per step.
struct TSteps {
  std::vector<double> Start;
  std::vector<TDraw> Draws;
};

struct TWork {
  // One figure per part of a step.
  std::vector<std::string> Figures;
  std::vector<TMode> Modes = {TMode::Shared, TMode::Exclusive};
  // SQLite runs the faster of TPlan's plans, chosen per part.
  bool ChoosesPlan = false;
  // Thresholds drawn into TSteps::Start.
  int32_t Criteria = 0;
  // Table sizes it runs at: up to MaxRows; with LargestOnly at the largest
  // size of the run alone.
  int32_t MaxRows = INT_MAX;
  bool LargestOnly = false;
  int32_t WarmUpSteps = 2;
  // Steps per batch; 0: as many as fill the batch's time.
  int32_t FixedSteps = 0;
  std::function<TDraw(TRowRandom& Random, TTables& T, int32_t Step)> Draw;
  std::function<TContender(TTables& T, const TSteps& Steps, TMode Mode)> Kolvex;
  // Plans: one per part (ignored unless ChoosesPlan).
  std::function<TContender(TTables& T, const TSteps& Steps, std::span<const TPlan> Plans)> Sqlite;
  // The SQL of each part's first statement under Plan, for the report of
  // the plan that SQLite ran (works that choose a plan).
  std::function<std::vector<std::string>(TPlan Plan)> PlanSql;
};

// Thresholds for the first Count parameters, each keeping about a third to
// two thirds of the rows, so that five of them leave a few percent.
std::vector<double> DrawThresholds(int32_t Count, TRowRandom& Random);
// The steps of a batch of Count steps in repetition Repetition of Work,
// the same in every run.
TSteps DrawSteps(const TWork& Work, TTables& T, int32_t Repetition, int32_t Count);
// The draw in words, for messages.
std::string DescribeDraw(const TDraw& Draw);

// The works in the order they run at each size: reading works first, the
// appends last (they put the table back as it was, all but its free
// space).
std::vector<TWork> PartsWorks();

}  // namespace kolvex::bench
