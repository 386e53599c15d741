#include "engine/sql/execute/select_execution.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/blob_copy.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/sql/execute/aggregates.h"
#include "engine/sql/execute/candidate_rows.h"
#include "engine/sql/execute/group_folding.h"
#include "engine/sql/execute/kept_where_filters.h"
#include "engine/sql/execute/merge_results.h"
#include "engine/sql/execute/plan_sections.h"
#include "engine/sql/execute/record_conditions.h"
#include "engine/sql/execute/result_rows.h"
#include "engine/sql/execute/sub_queries.h"
#include "engine/sql/execute/where_conditions.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/select_preparation.h"
#include "engine/sql/query/field_values.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

constexpr uint8_t kGroupOrDistinctSlot = 1;

TDataCursor& ResultOf(const TDataQuery& Query) {
  return *Query.FResultTable;
}

TDataCursor& MasterOf(const TDataQuery& Query) {
  return *Query.MasterSourceTable()->DataCursor();
}

// ---- Rows ----

// Writes a non-null value of an expression column, in the column's type.
void StoreValue(TDataCursor& Result, const TResultField& Field, uint8_t* Record, TExpToken& Value) {
  if (Field.FResultDataType == kDataTypeBlob) {
    WriteBlobColumn(Result, Field.FResultNum, Record, Value.Value(), BlobValueLength(Value));
    return;
  }
  const std::span<uint8_t> Bytes = ConvertForColumn(
      Value, Field, Field.FResultDataType, Field.FResultDataSize, Field.FResultDataDecimals);
  Result.PutPhysicalField(Field.FResultNum, Record, Bytes.data(), false);
}

// Builds the result row of the current candidate row: defaults, then every
// column that is not an expression over aggregates. Made for one fill of the
// result, it keeps from row to row the buffer a plain column's value passes
// through and each plain column's source and result field definitions,
// which stay while the fill's tables are open.
class TResultRowBuilder {
 public:
  explicit TResultRowBuilder(const TDataQuery& Query) : FQuery(Query) {
    TDataCursor& Result = ResultOf(Query);
    for (const auto& Field : Query.FResultFields) {
      TPlainColumn Column;
      if (!Field->FIsAggregateExpression && Field->FCalculationType == rcNone &&
          !Field->FIsExpression) {
        Column.Source = Field->FSourceTable->DataCursor()->GetPhysicalFieldDefinition(
            Field->FFieldNum);
        Column.Result = Result.GetPhysicalFieldDefinition(Field->FResultNum);
      }
      FPlainColumns.push_back(Column);
    }
  }

  void Build(uint8_t* Record) {
    TDataCursor& Result = ResultOf(FQuery);
    Result.InitRecord(Record);
    for (std::size_t f = 0; f < FQuery.FResultFields.size(); ++f) {
      const TResultField& Field = *FQuery.FResultFields[f];
      if (Field.FIsAggregateExpression) continue;
      TExpToken* Tree = Field.FExpressionTokens.get();
      if (Field.FCalculationType != rcNone) {
        if (Field.FCountAll) {
          if (!FCountAllValue) FCountAllValue.emplace();
          StoreAggregateValue(Result, Field, Record, *FCountAllValue);
          continue;
        }
        TExpToken* Argument = Tree->GetArgumentExpToken(0);
        KOLVEX_DEBUG_CHECK(Argument != nullptr);
        EvaluateOnSourceRows(FQuery, Argument);
        if (!Argument->FIsNull) {
          StoreAggregateValue(Result, Field, Record, *Argument);
        } else if (Field.FCalculationType == rcCount) {
          // A count starts at 0, also when its first row's value is NULL.
          const int32_t Zero = 0;
          Result.PutPhysicalField(Field.FResultNum, Record, &Zero, false);
        }
      } else if (!Field.FIsExpression) {
        CopyPlainColumn(Field, FPlainColumns[f], Record);
      } else {
        EvaluateOnSourceRows(FQuery, Tree);
        if (!Tree->FIsNull) StoreValue(Result, Field, Record, *Tree);
      }
    }
  }

