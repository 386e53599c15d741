#include "engine/sql/prepare/select_preparation.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/join_analysis.h"
#include "engine/sql/prepare/result_fields.h"
#include "engine/sql/prepare/result_table.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// ---- ORDER BY, GROUP BY and DISTINCT ----

// ORDER BY and GROUP BY items name existing result columns that hold no
// BLOB; each item's FFieldNum becomes its column's number.
template <typename TItem>
void CheckItemColumns(TDataQuery& Query, std::vector<std::unique_ptr<TItem>>& Items,
                      std::string_view Clause) {
  TExpressionVerifier& Verifier = Query.Verifier();
  const std::string ClauseText(Clause);
  if (Items.size() > kMaxResultColumns)
    Verifier.GeneralError(Items[kMaxResultColumns]->FExpressionTokens.get(),
                          "Maximum number of " + ClauseText + " columns (" +
                              std::to_string(kMaxResultColumns) + ") exceeded");
  for (const auto& Item : Items) {
    TExpToken* Tree = Item->FExpressionTokens.get();
    const TResultField* Column = nullptr;
    if (Item->FFieldName.empty()) {
      if (Item->FFieldNum < 1 || Item->FFieldNum > Query.FResultFields.size())
        Verifier.ExpectedExpressionError(Tree, "column number");
      Column = Query.FResultFields[Item->FFieldNum - 1].get();
      if (Column->FResultDataType == kDataTypeBlob)
        Verifier.GeneralError(Tree, "Invalid " + ClauseText + " BLOB column number");
    } else {
      uint16_t ResultNum = 0;
      Column = FindResultField(Query, false, Item->FFieldName, ResultNum, Item->FAliasName);
      if (Column == nullptr) Verifier.ExpectedExpressionError(Tree, "column name");
      Item->FFieldNum = ResultNum;
      if (Column->FResultDataType == kDataTypeBlob)
        Verifier.GeneralError(Tree, "Invalid " + ClauseText + " BLOB column name");
    }
  }
}

// Without ORDER BY the result's primary key is the GROUP BY key with the
// RecordID after it, so it takes one GROUP BY item less than a key holds.
void CheckGroupByKeySize(TDataQuery& Query) {
  const std::size_t Limit =
      static_cast<std::size_t>(Query.FOrderByFields.empty() ? kMaxKeyFields - 1 : kMaxKeyFields);
  if (Query.FGroupByFields.size() > Limit)
    Query.Verifier().GeneralError(
        Query.FGroupByFields[Limit]->FExpressionTokens.get(),
        "Maximum number of GROUP BY columns (" + std::to_string(Limit) + ") exceeded");
}

