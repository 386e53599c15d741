#include "engine/sql/execute/data_change_execution.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/text/charset_1252.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/sql/execute/candidate_rows.h"
#include "engine/sql/execute/plan_sections.h"
#include "engine/sql/execute/select_execution.h"
#include "engine/sql/execute/statement_transaction.h"
#include "engine/sql/execute/sub_queries.h"
#include "engine/sql/execute/target_values.h"
#include "engine/sql/execute/where_conditions.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/data_change_preparation.h"
#include "engine/sql/prepare/select_preparation.h"
#include "engine/sql/query/field_values.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

TSourceTable& TargetOf(const TDataQuery& Query) {
  return *Query.MasterSourceTable();
}

// A parameter's type is known only now: what reads one is typed again.
void VerifyWithParameters(TDataQuery& Query) {
  if (Query.QueryStatement().Parameters().empty()) return;
  if (Query.QueryType() != kQueryDelete) VerifyUpdateValues(Query);
  VerifyConditionsWithParameters(Query);
}

// Appends the target's record image, its values stored; the BLOB values
// it opened are given back either way.
void AppendTargetRecord(const TDataQuery& Query) {
  TDataCursor& Target = *TargetOf(Query).DataCursor();
  uint8_t* Record = TargetOf(Query).CurRecordBuffer();
  try {
    StoreTargetValues(Query, Record);
    Target.AppendRecord(Record, true, true, false, false, false);
  } catch (...) {
    Target.ReleaseBlobHandles(Record, true);
    throw;
  }
  Target.CancelAllBlobs(Record);
}

bool ExecuteInsertValues(TDataQuery& Query) {
  TSourceTable& Target = TargetOf(Query);
  Target.DataCursor()->InitRecord(Target.CurRecordBuffer());
  for (const auto& Value : Query.FUpdateValues)
    EvaluateOnSourceRows(Query, Value->FExpressionTokens.get());
  AppendTargetRecord(Query);
  Query.FRowsAffected = 1;
  return true;
}

// The rows of an INSERT's source query, read from its result: a live
// result through its master table, whose record buffer the values read; a
// canned one record by record, the values reading its columns.
class TInsertSourceRows {
 public:
  TInsertSourceRows(TDataQuery& Insert, TDataQuery& Source, TDataCursor& Result)
      : FInsert(Insert), FSource(Source), FResult(Result), FRecord(Result.RecordSize()) {}

  // Reads the first row, then each next one; false past the last.
  bool Next() {
    if (FSource.FLiveResult) {
      TSourceTable& Master = *FSource.MasterSourceTable();
      FStarted ? Master.NextRecord() : Master.FirstRecord();
      FStarted = true;
      return !Master.EndOfTable();
    }
    // A canned result may hold slots of deleted records.
    while (FResult.GetNextRecord(FRecord.data()) == KOLVEX_NONE)
      if (FRecord[0] == kRecordLive) return true;
    return false;
  }

  void EvaluateValues() {
    for (const auto& Value : FInsert.FUpdateValues) {
      TExpToken* Tree = Value->FExpressionTokens.get();
      if (FSource.FLiveResult)
        EvaluateOnSourceRows(FSource, Tree);
      else
        EvaluateExpToken(Tree, FRecord.data(), &FResult, FInsert.FLocaleID, ReadResultFieldValue);
    }
  }

 private:
  TDataQuery& FInsert;
  TDataQuery& FSource;
  TDataCursor& FResult;
  std::vector<uint8_t> FRecord;
  bool FStarted = false;
};

bool ExecuteInsertSelect(TDataQuery& Query) {
  TDataQuery& Source = *Query.FSubQueries.front();
  TDataCursor* Result = nullptr;
  if (!ExecuteSelect(Source, Result)) return false;
  // A live result's rows are read into its master table's buffer.
  if (Source.FLiveResult) InitializeRecordBuffers(Source);
  TSourceTable& Target = TargetOf(Query);
  const int64_t Total = Result->RecordCount();
  TInsertSourceRows Rows(Query, Source, *Result);
  TStatementProgress Progress(Query);
  TStatementTransaction Transaction(Query);
  for (int64_t Read = 1; Rows.Next(); ++Read) {
    if (Progress.Reached(
            static_cast<int32_t>(Total > 0 ? std::min<int64_t>(Read * 100 / Total, 100) : 100))) {
      Transaction.Abandon();
      return false;
    }
    Target.DataCursor()->InitRecord(Target.CurRecordBuffer());
    Rows.EvaluateValues();
    AppendTargetRecord(Query);
    Transaction.RowChanged();
  }
  Transaction.Finish();
  Progress.Finished();
  return true;
}