 private:
  struct TPlainColumn {
    const TFieldDefinition* Source = nullptr;
    const TFieldDefinition* Result = nullptr;
  };

  // A plain column copies its source field's image: straight from record to
  // record where the two fields store it alike.
  void CopyPlainColumn(const TResultField& Field, const TPlainColumn& Column, uint8_t* Record) {
    TDataCursor& Result = ResultOf(FQuery);
    TSourceTable& Source = *Field.FSourceTable;
    if (Column.Source != nullptr && Column.Result != nullptr &&
        TDataCursor::CopyStoredValue(*Column.Source, Source.CurRecordBuffer(), *Column.Result,
                                     Record))
      return;
    const std::size_t ImageSize = Field.FDataSize + 1u;
    if (FImage.size() < ImageSize) FImage.resize(ImageSize);
    std::memset(FImage.data(), 0, ImageSize);
    // The column took its size from its source field.
    KOLVEX_DEBUG_CHECK(Column.Source == nullptr || Column.Source->DataSize <= ImageSize);
    bool Blank = false;
    Source.DataCursor()->GetPhysicalField(Field.FFieldNum, Source.CurRecordBuffer(),
                                          FImage.data(), Blank);
    if (Blank) return;
    if (Field.FResultDataType == kDataTypeBlob)
      CopyBlobValue(*Source.DataCursor(), Field.FFieldNum, Source.CurRecordBuffer(), Result,
                    Field.FResultNum, Record);
    else
      Result.PutPhysicalField(Field.FResultNum, Record, FImage.data(), false);
  }

  const TDataQuery& FQuery;
  std::vector<TPlainColumn> FPlainColumns;  // by result field; null for the others
  std::vector<uint8_t> FImage;
  // What COUNT(*) stores for each row, which reads no value: a token made
  // at its first row, not at every row.
  std::optional<TExpToken> FCountAllValue;
};

// Expressions over aggregates, on a finished row of aggregates.
void EvaluateAggregateExpressions(const TDataQuery& Query, uint8_t* Record) {
  TDataCursor& Result = ResultOf(Query);
  for (const auto& Field : Query.FResultFields) {
    if (!Field->FIsAggregateExpression) continue;
    TExpToken* Tree = Field->FExpressionTokens.get();
    EvaluateExpToken(Tree, Record, &Result, Query.FLocaleID, ReadResultFieldValue);
    if (Tree->FIsNull)
      Result.PutPhysicalField(Field->FResultNum, Record, nullptr, false);
    else
      StoreValue(Result, *Field, Record, *Tree);
  }
}

bool PassesHaving(const TDataQuery& Query, const uint8_t* Record) {
  TExpToken* Having = Query.FHavingExpressionTokens.get();
  EvaluateExpToken(Having, Record, &ResultOf(Query), Query.FLocaleID, ReadResultFieldValue);
  if (Having->FIsNull) return false;
  uint16_t Value = 0;
  std::memcpy(&Value, Having->Value(), sizeof Value);
  return Value != 0;
}

// ---- TOP and the row limit ----

bool OrderedAsRead(const TDataQuery& Query) {
  return Query.FOrderByFields.empty() || Query.FOrderByExistingIndex;
}

// The row cap stops the candidate rows; with set operands, the cap is the
// merged result's.
bool CapsCandidateRows(const TDataQuery& Query) {
  return Query.FMaxNumOfRows >= 0 && Query.FMergeQueries.empty();
}

bool RowLimitReached(const TDataQuery& Query, int64_t Count) {
  if (CapsCandidateRows(Query) && Count >= Query.FMaxNumOfRows) return true;
  return Query.FTopRows >= 0 && Query.FMergeQueries.empty() && !Query.FHavingResult &&
         !Query.FGroupedResult && !Query.FDistinctResult && OrderedAsRead(Query) &&
         Count == Query.FTopRows;
}

