// The candidate rows of a block: the combinations of the source tables'
// records that the joins, the filters and the scan expressions
// (where_conditions.h) let through, read from the master (driver) table,
// with the statement's progress and abort. SELECT builds its result rows
// from them; UPDATE and DELETE change them.
//
// Progress counts the master's physical records read against its filtered
// count, reported every ProgressPercent percent to the abort-progress
// callback.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/token/exp_token.h"
#include "engine/sql/execute/where_conditions.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

// Evaluates Tree over the current records of the block's source tables.
void EvaluateOnSourceRows(const TDataQuery& Query, TExpToken* Tree);

// Percentages of a run, reported to the statement's abort-progress callback
// each time they reach the last reported value + the session's
// ProgressPercent.
class TStatementProgress {
 public:
  explicit TStatementProgress(const TDataQuery& Query);

  // Reports Percent when it is due; true when the callback aborts.
  bool Reached(int32_t Percent) { return Percent >= FLastReported + FStep && Report(Percent); }
  // Reports 100 unless it was; true when the callback aborts.
  bool Finished() { return FLastReported != 100 && Report(100); }

 private:
  bool Report(int32_t Percent);

  const TDataQuery& FQuery;
  int32_t FStep;
  int32_t FLastReported = 0;
};

class TCandidateRows {
 public:
  // Reads the master's record count: construct after the WHERE conditions
  // are placed.
  explicit TCandidateRows(TDataQuery& Query)
      : FQuery(Query),
        FMaster(*Query.MasterSourceTable()),
        FTotal(FMaster.DataCursor()->RecordCount()),
        FProgress(Query) {}

  // Calls Take for every row that passes the scan expressions, until Take
  // answers false, then reports 100 percent; false when the progress
  // callback aborted.
  template <typename TTake>
  bool ForEach(TTake Take) {
    return ForEachRow(Take) && !FProgress.Finished();
  }

  // As ForEach, without the closing report (see Finished). Take may change
  // the current record, or delete it and call CursorOnNextRow.
  template <typename TTake>
  bool ForEachRow(TTake Take) {
    int32_t Remembered = -1;
    bool Row = !ScanExpressionsExcludeEveryRow(FQuery) && FMaster.FirstRecordRead();
    while (Row) {
      const int32_t Physical = FMaster.DataCursor()->PhysicalRecordNumber();
      if (Physical != Remembered) {
        Remembered = Physical;
        // The count was read before the loop: other processes may add rows.
        const auto Percent =
            static_cast<int32_t>(FTotal > 0 ? std::min<int64_t>(FSeen * 100 / FTotal, 100) : 100);
        ++FSeen;
        if (FProgress.Reached(Percent)) return false;
      }
      if (PassesScanExpressions(FQuery) && !Take()) break;
      Row = ReadNextRow();
    }
    return true;
  }

  // The cursor already stands on the row to read next, as after its
  // current record was deleted.
  void CursorOnNextRow() { FCursorOnNextRow = true; }

  // Reports 100 percent unless it was; true when the callback aborts.
  bool Finished() { return FProgress.Finished(); }

 private:
  // True when a row combination was found.
  bool ReadNextRow();

  TDataQuery& FQuery;
  TSourceTable& FMaster;
  int64_t FTotal;
  int64_t FSeen = 1;
  TStatementProgress FProgress;
  bool FCursorOnNextRow = false;
};

}  // namespace kolvex