// Change detection of the target's cursors off while the statement runs,
// so that the batches it commits do not make them read the table afresh
// under the loop; on again afterwards.
class TTargetChangeDetectionOff {
 public:
  explicit TTargetChangeDetectionOff(TDataQuery& Query) : FQuery(Query) { Set(true); }
  ~TTargetChangeDetectionOff() { Set(false); }
  TTargetChangeDetectionOff(const TTargetChangeDetectionOff&) = delete;
  TTargetChangeDetectionOff& operator=(const TTargetChangeDetectionOff&) = delete;

 private:
  void Set(bool Off) {
    const TSourceTable& Target = TargetOf(FQuery);
    for (const auto& Table : FQuery.FSourceTables)
      if (Table->DataDirectory() == Target.DataDirectory() &&
          SameTextNoCase(Table->TableName(), Target.TableName()))
        Table->DataCursor()->SetNoCursorChangeDetection(Off);
  }

  TDataQuery& FQuery;
};

// Rewrites the target's current record with the values: read again under
// its lock, the values evaluated over it, written, and read once more.
void UpdateCurrentRecord(TDataQuery& Query) {
  TSourceTable& Target = TargetOf(Query);
  TDataCursor& Cursor = *Target.DataCursor();
  uint8_t* Record = Target.CurRecordBuffer();
  Cursor.CheckError(Cursor.GetCurrentRecord(Record, true), "");
  try {
    for (const auto& Value : Query.FUpdateValues)
      EvaluateOnSourceRows(Query, Value->FExpressionTokens.get());
    StoreTargetValues(Query, Record);
    // The filter keeps the record, also when its new values no longer
    // pass: leaving it would move the cursor on to the next row under the
    // loop. The filter goes when the statement ends.
    Cursor.ModifyRecord(Record, true, false, false);
  } catch (...) {
    Cursor.ReleaseBlobHandles(Record, true);
    Cursor.CancelRecord();
    throw;
  }
  Cursor.CancelAllBlobs(Record);
  Cursor.CheckError(Cursor.GetCurrentRecord(Record, false), "");
}

// UPDATE and DELETE: ChangeRow changes the current candidate row of Rows
// and answers whether it did.
template <typename TChange>
bool ChangeCandidateRows(TDataQuery& Query, TChange ChangeRow) {
  TDataCursor& Cursor = *TargetOf(Query).DataCursor();
  TStatementTransaction Transaction(Query);
  TTargetChangeDetectionOff DetectionOff(Query);
  // The condition is applied inside the transaction, so that no other
  // process changes the rows it chose before they are changed.
  ResetForExecution(Query);
  ApplyWhereConditions(Query, 1);
  if (Query.FJoinedResult) OptimizeJoinOrder(Query);
  ApplyWhereConditions(Query, 0);
  WriteScanAndJoinPlan(Query);
  TCandidateRows Rows(Query);
  const bool Finished = Rows.ForEachRow([&] {
    if (ChangeRow(Rows)) Transaction.RowChanged();
    return true;
  });
  Cursor.DropFilter(0);
  if (!Finished) {
    Transaction.Abandon();
    return false;
  }
  Transaction.Finish();
  Rows.Finished();
  return true;
}

}  // namespace

bool ExecuteDataChange(TDataQuery& Query) {
  if (!ExecuteSubQueries(Query)) return false;
  TDataCursor& Target = *TargetOf(Query).DataCursor();
  Target.DropFilter(0);
  VerifyWithParameters(Query);
  if (Query.QueryType() != kQueryInsert || !Query.FSubQueries.empty()) WriteTablesInvolved(Query);
  switch (Query.QueryType()) {
    case kQueryInsert:
      return Query.FSubQueries.empty() ? ExecuteInsertValues(Query) : ExecuteInsertSelect(Query);
    case kQueryUpdate: {
      int32_t LastUpdated = -1;
      return ChangeCandidateRows(Query, [&](TCandidateRows&) {
        // A record is written once, however often the loop comes to it;
        // joined, it is written again for each further row it joins (the
        // last one's values stay), and each write counts.
        if (!Query.FJoinedResult && Target.PhysicalRecordNumber() == LastUpdated) return false;
        UpdateCurrentRecord(Query);
        LastUpdated = Target.PhysicalRecordNumber();
        return true;
      });
    }
    default:
      return ChangeCandidateRows(Query, [&](TCandidateRows& Rows) {
        Target.DeleteRecord(TargetOf(Query).CurRecordBuffer(), true);
        Rows.CursorOnNextRow();
        return true;
      });
  }
}

}  // namespace kolvex