// Deletes rows from the end of the primary order until Count remain. The
// result cursor may stand on another index (DISTINCT looks its rows up on
// "Distinct"): the rows leave in the primary order all the same, and the
// cursor comes back to that index.
void KeepFirstRows(const TDataQuery& Query, int32_t Count) {
  TDataCursor& Result = ResultOf(Query);
  if (Result.RecordCount() <= Count) return;
  const uint8_t Slot = Result.IndexPos();
  Result.SetIndexPos(0);
  std::vector<uint8_t> Last(Result.RecordSize());
  while (Result.RecordCount() > Count) {
    Result.SetToEnd();
    Result.GetPriorRecord(Last.data());
    Result.DeleteRecord(Last.data(), true);
  }
  Result.SetIndexPos(Slot);
}

// Appends a row to a result kept at its first TOP rows in its primary
// order: the last row of that order leaves when there are more. Equal keys
// keep their arrival order (RecordID ends the key), so of equal rows the
// earlier stay.
void InsertTopRow(const TDataQuery& Query, uint8_t* Record) {
  AppendResultRow(ResultOf(Query), Record, false);
  KeepFirstRows(Query, Query.FTopRows);
}

// TOP of a block without set operands, whose TOP waits for the merge.
void TrimToTop(const TDataQuery& Query) {
  if (Query.FTopRows >= 0 && Query.FMergeQueries.empty()) KeepFirstRows(Query, Query.FTopRows);
}

// TOP and the row cap of the merged rows.
void TrimMergedRows(const TDataQuery& Query) {
  for (const int32_t Limit : {Query.FTopRows, Query.FMaxNumOfRows})
    if (Limit >= 0) KeepFirstRows(Query, Limit);
}

// ---- Generators ----

bool KeepsSourceRecordIDs(const TDataQuery& Query) {
  const TIndexDefinition& Primary = ResultOf(Query).GetIndexDefinition(0);
  return Query.FSourceTables.size() == 1 && Primary.KeyFieldCount == 1 &&
         Primary.KeyFields[0] == kRecordIDFieldNum;
}

void SwitchMasterToOrderIndex(const TDataQuery& Query) {
  if (Query.FOrderByExistingIndex) MasterOf(Query).SetIndexPos(Query.FOrderByIndexPos);
}

// Rows a plain result takes on its index before the rest go in with the
// result in physical order. On an index, each append looks the row's key up
// again to stand on it, which nothing reads before the whole result is
// (ExecuteSelect chooses its order then); in physical order it stands on
// the record by its number. Every index still takes each row's key. The
// switch and the switch back cost about as much as that look-up for a few
// dozen rows, so a small result stays on its index. A result kept at its
// TOP rows stays on it too: each row past them is cut off on the index. So
// does a private result, whose appends find no row until the position is
// next read (TDataCursor::AppendResultRecord).
constexpr int64_t kRowsBeforePhysicalAppends = 32;

bool GenerateResult(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  const bool KeepIDs = KeepsSourceRecordIDs(Query);
  const bool Top = Query.FTopRows >= 0 && Query.FMergeQueries.empty() && !OrderedAsRead(Query);
  const bool StaysOnIndex = Top || Result.AppendsPrivateResultRows();
  SwitchMasterToOrderIndex(Query);
  std::vector<uint8_t> Record(Result.RecordSize());
  TResultRowBuilder Rows(Query);
  int64_t Count = 0;
  // Only appends change the table while the rows come; the path goes before
  // a failed fill is emptied.
  std::optional<TDataCursor::TResultAppendScope> Appends;
  if (!Top) Appends.emplace(Result);
  return TCandidateRows(Query).ForEach([&] {
    Rows.Build(Record.data());
    if (RowLimitReached(Query, Count)) return false;
    if (!StaysOnIndex && Count == kRowsBeforePhysicalAppends)
      Result.SetIndexPos(kPhysicalOrderSlot);
    if (KeepIDs)
      TDataCursor::PutRecordID(
          Record.data(), TDataCursor::GetRecordID(Query.MasterSourceTable()->CurRecordBuffer()));
    if (Top)
      InsertTopRow(Query, Record.data());
    else
      AppendResultRow(Result, Record.data(), KeepIDs);
    ++Count;
    return true;
  });
}

// ---- Aggregates from the filter and the indexes ----