void CheckDistinctColumns(TDataQuery& Query) {
  TExpressionVerifier& Verifier = Query.Verifier();
  if (Query.FResultFields.size() > kMaxResultColumns)
    Verifier.GeneralError(
        Query.FResultFields[kMaxResultColumns]->FExpressionTokens.get(),
        "Maximum number of DISTINCT columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
  for (const auto& Field : Query.FResultFields)
    if (Field->FResultDataType == kDataTypeBlob)
      Verifier.GeneralError(Field->FExpressionTokens.get(), "Invalid DISTINCT BLOB column");
}

// Whether the ORDER BY items are the leading key fields of an index of the
// master table (all of them for a sub-select's own ordering), with the same
// directions.
void FindOrderByIndex(TDataQuery& Query) {
  Query.FOrderByContainsExpressions = false;
  Query.FOrderByExistingIndex = false;
  Query.FOrderByIndexPos = 0;
  if (Query.FOrderByFields.empty()) return;
  TIndexDefinition Wanted;
  Wanted.KeyCaseInsensitive = Query.FOrderByCaseInsensitive;
  for (const auto& Item : Query.FOrderByFields) {
    // CheckItemColumns gave every item the number of a result column.
    KOLVEX_DEBUG_CHECK(Item->FFieldNum >= 1 && Item->FFieldNum <= Query.FResultFields.size());
    const TResultField& Column = *Query.FResultFields[Item->FFieldNum - 1];
    if (Column.FIsExpression) {
      Query.FOrderByContainsExpressions = true;
      return;
    }
    if (Wanted.KeyFieldCount == kMaxKeyFields) return;
    Wanted.KeyDescendingFields[Wanted.KeyFieldCount] = Item->FDescending;
    Wanted.KeyFields[Wanted.KeyFieldCount++] = Column.FFieldNum;
  }
  if (!Query.FMergeQueries.empty()) return;
  const TDataCursor& Master = *Query.MasterSourceTable()->DataCursor();
  for (uint8_t Slot = 0; Slot <= Master.IndexCount(); ++Slot) {
    if (!Master.CompareIndexDefinitions(Wanted, Master.GetIndexDefinition(Slot),
                                        !Query.FAutoOrderedResult, true))
      continue;
    Query.FOrderByExistingIndex = true;
    Query.FOrderByIndexPos = Slot;
    return;
  }
}

// ---- Shape of the result ----

bool IsSingleRowResult(const TDataQuery& Query) {
  return Query.FContainsCalcFields && !Query.FContainsNonCalcFields;
}

// COUNT(*), or MIN or MAX of a column that leads an index (whose slot the
// column keeps).
bool IsSimpleFunctionColumn(const TDataQuery& Query, TResultField& Column) {
  if (Column.FCountAll) return true;
  if ((Column.FCalculationType != rcMin && Column.FCalculationType != rcMax) ||
      Column.FIsExpression)
    return false;
  TDataCursor::TKeyFields Fields{};
  Fields[0] = Column.FFieldNum;
  return Query.MasterSourceTable()->DataCursor()->IndexAvailableForFields(
      1, Fields, false, false, Column.FSimpleFunctionIndexPos);
}

// Columns that are all simple functions over one table: answered without
// reading the records.
bool IsSimpleFunctionResult(TDataQuery& Query) {
  if (!Query.FSubQueries.empty() || Query.FSourceTables.size() != 1) return false;
  return std::all_of(Query.FResultFields.begin(), Query.FResultFields.end(),
                     [&](const auto& Column) { return IsSimpleFunctionColumn(Query, *Column); });
}

// The statement's INSERT, UPDATE or DELETE changes a table Query reads: a
// live result would see its rows change while the statement runs.
bool ReadsChangedTable(const TDataQuery& Query) {
  const TDataQuery* Root = &Query;
  while (Root->ParentQuery() != nullptr) Root = Root->ParentQuery();
  const uint8_t Kind = Root->QueryType();
  return (Kind == kQueryInsert || Kind == kQueryUpdate || Kind == kQueryDelete) &&
         Root->MasterSourceTable() != nullptr &&
         SourceTableInQuery(Query, *Root->MasterSourceTable());
}

bool CanBeLiveResult(const TDataQuery& Query) {
  const bool OrderOfAnIndex = Query.FOrderByFields.empty() ||
                              (Query.FOrderByExistingIndex && !Query.FOrderByContainsExpressions);
  if (!Query.FWantLiveResult || !Query.FResultTableName.empty() || Query.FDistinctResult ||
      Query.FJoinedResult || Query.FGroupedResult || Query.FHavingResult || !OrderOfAnIndex ||
      Query.FHasBlobExpressions || Query.FTopRows >= 0 || !Query.FMergeQueries.empty() ||
      !Query.FSubQueries.empty())
    return false;
  // A live result shows the master's fields through a field map, which
  // computes nothing: expression columns are computed into a result table.
  if (Query.FHasExpressions) return false;
  switch (Query.FSubSelectType) {
    case stSubSelect:
      return !ReadsChangedTable(Query);
    case stInsertSelect:
      // Reading the table it inserts into would show its own new rows.
      return !SourceTableInQuery(Query, *Query.ParentQuery()->MasterSourceTable());
    default:
      return true;
  }
}

// ---- HAVING ----

// Every aggregate call of the HAVING condition becomes a column node on the
// select-list column that computes the same aggregate.
void ResolveHavingAggregates(TDataQuery& Query, TExpToken* Token) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etFUNC && IsAggregateOperator(Token->FTokenOperator)) {
    const TResultField* Column = FindResultFieldByExpression(Query, Token);
    if (Column == nullptr)
      Query.Verifier().GeneralError(Token,
                                     "Expression in HAVING clause not found in source columns");
    MakeResultColumnNode(*Token, *Column);
    return;
  }
  ResolveHavingAggregates(Query, Token->FLeftExpToken);
  ResolveHavingAggregates(Query, Token->FRightExpToken);
  for (TExpToken* Argument : Token->FArgumentExpTokens) ResolveHavingAggregates(Query, Argument);
}

// ---- The two kinds of result ----

