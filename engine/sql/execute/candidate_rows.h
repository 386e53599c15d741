// The candidate rows of a single-table block: the master table's records
// seen through the WHERE condition, with the statement's progress and
// abort. SELECT builds its result rows from them; UPDATE and DELETE change
// them.
//
// The WHERE condition becomes a filter on the master's cursor; the part a
// filter cannot hold is tested on each row (the scan condition). Progress
// counts the master's physical records read against the filtered count,
// reported every ProgressPercent percent to the abort-progress callback.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/cursor/cursor/data_cursor.h"
#include "engine/expr/token/exp_token.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

// Evaluates Tree over the current records of the block's source tables.
void EvaluateOnSourceRows(const TDataQuery& Query, TExpToken* Tree);

// Installs the WHERE condition as a filter of the master's cursor;
// ScanCondition is the condition when the filter form cannot hold
// it (then every row is tested), else nullptr.
void ApplyWhereCondition(TDataQuery& Query, TExpToken*& ScanCondition);

// Whether the current source rows pass ScanCondition (nullptr: always).
bool PassesScanCondition(const TDataQuery& Query, TExpToken* ScanCondition);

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
  // Reads the master's record count: construct after ApplyWhereCondition.
  TCandidateRows(TDataQuery& Query, TExpToken* ScanCondition)
      : FQuery(Query),
        FMaster(*Query.MasterSourceTable()),
        FScanCondition(ScanCondition),
        FTotal(FMaster.DataCursor()->RecordCount()),
        FProgress(Query) {}

  // Calls Take for every row that passes the scan condition, until Take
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
    FMaster.FirstRecord();
    while (!FMaster.EndOfTable()) {
      const int32_t Physical = FMaster.DataCursor()->PhysicalRecordNumber();
      if (Physical != Remembered) {
        Remembered = Physical;
        // The count was read before the loop: other processes may add rows.
        const auto Percent =
            static_cast<int32_t>(FTotal > 0 ? std::min<int64_t>(FSeen * 100 / FTotal, 100) : 100);
        ++FSeen;
        if (FProgress.Reached(Percent)) return false;
      }
      if (PassesScanCondition(FQuery, FScanCondition) && !Take()) break;
      ReadNextRow();
    }
    return true;
  }

  // The cursor already stands on the row to read next, as after its
  // current record was deleted.
  void CursorOnNextRow() { FCursorOnNextRow = true; }

  // Reports 100 percent unless it was; true when the callback aborts.
  bool Finished() { return FProgress.Finished(); }

 private:
  void ReadNextRow();

  TDataQuery& FQuery;
  TSourceTable& FMaster;
  TExpToken* FScanCondition;
  int64_t FTotal;
  int64_t FSeen = 1;
  TStatementProgress FProgress;
  bool FCursorOnNextRow = false;
};

}  // namespace kolvex