// Where the walk to a MIN or MAX column's extreme ended.
enum class TExtremeWalk { Found, NoValue, OverBudget };

// The walk of a MIN or MAX column's index starts at the end that holds the
// extremes. NULL keys sort below every value, so an ascending index's first
// end starts past them: they hold no value, and a column with many would
// cost the walk a read for each.
void StartExtremeWalk(TDataCursor& Master, TSourceTable& Source, bool FromFirst, bool Descending) {
  if (!FromFirst) return Source.LastRecord();
  if (Descending) return Source.FirstRecord();
  // A key field's flag byte: 1 when it holds a value.
  constexpr uint8_t kHasValue = 1;
  std::vector<uint8_t> FirstValue(kKeyBufferSize);
  FirstValue[0] = kHasValue;
  PadKeyLow(TKeyRangeIndex::SelectedIndexOf(Master), FirstValue.data(), 1);
  Source.FirstRecordFromKey(FirstValue.data());
}

// Walks the index of a MIN or MAX column from the end that holds its
// extremes to the first record that passes and holds a value, and stores
// that value. A record passes the master's filters and Conditions
// judged on it. Budget: the records read before the walk gives up; -1
// none. The whole-index flag may come from any descending key field: only
// the first field's direction tells which end holds the column's extremes.
TExtremeWalk WalkToExtreme(TDataQuery& Query, const TResultField& Field, uint8_t* Record,
                           const TRecordConditions& Conditions, int32_t Budget) {
  TDataCursor& Master = MasterOf(Query);
  TSourceTable& Source = *Query.MasterSourceTable();
  Master.SetIndexPos(Field.FSimpleFunctionIndexPos);
  const bool Descending =
      Master.GetIndexDefinition(Field.FSimpleFunctionIndexPos).KeyDescendingFields[0];
  const bool FromFirst = (Field.FCalculationType == rcMin) != Descending;
  TExpToken* Argument = Field.FExpressionTokens->GetArgumentExpToken(0);
  for (StartExtremeWalk(Master, Source, FromFirst, Descending);
       !(FromFirst ? Source.EndOfTable() : Source.BeginOfTable());
       FromFirst ? Source.NextRecord() : Source.PriorRecord()) {
    if (Budget >= 0 && Budget-- == 0) return TExtremeWalk::OverBudget;
    if (!Conditions.Hold(Query)) continue;
    EvaluateOnSourceRows(Query, Argument);
    if (Argument->FIsNull) continue;
    StoreAggregateValue(ResultOf(Query), Field, Record, *Argument);
    return TExtremeWalk::Found;
  }
  return TExtremeWalk::NoValue;
}

// The master's order while a simple function result is generated: the index
// of its first MIN or MAX column, selected before the WHERE filter is built,
// since a cursor that changes its index judges its filters' records anew.
// The master stays on it: the next execution drops the filter first.
void SelectSimpleFunctionOrder(TDataQuery& Query) {
  for (const auto& Field : Query.FResultFields)
    if (!Field->FCountAll) {
      MasterOf(Query).SetIndexPos(Field->FSimpleFunctionIndexPos);
      return;
    }
}

// COUNT(*) from the master's count, MIN and MAX from their indexes.
void GenerateSimpleFunctionRow(TDataQuery& Query, uint8_t* Record) {
  TDataCursor& Result = ResultOf(Query);
  Result.InitRecord(Record);
  for (const auto& Field : Query.FResultFields) {
    if (Field->FCountAll) {
      const int32_t Count = MasterOf(Query).RecordCount();
      Result.PutPhysicalField(Field->FResultNum, Record, &Count, false);
    } else {
      WalkToExtreme(Query, *Field, Record, TRecordConditions{}, /*Budget=*/-1);
    }
  }
}

// Whether the simple function row answers: the WHERE condition became the
// master's filter, and no row cap stops the candidate rows short (a lone
// column is answered over every row whatever the cap).
bool AnsweredBySimpleFunctions(const TDataQuery& Query) {
  return Query.FSimpleFunctionResult && !Query.FHasTempScanExpressions &&
         (Query.FResultFields.size() == 1 || !CapsCandidateRows(Query));
}