void PrepareLiveResult(TDataQuery& Query) {
  Query.FInPlaceResult = true;
  Query.FLiveResult = true;
  if (Query.FWhereExpressionTokens)
    VerifyCondition(Query, Query.FWhereExpressionTokens.get(), ResolveConditionField);
  TDataCursor& Master = *Query.MasterSourceTable()->DataCursor();
  if (!FeedsParent(Query)) {
    Master.SetResultSet(true);
    // A source table's cursor that answers as a result set is one more use
    // of its table by a client.
    if (Master.SourceTable()) Master.DataTable()->IncClientUseCount();
  }
  OpenExtraTables(Query);
  SetLiveFieldMapping(Query);
  Query.FResultTable = &Master;
  Master.SetIndexPos(FeedsParent(Query) ? kPhysicalOrderSlot : Query.FOrderByIndexPos);
}

void PrepareCannedResult(TDataQuery& Query) {
  Query.FInPlaceResult = false;
  Query.FLiveResult = false;
  InitializeRecordBuffers(Query);
  const bool SeveralTables = Query.FSourceTables.size() > 1;
  if (SeveralTables) BuildJoins(Query);
  if (Query.FTopRows < 0)
    Query.FOrderByExistingIndex = false;
  else
    FindOrderByIndex(Query);
  if (Query.FWhereExpressionTokens)
    VerifyCondition(Query, Query.FWhereExpressionTokens.get(), ResolveConditionField);
  if (SeveralTables) PlaceJoinConditions(Query);
  if (Query.FHavingExpressionTokens) {
    TExpToken* Having = Query.FHavingExpressionTokens.get();
    TExpressionVerifier& Verifier = Query.Verifier();
    Verifier.SetFieldCallback(&Query, ResolveHavingAggregateField);
    Verifier.VerifyExpression(Having, true, true);
    ResolveHavingAggregates(Query, Having);
    VerifyCondition(Query, Having, ResolveResultColumnField);
  }
  if (Query.FGroupedResult && !Query.FSingleRowResult) {
    CheckItemColumns(Query, Query.FGroupByFields, "GROUP BY");
    CheckGroupByKeySize(Query);
  } else if (Query.FDistinctResult) {
    CheckDistinctColumns(Query);
  }
  OpenResultDirectory(Query);
  CreateResultTable(Query);
  OpenExtraTables(Query);
}

}  // namespace

bool FeedsParent(const TDataQuery& Query) {
  return Query.FSubSelectType == stSubSelect || Query.FMergeType != mtNone;
}

void OpenSourceTables(TDataQuery& Query) {
  uint16_t Order = 0;
  for (const auto& Table : Query.FSourceTables) {
    Table->FJoinOrder = ++Order;
    Table->Open(Query.FWantLiveResult);
  }
  if (!Query.FLocaleIDSet && Query.MasterSourceTable() != nullptr)
    Query.FLocaleID = Query.MasterSourceTable()->DataCursor()->LocaleID();
}

void VerifyCondition(TDataQuery& Query, TExpToken* Condition, pVerifyFieldCallback* Resolve) {
  TExpressionVerifier& Verifier = Query.Verifier();
  Verifier.SetFieldCallback(&Query, Resolve);
  Verifier.VerifyExpression(Condition, true, true);
  Verifier.CheckBooleanTypes(Condition, true);
}

void OpenExtraTables(TDataQuery& Query) {
  for (const auto& Table : Query.FExtraTables)
    if (!Table->IsOpen()) Table->Open(false);
}

void InitializeRecordBuffers(TDataQuery& Query) {
  for (const auto& Table : Query.FSourceTables) Table->InitializeCurRecordBuffer();
}

void PrepareSelect(TDataQuery& Query) {
  if (Query.FIdentityOnly) {
    OpenResultDirectory(Query);
    CreateResultTable(Query);
    return;
  }
  if (Query.FGroupedResult) Query.FDistinctResult = false;
  OpenSourceTables(Query);
  BuildResultFields(Query);
  if (!Query.FGroupedResult) {
    if (Query.FHavingExpressionTokens)
      Query.Verifier().GeneralError(
          Query.FHavingExpressionTokens.get(),
          "A GROUP BY clause must exist in order to use the HAVING clause");
    Query.FSingleRowResult = IsSingleRowResult(Query);
    // One row of aggregates is a result of one group, and distinct by itself.
    if (Query.FSingleRowResult) {
      Query.FGroupedResult = true;
      Query.FDistinctResult = false;
    }
    Query.FSimpleFunctionResult = IsSimpleFunctionResult(Query);
  }
  if (!Query.FOrderByFields.empty()) CheckItemColumns(Query, Query.FOrderByFields, "ORDER BY");
  FindOrderByIndex(Query);
  if (CanBeLiveResult(Query))
    PrepareLiveResult(Query);
  else
    PrepareCannedResult(Query);
}

}  // namespace kolvex
