/*
 * Splits a WHERE condition at its ANDs and keeps one filter per part on the master cursor, so that
 * a later run builds only the filters whose conditions changed. The constructor makes a filter
 * tree for each part, DropStaleFilters matches these with the kept ones by position, and
 * SetFilters adds and activates what is missing. A part that cannot be fully optimized makes
 * SetFilters give up the whole set.
 */
#include "engine/sql/execute/kept_where_filters.h"

#include <algorithm>
#include <utility>

#include "engine/cursor/read/optimize_level.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

TDataCursor& MasterCursor(const TDataQuery& Query) {
  return *Query.MasterSourceTable()->DataCursor();
}

bool IsAnd(const TExpToken& Node) {
  return Node.FTokenType == etBINARY && Node.FTokenOperator == eoAND &&
         Node.FLeftExpToken != nullptr && Node.FRightExpToken != nullptr;
}

}  // namespace

bool KeepsWhereFilters(const TDataQuery& Query) {
  return Query.FSimpleFunctionResult && !Query.FLiveResult && !Query.FDistinctResult &&
         Query.FWhereExpressionTokens != nullptr && Query.FSourceTables.size() == 1 &&
         Query.FMaxNumOfRows < 0 && !Query.QueryStatement().FGeneratePlan;
}

void DropKeptWhereFilters(TDataQuery& Query) {
  if (Query.FKeptWhereFilters.empty()) return;
  Query.FKeptWhereFilters.clear();
  MasterCursor(Query).DropFilter(0);
}

bool HoldsKeptWhereFilter(const TDataQuery& Query) {
  return std::any_of(Query.FKeptWhereFilters.begin(), Query.FKeptWhereFilters.end(),
                     [](const auto& Each) { return Each.Handle != 0; });
}

TWhereFilterChain::TWhereFilterChain(TDataQuery& Query) : FQuery(Query) {
  FUsable = KeepsWhereFilters(Query);
  if (!FUsable) return;
  try {
    CollectConditions(Query.FWhereExpressionTokens.get());
  } catch (...) {
    // A condition whose constants cannot be folded: the WHERE condition is
    // placed as ever, and raises there if it is still needed.
    FUsable = false;
  }
  if (FTrees.size() > kMaxKeptWhereFilters) FUsable = false;
  if (!FUsable) {
    FConditions.clear();
    FTrees.clear();
  }
}

// A AND (B AND C) yields A, B, C in that order, while an OR stays whole as one condition.
// FConditions and FTrees grow together, so an index means the same condition in both and in
// FKeptWhereFilters.
void TWhereFilterChain::CollectConditions(TExpToken* Node) {
  if (!FUsable) return;
  if (IsAnd(*Node)) {
    CollectConditions(Node->FLeftExpToken);
    CollectConditions(Node->FRightExpToken);
    return;
  }
  TSourceTable& Table = *FQuery.MasterSourceTable();
  // Normalizing works on a copy, because FConditions points into the query's own tree.
  TExpTokenHolder Normalized(CopyExpTokenTree(Node));
  NormalizeFilterCompare(Normalized.get());
  TExpTokenHolder Tree =
      BuildFilterExpTokenTree(Normalized.get(), Table.DataCursor(), &GetFilterFieldValue,
                              /*NoPartialMatch=*/true, /*CaseInsensitive=*/false, FQuery.FLocaleID);
  if (Tree == nullptr) {
    FUsable = false;
    return;
  }
  DetachTableColumns(Tree.get(), Table);
  FConditions.push_back(Node);
  FTrees.push_back(std::move(Tree));
}

// Runs once per chain: SetFilters moves trees out of FTrees, so a second comparison would meet
// empty holders.
void TWhereFilterChain::DropStaleFilters() {
  if (FStaleDropped) return;
  FStaleDropped = true;
  std::vector<TDataQuery::TKeptWhereFilter>& Kept = FQuery.FKeptWhereFilters;
  TDataCursor& Master = MasterCursor(FQuery);
  try {
    // Kept bitmaps of another state of the table are judged anew first
    // (a run whose MIN and MAX were answered by their probe keeps none).
    if (HoldsKeptWhereFilter(FQuery)) Master.Refresh();
    if (Kept.size() != FTrees.size()) {
      DropKeptWhereFilters(FQuery);
      Kept.resize(FTrees.size());
    }
    for (std::size_t i = 0; i < Kept.size(); ++i) {
      // Slots are compared by position: with A, B, C kept and A, X, C wanted, only the middle
      // filter is dropped.
      if (Kept[i].Handle == 0 || CompareExpTokenTrees(Kept[i].Tree.get(), FTrees[i].get()))
        continue;
      const int32_t Handle = Kept[i].Handle;
      // Emptying the slot clears its handle, hence the copy taken before.
      Kept[i] = {};
      Master.DropFilter(Handle);
    }
  } catch (...) {
    DropKeptWhereFilters(FQuery);
    throw;
  }
}

// Once the kept list has been cleared it is shorter than FConditions, and each condition counts as
// having no filter.
std::vector<TExpToken*> TWhereFilterChain::ConditionsWithoutFilter() const {
  std::vector<TExpToken*> Conditions;
  const std::vector<TDataQuery::TKeptWhereFilter>& Kept = FQuery.FKeptWhereFilters;
  for (std::size_t i = 0; i < FConditions.size(); ++i)
    if (i >= Kept.size() || Kept[i].Handle == 0) Conditions.push_back(FConditions[i]);
  return Conditions;
}

// On true, each condition has its active filter; on false or an exception, none is kept, not even
// those that matched from an earlier run.
bool TWhereFilterChain::SetFilters() {
  DropStaleFilters();
  std::vector<TDataQuery::TKeptWhereFilter>& Kept = FQuery.FKeptWhereFilters;
  TDataCursor& Master = MasterCursor(FQuery);
  try {
    // Every missing filter is added and rated before any builds its bitmap,
    // so that a condition left to a record scan costs no index walk.
    std::vector<std::size_t> Added;
    for (std::size_t i = 0; i < Kept.size(); ++i) {
      if (Kept[i].Handle != 0) continue;
      int32_t Handle = 0;
      // The filter gets its own copy, since the original moves into the kept slot for the next run
      // to compare with.
      AddFilter(Master, nullptr, nullptr, CopyExpTokenTree(FTrees[i].get()), /*FreeTokens=*/true,
                nullptr, /*UseExisting=*/false, /*CalculateCosts=*/true,
                /*CaseInsensitive=*/false, /*NoPartialMatch=*/true, Handle);
      Kept[i] = {std::move(FTrees[i]), Handle};
      Added.push_back(i);
      if (Master.FindFilter(Handle).OptimizeLevel() != olFull) {
        DropKeptWhereFilters(FQuery);
        return false;
      }
    }
    // Filters kept from an earlier run were activated then, so only the new ones are left to do.
    for (const std::size_t i : Added) Master.ActivateFilter(Kept[i].Handle);
  } catch (...) {
    DropKeptWhereFilters(FQuery);
    throw;
  }
  return true;
}

}  // namespace kolvex