// Records a probe for MIN and MAX reads per column before it gives way to
// the WHERE filter: a share of the table, so that a condition few records
// meet costs a small part of what building its filter costs.
int32_t ExtremeProbeBudget(const TDataQuery& Query) {
  return std::max(64, MasterOf(Query).RecordCount() / 256);
}

// MIN and MAX columns alone, with a WHERE condition: each column's index is
// read from its end with the condition tested on each record, as a scan
// expression would test it, so that a condition many records meet is
// answered after a few reads instead of from its filter. False when a
// column's walk ran over its budget: the row is left to the filter. A run
// that writes a plan builds the filter, whose costs the plan shows; under a
// row cap, a condition that becomes no filter leaves the row to the capped
// candidate rows.
bool ProbesExtremes(const TDataQuery& Query) {
  return Query.FSimpleFunctionResult && Query.FWhereExpressionTokens != nullptr &&
         !Query.QueryStatement().FGeneratePlan && !CapsCandidateRows(Query) &&
         std::none_of(Query.FResultFields.begin(), Query.FResultFields.end(),
                      [](const auto& Field) { return Field->FCountAll; });
}

// Conditions: those of the WHERE condition that the master's filters do not
// answer.
bool ProbeExtremes(TDataQuery& Query, std::span<TExpToken* const> Conditions, uint8_t* Record) {
  ResultOf(Query).InitRecord(Record);
  const int32_t Budget = ExtremeProbeBudget(Query);
  const TRecordConditions Tests(Query, Conditions);
  for (const auto& Field : Query.FResultFields)
    if (WalkToExtreme(Query, *Field, Record, Tests, Budget) == TExtremeWalk::OverBudget)
      return false;
  return true;
}

// Whether two records of Result hold the same values: each field's flag
// byte and image alike (a NULL field's image may differ, which only costs
// a rewrite).
bool SameFieldImages(const TDataCursor& Result, const uint8_t* Kept, const uint8_t* Record) {
  for (uint16_t Pos = 1; Pos <= Result.PhysicalFieldCount(); ++Pos) {
    const TFieldDefinition& Field = Result.GetPhysicalFieldDefinitionByPos(Pos);
    if (std::memcmp(Kept + Field.Offset, Record + Field.Offset, Field.DataSize + 1u) != 0)
      return false;
  }
  return true;
}

// The one row of aggregates, finished and written: over the row the table
// kept from the last execution (RefillsSingleRow), else appended. A kept row
// that holds the same values stays as it is: a search's value range often
// keeps its extreme when one criterion changes.
void WriteSingleRow(TDataQuery& Query, uint8_t* Accumulator) {
  FinalizeAggregates(Query, Accumulator);
  EvaluateAggregateExpressions(Query, Accumulator);
  TDataCursor& Result = ResultOf(Query);
  if (Result.TotalRecordCount() == 0) return AppendResultRow(Result, Accumulator, false);
  std::vector<uint8_t> Kept(Result.RecordSize());
  Result.SetToBegin();
  Result.GetNextRecord(Kept.data());
  if (SameFieldImages(Result, Kept.data(), Accumulator)) return;
  Result.GetCurrentRecord(Kept.data(), /*LockIt=*/true);
  RewriteResultRow(Result, Accumulator);
}

bool GenerateSingleRowResult(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  std::vector<uint8_t> Accumulator(Result.RecordSize());
  if (AnsweredBySimpleFunctions(Query)) {
    GenerateSimpleFunctionRow(Query, Accumulator.data());
  } else {
    // The candidate rows come in physical order.
    if (Query.FSimpleFunctionResult) MasterOf(Query).SetIndexPos(kPhysicalOrderSlot);
    std::vector<uint8_t> Row(Result.RecordSize());
    TResultRowBuilder Rows(Query);
    int64_t Count = 0;
    Result.InitRecord(Accumulator.data());
    const bool Finished = TCandidateRows(Query).ForEach([&] {
      if (RowLimitReached(Query, Count)) return false;
      Rows.Build(Count == 0 ? Accumulator.data() : Row.data());
      if (Count > 0) {
        AccumulateAggregates(Query, Row.data(), Accumulator.data());
        DiscardRowBlobs(Result, Row.data());
      }
      ++Count;
      return true;
    });
    if (!Finished) return false;
    // Without rows every column is NULL but the counts, which are 0.
    if (Count == 0)
      for (const auto& Field : Query.FResultFields)
        if (Field->FCalculationType == rcCount) {
          const int32_t Zero = 0;
          Result.PutPhysicalField(Field->FResultNum, Accumulator.data(), &Zero, false);
        }
  }
  WriteSingleRow(Query, Accumulator.data());
  return true;
}

