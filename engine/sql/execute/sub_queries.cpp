/*
 * Two phases meet in FSubSelectFilterHandle. ExecuteSubQueries drops the old filter and runs each
 * sub-query; later the hook in CandidateRowServices calls SubSelectRecordCount for an outer row,
 * which adds or resets the filter and counts. A zero handle means no filter is set, so the first
 * outer row after a run takes the adding path. The runs must come first, since counting needs
 * FResultTable.
 */
#include "engine/sql/execute/sub_queries.h"

#include <chrono>
#include <string>

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/execute/plan_sections.h"
#include "engine/sql/execute/select_execution.h"
#include "engine/sql/query/field_values.h"
#include "engine/sql/query/query_plan.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// Clears the handle before dropping, so that a drop that throws leaves no stale handle behind. A
// block that has no result table yet only has its handle cleared.
void DropSubSelectFilter(TDataQuery& SubQuery) {
  const int32_t Handle = SubQuery.FSubSelectFilterHandle;
  SubQuery.FSubSelectFilterHandle = 0;
  if (Handle != 0 && SubQuery.FResultTable != nullptr) SubQuery.FResultTable->DropFilter(Handle);
}

// The comparison belongs to the outer block's condition, so the parent's locale governs it; a
// block without a parent uses its own.
int32_t OuterLocaleID(const TDataQuery& SubQuery) {
  return SubQuery.ParentQuery() != nullptr ? SubQuery.ParentQuery()->FLocaleID : SubQuery.FLocaleID;
}

// "column = value" for the IN condition: the sub-query's column as the
// filter reads it from the result cursor, and the outer expression's value
// for the current outer row in the column's type, linked to the expression
// so that a reset computes it again.
TExpTokenHolder BuildSubSelectFilterTree(const TDataQuery& SubQuery, const TExpToken& Condition) {
  const TExpToken& Outer = *Condition.GetArgumentExpToken(0);
  const TExpToken& Column = *Condition.GetArgumentExpToken(1);
  const int32_t LocaleID = OuterLocaleID(SubQuery);
  TExpTokenHolder Compare(new TExpToken());
  // Copied from the condition, then stripped of its arguments and parent: the new node is the root
  // of a separate tree with only a left and a right side.
  Compare->Copy(Condition);
  Compare->FArgumentExpTokens.clear();
  Compare->FUpperExpToken = nullptr;
  Compare->FTokenType = etBINARY;
  Compare->FTokenOperator = eoEQ;
  Compare->FTokenLiteral = "=";
  TExpTokenHolder Left(CopyExpTokenTree(&Column));
  // A live sub-query's column is its master table's: the filter reads it
  // from that table's cursor.
  if (SubQuery.FLiveResult) DetachTableColumns(Left.get(), *SubQuery.MasterSourceTable());
  Left->FSourceObject = nullptr;
  TExpTokenHolder Right =
      FoldConstantExpToken(Column, Outer, nullptr, LocaleID, ReadSourceFieldValue, nullptr);
  // An outer expression without a column is not linked: in 5 IN (SELECT ...) the right side stays
  // 5. The link is a plain pointer into the condition's tree, which must stay in place as long as
  // the filter may be reset.
  if (ExpTokenContainsField(&Outer)) Right->FParamExpToken = const_cast<TExpToken*>(&Outer);
  Compare->FLeftExpToken = Left.release();
  Compare->FRightExpToken = Right.release();
  Compare->FLeftExpToken->FUpperExpToken = Compare.get();
  Compare->FRightExpToken->FUpperExpToken = Compare.get();
  return Compare;
}

void WriteSubQueryExecution(TStatementContext& Statement, const TExpToken& Condition,
                            const TFilter& Filter, int64_t Cost) {
  AddPlanLine(Statement, "Sub-Query Execution");
  AddPlanLine(Statement, "-------------------");
  AddPlanLine(Statement);
  AddPlanLine(Statement, "The expression:");
  AddPlanLine(Statement);
  std::string Text;
  ExpTokenToSQLText(&Condition, Text);
  AddPlanLine(Statement, Text);
  AddPlanLine(Statement);
  AddPlanLine(Statement, std::string(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
                             OptimizeLevelText(Filter.OptimizeLevel()) +
                             " and is estimated to cost " + std::to_string(Cost) +
                             " bytes per candidate row");
  AddPlanLine(Statement);
}

// Condition is read only while no handle is stored. Later calls reset the filter built from the
// first one, so a sub-query must be asked with the same condition until it runs again.
void BuildSubSelectFilter(TDataQuery& SubQuery, const TExpToken& Condition) {
  TDataCursor& Result = *SubQuery.FResultTable;
  if (SubQuery.FSubSelectFilterHandle != 0) {
    ResetFilter(Result, SubQuery.FSubSelectFilterHandle, nullptr, nullptr, ReadSourceFieldValue,
                OuterLocaleID(SubQuery));
    return;
  }
  int32_t Handle = 0;
  AddFilter(Result, nullptr, nullptr, BuildSubSelectFilterTree(SubQuery, Condition).release(), true,
            nullptr, false, true, false, true, Handle);
  // Stored before the plan is written and the filter activated: if either throws, the next
  // execution still finds the handle and can drop the filter.
  SubQuery.FSubSelectFilterHandle = Handle;
  TStatementContext& Statement = SubQuery.QueryStatement();
  if (Statement.FGeneratePlan) {
    const auto& Filter = static_cast<const TExpressionFilter&>(Result.FindFilter(Handle));
    WriteSubQueryExecution(Statement, Condition, Filter, Filter.FilterTokens()->FOptimizeCost);
  }
  Result.ActivateFilter(Handle);
}

}  // namespace

// The time and the footer are recorded for an aborted child too; an exception skips both.
bool ExecuteChildSelect(TDataQuery& Child) {
  const auto Start = std::chrono::steady_clock::now();
  Child.FRowsAffected = 0;
  WritePlanHeader(Child);
  TDataCursor* Result = nullptr;
  const bool Finished = ExecuteSelect(Child, Result);
  Child.FExecutionTime =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  WritePlanFooter(Child);
  return Finished;
}

bool ExecuteSubQueries(TDataQuery& Query) {
  for (const auto& SubQuery : Query.FSubQueries) {
    if (SubQuery->FSubSelectType != stSubSelect) continue;
    // A handle left over would send the first outer row down the reset path, to a filter made for
    // the previous result.
    DropSubSelectFilter(*SubQuery);
    if (!ExecuteChildSelect(*SubQuery)) return false;
  }
  return true;
}

int64_t SubSelectRecordCount(TDataQuery& SubQuery, TExpToken& Condition) {
  BuildSubSelectFilter(SubQuery, Condition);
  return SubQuery.FResultTable->RecordCount();
}

const TEvaluationServices& CandidateRowServices() {
  // Built once, on first use, and shared by all blocks: it holds no query of its own. The
  // sub-query arrives as an untyped pointer that must point to a TDataQuery, since the cast cannot
  // check it.
  static const TEvaluationServices Services = [] {
    TEvaluationServices Result = SourceTableServices();
    Result.SubSelectRecordCount = [](void* SubQuery, TExpToken& Condition) {
      return SubSelectRecordCount(*static_cast<TDataQuery*>(SubQuery), Condition);
    };
    return Result;
  }();
  return Services;
}

}  // namespace kolvex