// After the rows are folded: running sums, then each group finished, then
// HAVING.
void FinishGroups(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  if (Query.FHasRunSums) AddRunningSums(Query);
  Result.SetIndexPos(kGroupOrDistinctSlot);
  std::vector<uint8_t> Record(Result.RecordSize());
  if (Query.FHasAvgs || Query.FHasStdDevs || Query.FHasAggregateCalcs) {
    Result.SetToBegin();
    while (Result.GetNextRecord(nullptr) == KOLVEX_NONE) {
      Result.GetCurrentRecord(Record.data(), true);
      FinalizeAggregates(Query, Record.data());
      EvaluateAggregateExpressions(Query, Record.data());
      RewriteResultRow(Result, Record.data());
    }
  }
  if (Query.FHavingExpressionTokens) {
    // A deleted row's successor becomes the current row.
    Result.SetToBegin();
    uint16_t Read = Result.GetNextRecord(Record.data());
    while (Read == KOLVEX_NONE) {
      if (PassesHaving(Query, Record.data())) {
        Read = Result.GetNextRecord(Record.data());
      } else {
        Result.DeleteRecord(Record.data(), true);
        Read = Result.GetCurrentRecord(Record.data(), false);
      }
    }
  }
}

bool GenerateGroupedResult(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  std::vector<uint8_t> Row(Result.RecordSize());
  TResultRowBuilder Rows(Query);
  TGroupFolder Groups(Query);
  int64_t Count = 0;
  const bool Finished = TCandidateRows(Query).ForEach([&] {
    Rows.Build(Row.data());
    if (RowLimitReached(Query, Count)) return false;
    Groups.Fold(Row.data());
    ++Count;
    return true;
  });
  // Rows folded before an abort stay in the result, as written rows do.
  Groups.Flush();
  if (!Finished) return false;
  FinishGroups(Query);
  Result.SetIndexPos(0);
  TrimToTop(Query);
  return true;
}

bool GenerateDistinctResult(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  const bool KeepIDs = KeepsSourceRecordIDs(Query) && Query.FOrderByFields.empty();
  const bool Top = Query.FTopRows >= 0 && Query.FMergeQueries.empty() && !OrderedAsRead(Query);
  SwitchMasterToOrderIndex(Query);
  std::vector<uint8_t> Row(Result.RecordSize());
  std::vector<uint8_t> Found(Result.RecordSize());
  TResultRowBuilder Rows(Query);
  int64_t Count = 0;
  const bool Finished = TCandidateRows(Query).ForEach([&] {
    Rows.Build(Row.data());
    if (RowLimitReached(Query, Count)) return false;
    ++Count;
    TDataCursor::PutRecordHash(Row.data(), Result.CalcRecordHash(Row.data()));
    if (Result.ExactFind(Row.data(), Found.data())) {
      DiscardRowBlobs(Result, Row.data());
      return true;
    }
    if (KeepIDs)
      TDataCursor::PutRecordID(
          Row.data(), TDataCursor::GetRecordID(Query.MasterSourceTable()->CurRecordBuffer()));
    if (Top)
      InsertTopRow(Query, Row.data());
    else
      AppendResultRow(Result, Row.data(), KeepIDs);
    return true;
  });
  if (!Finished) return false;
  Result.SetIndexPos(0);
  TrimToTop(Query);
  return true;
}

void GenerateIdentityResult(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  std::vector<uint8_t> Record(Result.RecordSize());
  Result.InitRecord(Record.data());
  const int32_t Identity =
      Query.QueryStatement().DataDirectory()->DataSession().SessionLastAutoInc();
  Result.PutPhysicalField(1, Record.data(), &Identity, false);
  AppendResultRow(Result, Record.data(), false);
}

// Whether this execution rewrites the one row that the last left in the
// result table instead of emptying the table first. Emptying cuts the
// table's files and drops its cache, which costs a statement run again and
// again (a search's count or value range) many times its row. Only a
// single-row result of its own (no set operation adds rows) in a temporary
// table (an INTO table, which lasts and others read, is emptied as ever)
// that holds exactly that row and no BLOB (a rewritten BLOB would keep its
// old blocks); the row it writes is the row an emptied table would receive.
bool RefillsSingleRow(const TDataQuery& Query) {
  TDataCursor& Result = *Query.FResultTable;
  return Query.FSingleRowResult && !Query.FIdentityOnly && Query.FMergeQueries.empty() &&
         Query.FResultTableName.empty() && Result.TotalRecordCount() == 1 &&
         Result.BlobFieldCount() == 0;
}

// The rows of a canned result, written to its table.
bool GenerateCannedRows(TDataQuery& Query) {
  TDataCursor& Result = ResultOf(Query);
  if (Query.FIdentityOnly) {
    GenerateIdentityResult(Query);
    return true;
  }
  if (Query.FDistinctResult || (Query.FGroupedResult && !Query.FSingleRowResult))
    Result.SetIndexPos(kGroupOrDistinctSlot);
  else
    Result.SetIndexPos(FeedsParent(Query) ? kPhysicalOrderSlot : 0);
  const bool Probes = ProbesExtremes(Query);
  std::vector<uint8_t> Row(Result.RecordSize());
  // Once an execution found the conditions fit to keep, one that holds no
  // kept filter judges each record by the whole WHERE condition, and the
  // conditions' filter trees are built only when the probe gives way to the
  // filters.
  const bool ProbesWithoutFilters =
      Probes && !Query.FKeptWhereFilters.empty() && !HoldsKeptWhereFilter(Query);
  TExpToken* const Where[] = {Query.FWhereExpressionTokens.get()};
  if (ProbesWithoutFilters && ProbeExtremes(Query, Where, Row.data())) {
    WriteSingleRow(Query, Row.data());
    return true;
  }
  std::optional<TWhereFilterChain> KeptFilters;
  if (KeepsWhereFilters(Query)) KeptFilters.emplace(Query);
  if (!KeptFilters || !KeptFilters->Usable()) DropKeptWhereFilters(Query);
  if (Probes && !ProbesWithoutFilters) {
    // The kept filters that stay pass no record the WHERE condition fails,
    // and a record they pass is judged by the other conditions alone.
    std::vector<TExpToken*> Conditions(std::begin(Where), std::end(Where));
    if (KeptFilters && KeptFilters->Usable()) {
      KeptFilters->DropStaleFilters();
      Conditions = KeptFilters->ConditionsWithoutFilter();
    }
    if (ProbeExtremes(Query, Conditions, Row.data())) {
      WriteSingleRow(Query, Row.data());
      return true;
    }
  }
  if (Query.FSimpleFunctionResult) SelectSimpleFunctionOrder(Query);
  if (!KeptFilters || !KeptFilters->Usable() || !KeptFilters->SetFilters())
    ApplyWhereConditions(Query, 1);
  if (Query.FJoinedResult && !Query.FOrderByExistingIndex) OptimizeJoinOrder(Query);
  if (Query.FJoinedResult) PlaceEarlyScanConditions(Query);
  ApplyWhereConditions(Query, 0);
  WriteScanAndJoinPlan(Query);
  if (Query.FSingleRowResult) return GenerateSingleRowResult(Query);
  if (Query.FGroupedResult) return GenerateGroupedResult(Query);
  if (Query.FDistinctResult) return GenerateDistinctResult(Query);
  return GenerateResult(Query);
}

// Empties a result table that holds anything: a table no row was written to
// since it was made or last emptied is left as it is, since emptying cuts
// its files, which costs the first run of a statement more than its rows.
void EmptyResultTable(TDataCursor& Result) {
  if (Result.PhysicalRecordsUsed() != 0) Result.EmptyTable();
}

// ChildrenFinished false: a block that feeds this one was aborted, and the
// result stays empty. A refilled table is emptied after all when the row is
// not written (an abort), as if it had been emptied first.
bool GenerateCannedResult(TDataQuery& Query, bool ChildrenFinished) {
  TDataCursor& Result = ResultOf(Query);
  if (Result.HasFilters()) Result.DropFilter(0);
  if (!ChildrenFinished || !RefillsSingleRow(Query)) {
    EmptyResultTable(Result);
    return ChildrenFinished && GenerateCannedRows(Query);
  }
  const bool Finished = GenerateCannedRows(Query);
  if (!Finished) EmptyResultTable(Result);
  return Finished;
}

// The rows of a canned result with its set operands merged in and trimmed.
// A temporary result table that an error stops is emptied: it takes its
// rows without undo (TDataCursor::AppendResultRecord), so the row under way may be half
// written, and no row of a failed statement is read. The error is the one
// that leaves, whatever the emptying meets.
bool GenerateMergedResult(TDataQuery& Query, bool ChildrenFinished) {
  try {
    const bool Finished = GenerateCannedResult(Query, ChildrenFinished);
    if (Finished && !Query.FMergeQueries.empty()) {
      MergeResults(Query);
      TrimMergedRows(Query);
    }
    return Finished;
  } catch (...) {
    if (Query.FResultTableName.empty()) {
      try {
        EmptyResultTable(ResultOf(Query));
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace

bool ExecuteSelect(TDataQuery& Query, TDataCursor*& ResultSet) {
  ResultSet = nullptr;
  // The blocks that feed this one run first, each with its plan sections.
  const bool ChildrenFinished = ExecuteSubQueries(Query) && ExecuteMergeOperands(Query);
  ResetForExecution(Query);
  VerifyConditionsWithParameters(Query);
  WriteTablesInvolved(Query);
  WriteResultSetGeneration(Query);
  bool Finished = true;
  TDataCursor& Result = *Query.FResultTable;
  if (Query.FLiveResult) {
    ApplyWhereConditions(Query, 0);
  } else {
    Finished = GenerateMergedResult(Query, ChildrenFinished);
    // The result is read from its beginning (below): the record the appends
    // left it on is not found again as it is brought in step.
    Result.DropPendingReposition();
    Result.Refresh();
    Result.SetIndexPos(FeedsParent(Query) ? kPhysicalOrderSlot : 0);
  }
  Result.SetToBegin();
  Query.FRowsAffected = Result.RecordCount();
  Query.FIsOpen = true;
  ResultSet = &Result;
  return Finished;
}

void SaveResultToTable(TDataQuery& Query, const std::string& NewDataDirectoryName,
                       const std::string& NewTableName) {
  if (Query.QueryType() != kQuerySelect || !Query.FIsOpen || Query.FResultTable == nullptr)
    Query.QueryStatement().ExecuteError("No query result to save");
  TDataCursor& Result = *Query.FResultTable;
  Result.SetProgressCallback(&Query.QueryStatement(), [](void* Statement, uint16_t Percent) {
    static_cast<const TStatementContext*>(Statement)->DoProgress(Percent);
    return true;
  });
  struct TCallbackGone {
    TDataCursor& Cursor;
    ~TCallbackGone() { Cursor.SetProgressCallback(nullptr, nullptr); }
  } Restore{Result};
  // The result table lives in the private directory: no database named is
  // the statement's own.
  std::string Target = NewDataDirectoryName;
  if (Target.empty()) {
    const TDataDirectory& Own = *Query.QueryStatement().DataDirectory();
    Target = Own.InMemory() ? "Memory" : Own.Directory();
  }
  Result.CopyTable(Target, NewTableName, true, false, true);
}

}  // namespace kolvex
