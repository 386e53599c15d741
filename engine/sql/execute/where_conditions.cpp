#include "engine/sql/execute/where_conditions.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "engine/core/table_file/value_images.h"
#include "engine/core/text/charset_1252.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/filter/filter_optimizer.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/execute/kept_where_filters.h"
#include "engine/sql/execute/sub_queries.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/join_analysis.h"
#include "engine/sql/prepare/select_preparation.h"
#include "engine/sql/query/field_values.h"
#include "engine/sql/query/query_plan.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

std::string SQLText(const TExpToken* Token) {
  std::string Text;
  ExpTokenToSQLText(Token, Text);
  return Text;
}

std::string TableText(const TSourceTable& Table) {
  return Table.TableName() + " table (" + Table.AliasName() + ")";
}

void AddTempScanExpression(TDataQuery& Query, const TExpToken* Condition) {
  TExpToken* Tokens = Query.FTempScanExpressionTokens.release();
  AppendAndExpToken(Tokens, CopyExpTokenTree(Condition));
  Query.FTempScanExpressionTokens.reset(Tokens);
  Query.FHasTempScanExpressions = true;
}

bool Holds(const TDataQuery& Query, TExpToken* Condition) {
  if (Condition == nullptr) return true;
  EvaluateExpToken(Condition, nullptr, const_cast<TDataQuery*>(&Query), Query.FLocaleID,
                   ReadSourceFieldValue, &CandidateRowServices());
  if (Condition->FIsNull) return false;
  uint16_t Value = 0;
  std::memcpy(&Value, Condition->Value(), sizeof Value);
  return Value != 0;
}

void PlanCondition(TDataQuery& Query, const TExpToken* Condition, const std::string& Outcome) {
  TStatementContext& Statement = Query.QueryStatement();
  AddPlanLine(Statement, "The expression:");
  AddPlanLine(Statement);
  AddPlanLine(Statement, SQLText(Condition));
  AddPlanLine(Statement);
  AddPlanLine(Statement, Outcome);
  AddPlanLine(Statement);
}

void PlanTempScan(TDataQuery& Query, const TExpToken* Condition, const TSourceTable& Table,
                  bool OuterJoinTarget, TOptimizeLevel Level) {
  if (OuterJoinTarget)
    PlanCondition(Query, Condition,
                  "will be applied to each candidate row in the result set as the result set is "
                  "generated due to the " +
                      TableText(Table) + " being the target of an OUTER join");
  else
    PlanCondition(Query, Condition,
                  std::string("is ") + OptimizeLevelText(Level) +
                      " and will be applied to each candidate row in the " + TableText(Table) +
                      " as the result set is generated");
}

bool IsParameter(const TDataQuery& Query, const TExpToken* Token) {
  const std::vector<TExpToken*>& Parameters = Query.QueryStatement().Parameters();
  return std::find(Parameters.begin(), Parameters.end(), Token) != Parameters.end();
}

// A condition whose filter tree is the same at every execution: columns,
// constants that are not `?` parameters, value lists and operators, on a
// table whose columns stay what they are while the statement holds it
// open. A function may answer each call otherwise (RAND, the clock), and a
// sub-select reads other tables.
bool BuildsTheSameFilter(const TDataQuery& Query, const TExpToken* Token) {
  if (Token == nullptr) return true;
  if (Token->FTokenType == etFUNC || Token->FTokenType == etNULL ||
      (Token->FTokenType == etFIELD && Token->FFieldName.empty()) || IsParameter(Query, Token))
    return false;
  if (!BuildsTheSameFilter(Query, Token->FLeftExpToken) ||
      !BuildsTheSameFilter(Query, Token->FRightExpToken))
    return false;
  return std::all_of(
      Token->FArgumentExpTokens.begin(), Token->FArgumentExpTokens.end(),
      [&Query](const TExpToken* Argument) { return BuildsTheSameFilter(Query, Argument); });
}

class TTableCondition {
 public:
  TTableCondition(TDataQuery& Query, int Pass, TExpToken* Condition, TSourceTable& Table)
      : FQuery(Query), FPass(Pass), FCondition(Condition), FTable(Table) {}

  void Apply() {
    // COUNT(*) without a scan counts the filters' records: every condition
    // filters them, or is left to the candidate rows, in the first pass.
    if (FQuery.FSimpleFunctionResult && !FQuery.FLiveResult && FPass != 1) return;
    if (const TDataQuery::TKeptTableFilter* Kept = KeptFilter()) {
      // The pass that set it sets it again; the other passes it by.
      if (FPass == Kept->Pass) SetKeptFilter(*Kept);
      return;
    }
    TDataCursor& Cursor = *FTable.DataCursor();
    std::optional<TOptimizeLevel> KnownLevel;
    if (FPass == 0 && FQuery.FWherePassOneRan) {
      // The first pass built and rated every condition it left.
      auto& Left = FQuery.FConditionsLeftByPassOne;
      const auto Found = std::find_if(
          Left.begin(), Left.end(), [&](const auto& Each) { return Each.Condition == FCondition; });
      if (Found == Left.end()) return;
      FTree = std::move(Found->Tree);
      KnownLevel = Found->Level;
    } else {
      FTree = FilterTree();
    }
    // A live result is its filters: every condition filters them (in the
    // one pass it runs).
    if (FQuery.FLiveResult) {
      if (FTree == nullptr)
        FQuery.QueryStatement().ExecuteError(
            "This WHERE condition on a live result cannot be run yet");
      AddAsFilter(true);
      return;
    }
    if (FQuery.FSimpleFunctionResult) {
      if (FTree == nullptr)
        ToTempScan(false, olNone);
      else
        AddAsFilter(true);
      return;
    }
    TOptimizeLevel Level = olNone;
    if (KnownLevel)
      Level = *KnownLevel;
    else if (FTree != nullptr)
      Level = GetExpressionOptimizeLevel(Cursor, FTree.get(), false);
    const bool Joined = FQuery.FJoinedResult;
    const bool OuterTarget = Joined && IsInJoinChainOfType(FQuery, jtLeftOuter, &FTable);
    if (Level != olNone) {
      if (FPass != 1) return;
      if (OuterTarget)
        ToTempScan(true, Level);
      else
        AddAsFilter(true);
      return;
    }
    if (FPass != 0) {
      FQuery.FConditionsLeftByPassOne.push_back({FCondition, std::move(FTree), Level});
      return;
    }
    if (!Joined || OuterTarget || FTree == nullptr) {
      ToTempScan(OuterTarget, Level);
      return;
    }
    // Worth a filter only while it costs no more than the filters set.
    if (!AddAsFilter(false)) ToTempScan(false, Level);
  }

 private:
  // The condition's filter tree on its table, built now or copied from the
  // one an earlier execution kept.
  TExpTokenHolder FilterTree() {
    std::vector<TDataQuery::TKeptFilterTree>& Kept = FQuery.FKeptFilterTrees;
    for (const auto& Each : Kept)
      if (Each.Condition == FCondition && Each.Table == &FTable)
        return TExpTokenHolder(Each.Tree ? CopyExpTokenTree(Each.Tree.get()) : nullptr);
    // Building only reads its source: the condition is copied only for a
    // comparison that normalising turns round.
    TExpTokenHolder Normalized;
    if (!IsFilterCompareNormal(FCondition)) {
      Normalized.reset(CopyExpTokenTree(FCondition));
      NormalizeFilterCompare(Normalized.get());
    }
    TExpTokenHolder Tree = BuildFilterExpTokenTree(Normalized ? Normalized.get() : FCondition,
                                                   FTable.DataCursor(), &GetFilterFieldValue, true,
                                                   false, FQuery.FLocaleID);
    if (Tree != nullptr) DetachTableColumns(Tree.get(), FTable);
    if (BuildsTheSameFilter(FQuery, FCondition))
      Kept.push_back(
          {FCondition, &FTable, TExpTokenHolder(Tree ? CopyExpTokenTree(Tree.get()) : nullptr)});
    return Tree;
  }

  void ToTempScan(bool OuterTarget, TOptimizeLevel Level) {
    AddTempScanExpression(FQuery, FCondition);
    if (FQuery.QueryStatement().FGeneratePlan)
      PlanTempScan(FQuery, FCondition, FTable, OuterTarget, Level);
  }

  // Adds the filter with its costs; Always keeps it, otherwise it is
  // dropped again (false) when it costs more than the filters already set.
  bool AddAsFilter(bool Always) {
    TDataCursor& Cursor = *FTable.DataCursor();
    int32_t Handle = 0;
    AddFilter(Cursor, nullptr, nullptr, FTree.release(), true, nullptr, false, true, false, true,
              Handle);
    const auto& Filter = static_cast<const TExpressionFilter&>(Cursor.FindFilter(Handle));
    const int64_t Cost = Filter.FilterTokens()->FOptimizeCost;
    if (!Always && FQuery.FWhereCostSet && Cost > FQuery.FTotalWhereCost) {
      Cursor.DropFilter(Handle);
      return false;
    }
    TakeFilter(Handle, Cost);
    Cursor.ActivateFilter(Handle);
    KeepFilter(Handle, Cost);
    return true;
  }

  // Counts the filter Handle, set on the table, among this execution's.
  void TakeFilter(int32_t Handle, int64_t Cost) {
    FQuery.FWhereCostSet = true;
    FQuery.FTotalWhereCost += Cost;
    FTable.FWhereFilterHandles.push_back(Handle);
    if (!FQuery.QueryStatement().FGeneratePlan) return;
    const auto& Filter =
        static_cast<const TExpressionFilter&>(FTable.DataCursor()->FindFilter(Handle));
    PlanCondition(FQuery, FCondition,
                  std::string(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
                      OptimizeLevelText(Filter.OptimizeLevel()) + ", covers " +
                      std::to_string(Filter.FilterTokens()->FOptimizeCount) +
                      " rows or index keys, costs " + std::to_string(Cost) +
                      " bytes, and will be applied to the " + TableText(FTable) +
                      " before any joins");
  }

  // The filter of a canned SELECT stays on the cursor for the next
  // executions when its condition builds the same tree at each and its
  // bitmap holds the judgements of a build at a known state of the table,
  // over the whole table: while the table stays in that state, the filter,
  // its rating and its cost are what a new build would give.
  void KeepFilter(int32_t Handle, int64_t Cost) {
    if (FQuery.QueryType() != kQuerySelect || FQuery.FLiveResult || FQuery.FSimpleFunctionResult ||
        !BuildsTheSameFilter(FQuery, FCondition))
      return;
    TDataCursor& Cursor = *FTable.DataCursor();
    if (Cursor.IsRemote()) return;
    const TFilter& Filter = Cursor.FindFilter(Handle);
    if (!Filter.BuiltAt() || Filter.BuiltWithinRange() || Filter.IsCallbackFilter()) return;
    FQuery.FKeptTableFilters.push_back(
        {FCondition, &FTable, FPass, Handle, Cost, *Filter.BuiltAt()});
  }

  // The filter an earlier execution kept for the condition on this table
  // (ResetForExecution kept only those whose table is in the state they
  // were built at); null when none is.
  const TDataQuery::TKeptTableFilter* KeptFilter() const {
    for (const auto& Each : FQuery.FKeptTableFilters)
      if (Each.Condition == FCondition && Each.Table == &FTable) return &Each;
    return nullptr;
  }

  // Sets Kept as its pass set it: the second pass weighs its cost against
  // this execution's filters, as for a new filter.
  void SetKeptFilter(const TDataQuery::TKeptTableFilter& Kept) {
    const int32_t Handle = Kept.Handle;
    if (FPass == 0 && FQuery.FWhereCostSet && Kept.Cost > FQuery.FTotalWhereCost) {
      FTable.DataCursor()->DropFilter(Handle);
      std::erase_if(FQuery.FKeptTableFilters, [Handle, this](const auto& Each) {
        return Each.Handle == Handle && Each.Table == &FTable;
      });
      ToTempScan(false, olNone);
      return;
    }
    TakeFilter(Handle, Kept.Cost);
  }

  TDataQuery& FQuery;
  int FPass;
  TExpToken* FCondition;
  TSourceTable& FTable;
  TExpTokenHolder FTree;
};

// Node's place, found once for the prepared tree.
const TDataQuery::TConditionPlace& ConditionPlace(TDataQuery& Query, const TExpToken* Node) {
  std::vector<TDataQuery::TConditionPlace>& Places = Query.FConditionPlaces;
  for (const auto& Place : Places)
    if (Place.Node == Node) return Place;
  TDataQuery::TConditionPlace Place;
  Place.Node = Node;
  std::vector<std::string> Names;
  Place.Spans = CollectConditionAliases(Query, Node, Names) || Names.size() > 1;
  Place.SubSelect = ContainsSubSelect(Node);
  if (!Names.empty()) {
    Place.FirstAlias = Names.front();
    for (const auto& Each : Query.FSourceTables)
      if (SameTextNoCase(Each->AliasName(), Place.FirstAlias)) Place.Table = Each.get();
  }
  Places.push_back(std::move(Place));
  return Places.back();
}

void ApplyCondition(TDataQuery& Query, int Pass, TExpToken* Node) {
  if (Node == nullptr) return;
  // A copy: placing the nodes below adds places.
  const TDataQuery::TConditionPlace Place = ConditionPlace(Query, Node);
  const bool Logical = Node->FTokenType == etUNARY || Node->FTokenType == etBINARY;
  // IN (SELECT ...) is answered per candidate row (sub_queries.h), with
  // whatever surrounds it short of an AND.
  if (Place.SubSelect && !(Node->FTokenType == etBINARY && Node->FTokenOperator == eoAND)) {
    if (Pass != 0) return;
    AddTempScanExpression(Query, Node);
    if (Query.QueryStatement().FGeneratePlan)
      PlanTempScan(Query, Node, *Query.MasterSourceTable(), false, olNone);
    return;
  }
  if (Logical && Place.Spans) {
    ApplyCondition(Query, Pass, Node->FLeftExpToken);
    if (Node->FTokenType == etBINARY) ApplyCondition(Query, Pass, Node->FRightExpToken);
    return;
  }
  if (!Logical && Node->FTokenType != etEXTBINARY) return;
  if (Place.Spans) Query.QueryStatement().ExecuteError("Internal error: table filter error");
  TSourceTable* Table = Query.MasterSourceTable();
  if (!Place.FirstAlias.empty()) {
    Table = Place.Table;
    if (Table == nullptr)
      Query.QueryStatement().ExecuteError("Internal error: table correlation name " +
                                          Place.FirstAlias +
                                          " referenced in WHERE clause is not defined in the FROM "
                                          "clause");
  }
  TTableCondition(Query, Pass, Node, *Table).Apply();
}

// ---- Join ordering ----

std::string DescribeJoins(const TDataQuery& Query) {
  const TSourceTable& Driver = *Query.MasterSourceTable();
  std::string Text = "The driver table is the " + TableText(Driver);
  for (const auto& Source : Query.FSourceTables)
    for (const auto& Join : Source->FJoins) {
      const TSourceTable& Target = *Join->FTargetTable;
      Text += "\r\n\r\nThe " + Source->TableName() + " table (" + Source->AliasName() +
              ") is joined to the " + TableText(Target);
      const TExpToken* Scan = Target.JoinScanTokens();
      if (Join->FJoinTokens == nullptr && Scan == nullptr) {
        Text += " with a CARTESIAN JOIN";
        continue;
      }
      Text += std::string(" with the ") + JoinTypeText(Join->FJoinType) + " expression:\r\n\r\n";
      if (Join->FJoinTokens != nullptr) {
        Text += SQLText(Join->FJoinTokens.get());
        if (Scan != nullptr) Text += " AND " + SQLText(Scan);
      } else {
        Text += SQLText(Scan);
      }
    }
  return Text;
}

// The joins as they stand, in a plan that is written: a run without one
// spares their text.
void AddJoinsPlanLine(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  if (Statement.FGeneratePlan) AddPlanLine(Statement, DescribeJoins(Query));
}

bool InLeftOuterChainSource(const TDataQuery& Query, const TSourceTable* Table) {
  const TSourceTable* Source = FindJoinSourceOfType(Query, jtInner, Table);
  return Source != nullptr && IsInJoinChainOfType(Query, jtLeftOuter, Source);
}

// The table a chain of inner joins starts from: the first one reached
// backwards through inner joins that no inner join targets.
const TSourceTable* InnerJoinRoot(const TDataQuery& Query, const TSourceTable* Table) {
  for (std::size_t Steps = 0; Steps < Query.FSourceTables.size(); ++Steps) {
    const TSourceTable* Source = FindJoinSourceOfType(Query, jtInner, Table);
    if (Source == nullptr) break;
    Table = Source;
  }
  return Table;
}

// The smallest table that could drive instead of the current driver;
// nullptr when none is smaller. Turning a chain of inner joins round makes
// its last table the driver only when the chain starts at the driver: a
// chain reached through a cartesian join would stay reached at its old
// head, and the table turned to would never be read. UPDATE and DELETE
// keep the table they change as the driver, so no table can take its
// place.
TSourceTable* SmallestCandidate(TDataQuery& Query) {
  if (Query.QueryType() != kQuerySelect) return nullptr;
  for (const auto& Table : Query.FSourceTables)
    if (Table->JoinScanTokens() != nullptr) return nullptr;
  TSourceTable* Best = nullptr;
  int32_t BestCount = 0;
  for (const auto& Table : Query.FSourceTables) {
    TSourceTable* Each = Table.get();
    if (!IsInnerJoinTarget(Query, Each) || InLeftOuterChainSource(Query, Each)) continue;
    if (InnerJoinRoot(Query, Each) != Query.MasterSourceTable()) continue;
    if (std::find(Query.FLastSmallestTable.begin(), Query.FLastSmallestTable.end(), Each) !=
        Query.FLastSmallestTable.end())
      continue;
    const int32_t Count = Each->DataCursor()->RecordCount();
    if (Best == nullptr || Count < BestCount) {
      Best = Each;
      BestCount = Count;
    }
  }
  if (Best == nullptr || BestCount >= Query.MasterSourceTable()->DataCursor()->RecordCount())
    return nullptr;
  return Best;
}

// The record counts of the tables in reading order: the trials compare
// some of them (WHERE filters set in the first pass count, so a parameter's
// new value may change them).
std::vector<int32_t> RecordCounts(const TDataQuery& Query) {
  std::vector<int32_t> Counts;
  Counts.reserve(Query.FSourceTables.size());
  for (const auto& Table : Query.FSourceTables)
    Counts.push_back(Table->DataCursor()->RecordCount());
  return Counts;
}

// A join condition whose rating reads only its shape: an AND chain of
// comparisons between columns and constants that are not `?` parameters.
// A rating reads the operators and which side is a column, and which
// indexes the target's table has; the value a column stands for in the
// filter it becomes is not read, nor is a constant's. Other forms (LIKE's
// pattern, a function, a parameter whose type may change) are not judged
// by their shape alone.
bool RatedByShape(const TDataQuery& Query, const TExpToken* Node) {
  if (Node->FTokenType == etBINARY && Node->FTokenOperator == eoAND)
    return Node->FLeftExpToken != nullptr && Node->FRightExpToken != nullptr &&
           RatedByShape(Query, Node->FLeftExpToken) && RatedByShape(Query, Node->FRightExpToken);
  if (!IsComparisonExpToken(Node)) return false;
  for (const TExpToken* Side : {Node->FLeftExpToken, Node->FRightExpToken}) {
    if (Side == nullptr) return false;
    const bool Column = Side->FTokenType == etFIELD && !Side->FFieldName.empty();
    const bool Constant = Side->FTokenType == etCONST && !IsParameter(Query, Side);
    if (!Column && !Constant) return false;
  }
  return true;
}

// The join tree's shape: each table in reading order with the targets,
// types and conditions of its joins.
std::vector<uintptr_t> JoinShape(const TDataQuery& Query) {
  std::size_t Size = 0;
  for (const auto& Table : Query.FSourceTables) Size += 1 + 3 * Table->FJoins.size();
  std::vector<uintptr_t> Shape;
  Shape.reserve(Size);
  const auto Add = [&Shape](const void* Each) {
    Shape.push_back(reinterpret_cast<uintptr_t>(Each));
  };
  for (const auto& Table : Query.FSourceTables) {
    Add(Table.get());
    for (const auto& Join : Table->FJoins) {
      Add(Join->FTargetTable);
      Add(Join->FJoinTokens.get());
      Shape.push_back(Join->FJoinType);
    }
  }
  return Shape;
}

// At most this many join trees keep their ratings: a statement's trials
// visit a few shapes, one per table tried as the driver and back.
constexpr std::size_t kMaxKeptJoinTreeRatings = 16;

// The ratings of the join trees at one execution's join ordering. A rating
// reads the tree's shape and the indexes of its tables, so a tree rated at
// an earlier execution is rated the same while every table's state is the
// one it was rated at (the stamps move with any change of a table's files,
// an index made or dropped among them). Nothing is kept for a remote table,
// a join condition not rated by its shape, or a table another process
// changed since this one last read it.
class TJoinTreeRater {
 public:
  explicit TJoinTreeRater(TDataQuery& Query) : FQuery(Query) {
    std::optional<std::vector<TTableState>> States = KeptRatingsBasis();
    TDataQuery::TJoinTreeRatings& Kept = Query.FJoinTreeRatings;
    if (!States)
      Kept = {};
    else if (Kept.States != *States)
      Kept = {std::move(*States), {}, {}};
    FKeeps = States.has_value();
  }

  // The trials settled on the tree as it stands at an earlier execution,
  // over the same table states and counts: they would settle on it again.
  // Else, when ratings are kept, Settled receives what settling on this tree
  // needs to be found again.
  bool FindsSettledOrder(std::optional<TDataQuery::TSettledJoinOrder>& Settled) {
    if (!FKeeps) return false;
    TDataQuery::TSettledJoinOrder Now{JoinShape(FQuery), RecordCounts(FQuery)};
    const std::optional<TDataQuery::TSettledJoinOrder>& Kept = FQuery.FJoinTreeRatings.Settled;
    if (Kept && Kept->Shape == Now.Shape && Kept->Counts == Now.Counts) return true;
    Settled = std::move(Now);
    return false;
  }
  // The trials left the tree as they found it (Settled from
  // FindsSettledOrder).
  void KeepSettledOrder(std::optional<TDataQuery::TSettledJoinOrder>& Settled) {
    if (FKeeps && Settled) FQuery.FJoinTreeRatings.Settled = std::move(Settled);
  }

  // The rating of the join tree as it stands.
  TDataQuery::TJoinTreeRating Rate() {
    if (!FKeeps) return {{}, GetJoinOptimizeLevel(FQuery), JoinConditionsInOrder(FQuery)};
    std::vector<TDataQuery::TJoinTreeRating>& Trees = FQuery.FJoinTreeRatings.Trees;
    std::vector<uintptr_t> Shape = JoinShape(FQuery);
    for (const auto& Tree : Trees)
      if (Tree.Shape == Shape) return Tree;
    TDataQuery::TJoinTreeRating Rating{std::move(Shape), GetJoinOptimizeLevel(FQuery),
                                       JoinConditionsInOrder(FQuery)};
    if (Trees.size() < kMaxKeptJoinTreeRatings) Trees.push_back(Rating);
    return Rating;
  }

 private:
  // Each table's state, proven current; none when no rating may be kept.
  std::optional<std::vector<TTableState>> KeptRatingsBasis() const {
    std::vector<TTableState> States;
    for (const auto& Table : FQuery.FSourceTables) {
      TDataCursor& Cursor = *Table->DataCursor();
      if (Cursor.IsRemote()) return std::nullopt;
      for (const auto& Join : Table->FJoins)
        if (Join->FJoinTokens != nullptr && !RatedByShape(FQuery, Join->FJoinTokens.get()))
          return std::nullopt;
      const std::optional<TTableState> State = Cursor.ProvenTableState();
      if (!State) return std::nullopt;
      States.push_back(*State);
    }
    return States;
  }

  TDataQuery& FQuery;
  bool FKeeps = false;
};

// The parameters' types as verification sees them, or none when a
// verification's outcome may hang on a value: a string constant beside a
// date becomes a date, and a parameter in a condition's place became a
// comparison with TRUE (no longer a constant).
std::vector<TDataQuery::TParameterType> ParameterTypes(const std::vector<TExpToken*>& Parameters) {
  std::vector<TDataQuery::TParameterType> Types;
  Types.reserve(Parameters.size());
  for (const TExpToken* Parameter : Parameters) {
    if (Parameter->FTokenType != etCONST || IsStringOrBlobType(Parameter->FDataType)) return {};
    Types.push_back({Parameter->FDataType, Parameter->FSubType, Parameter->DataSize(),
                     Parameter->FDataDecimals});
  }
  return Types;
}

// The handles of Table's kept WHERE filters, when its state is proven to be
// the one they were built at and each bitmap still holds that build's
// judgements; else none, and the table keeps none.
std::vector<int32_t> KeptFilterHandles(TDataQuery& Query, const TSourceTable& Table) {
  std::vector<TDataQuery::TKeptTableFilter>& Kept = Query.FKeptTableFilters;
  const auto OfTable = [&Table](const auto& Each) { return Each.Table == &Table; };
  if (std::none_of(Kept.begin(), Kept.end(), OfTable)) return {};
  TDataCursor& Cursor = *Table.DataCursor();
  const std::optional<TTableState> State = Cursor.ProvenTableState();
  std::vector<int32_t> Handles;
  for (const auto& Each : Kept) {
    if (!OfTable(Each)) continue;
    if (!State || !(Each.State == *State) || Cursor.FindFilter(Each.Handle).BuiltAt() != *State) {
      std::erase_if(Kept, OfTable);
      return {};
    }
    Handles.push_back(Each.Handle);
  }
  return Handles;
}

// Drops the filters the last execution set on Table but those it keeps.
// A failure forgets the kept ones, so that the next execution drops every
// filter of the table.
void DropFiltersNotKept(TDataQuery& Query, TSourceTable& Table) {
  TDataCursor& Cursor = *Table.DataCursor();
  std::vector<int32_t>& Set = Table.FWhereFilterHandles;
  try {
    const std::vector<int32_t> Kept = KeptFilterHandles(Query, Table);
    if (Kept.empty()) {
      Set.clear();
      if (Cursor.HasFilters()) Cursor.DropFilter(0);
      return;
    }
    for (const int32_t Handle : Set)
      if (std::find(Kept.begin(), Kept.end(), Handle) == Kept.end()) Cursor.DropFilter(Handle);
    Set.clear();
  } catch (...) {
    std::erase_if(Query.FKeptTableFilters,
                  [&Table](const auto& Each) { return Each.Table == &Table; });
    Set.clear();
    throw;
  }
}

}  // namespace

void VerifyConditionsWithParameters(TDataQuery& Query) {
  const std::vector<TExpToken*>& Parameters = Query.QueryStatement().Parameters();
  if (Parameters.empty()) return;
  // A block without sub-queries whose parameters kept their types since its
  // last verification is verified already: verification sets types and
  // resolves columns, and neither hangs on a number's value.
  std::vector<TDataQuery::TParameterType> Types = ParameterTypes(Parameters);
  if (!Types.empty() && Query.FSubQueries.empty() && Types == Query.FVerifiedParameterTypes) return;
  Query.FVerifiedParameterTypes.clear();
  // Verification may rewrite the tree's nodes, and the filters they build.
  Query.FConditionPlaces.clear();
  Query.FKeptFilterTrees.clear();
  Query.FKeptTableFilters.clear();
  if (Query.FWhereExpressionTokens)
    VerifyCondition(Query, Query.FWhereExpressionTokens.get(), ResolveConditionField);
  if (Query.FScanExpressionTokens)
    VerifyCondition(Query, Query.FScanExpressionTokens.get(), ResolveConditionField);
  for (const auto& Table : Query.FSourceTables)
    for (const auto& Join : Table->FJoins)
      if (Join->FJoinTokens) VerifyCondition(Query, Join->FJoinTokens.get(), ResolveConditionField);
  Query.FVerifiedParameterTypes = std::move(Types);
}

void ResetForExecution(TDataQuery& Query) {
  Query.FWhereCostSet = false;
  Query.FTotalWhereCost = 0;
  Query.FConditionsLeftByPassOne.clear();
  Query.FWherePassOneRan = false;
  for (const auto& Table : Query.FSourceTables) Table->ResetJoins();
  // Kept WHERE filters stay on the master for the chain to judge.
  const bool KeepMasterFilters = KeepsWhereFilters(Query) && !Query.FKeptWhereFilters.empty();
  if (!KeepMasterFilters) Query.FKeptWhereFilters.clear();
  // Dropping refreshes the cursor's filter state and position, which a
  // cursor without filters is spared.
  for (const auto& Table : Query.FSourceTables) {
    if (KeepMasterFilters && Table.get() == Query.MasterSourceTable()) {
      Table->FWhereFilterHandles.clear();
      continue;
    }
    DropFiltersNotKept(Query, *Table);
  }
  Query.FTempScanExpressionTokens.reset();
  Query.FHasTempScanExpressions = false;
}

void ApplyWhereConditions(TDataQuery& Query, int Pass) {
  TExpToken* Where = Query.FWhereExpressionTokens.get();
  if (Where == nullptr) return;
  TStatementContext& Statement = Query.QueryStatement();
  if (Statement.FGeneratePlan && Pass == (Query.FLiveResult ? 0 : 1)) {
    AddPlanLine(Statement, "WHERE Clause Execution");
    AddPlanLine(Statement, "----------------------");
    AddPlanLine(Statement);
    if (ExpTokenContainsTextSearch(Where)) {
      AddPlanLine(Statement,
                  "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show "
                  "zero (0) for any I/O costs");
      AddPlanLine(Statement);
    }
    if (ExpTokenContainsNot(Where)) {
      AddPlanLine(Statement,
                  "NOTE: Using a NOT operator will force an optimized condition to be "
                  "partially-optimized due to the need for an additional record scan to remove "
                  "deleted records");
      AddPlanLine(Statement);
    }
  }
  ApplyCondition(Query, Pass, Where);
  if (Pass == 1) Query.FWherePassOneRan = true;
}

void OptimizeJoinOrder(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  AddPlanLine(Statement, "Join Ordering");
  AddPlanLine(Statement, "-------------");
  AddPlanLine(Statement);
  AddJoinsPlanLine(Query);
  AddPlanLine(Statement);
  if (Query.FNoJoinOptimizations) {
    AddPlanLine(Statement,
                "The joins have not been attempted to be optimized due to the inclusion of the "
                "NOJOINOPTIMIZE clause");
    AddPlanLine(Statement);
    return;
  }
  AddPlanLine(Statement, "Optimizer will attempt to re-order the joins to a more optimal order");
  AddPlanLine(Statement,
              "Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the "
              "optimizer to leave the joins in their declared order");
  AddPlanLine(Statement);
  Query.FLastSmallestTable.clear();
  TJoinTreeRater Rater(Query);
  // Trials that settled on this tree at an earlier execution, over the same
  // states and counts, would settle on it again.
  std::optional<TDataQuery::TSettledJoinOrder> Settled;
  bool Kept = false;
  if (!Rater.FindsSettledOrder(Settled)) {
    std::optional<TOptimizeLevel> Before;
    for (std::size_t Try = 0; Try < Query.FSourceTables.size() && !Kept; ++Try) {
      TSourceTable* Candidate = SmallestCandidate(Query);
      if (Candidate == nullptr) break;
      if (!Before) Before = Rater.Rate().Level;
      TSourceTable* OldDriver = Query.MasterSourceTable();
      ReverseJoin(Query, jtInner, Candidate);
      RenumberJoinOrders(Query);
      Query.FLastSmallestTable.push_back(Candidate);
      const TDataQuery::TJoinTreeRating After = Rater.Rate();
      Kept = (*Before != olFull || After.Level == olFull) &&
             (*Before != olPartial || After.Level != olNone) && After.ConditionsInOrder;
      if (!Kept) {
        ReverseJoin(Query, jtInner, OldDriver);
        RenumberJoinOrders(Query);
      }
    }
    CheckJoinTree(Query);
    if (!Kept) Rater.KeepSettledOrder(Settled);
  }
  if (Kept) {
    AddPlanLine(Statement, "Optimized Join Ordering");
    AddPlanLine(Statement, "-----------------------");
    AddPlanLine(Statement);
    AddJoinsPlanLine(Query);
  } else {
    AddPlanLine(Statement,
                "The joins are already in optimal order and cannot be optimized any further");
  }
  AddPlanLine(Statement);
}

namespace {

// Columns of tables, constants, value lists and operators: a condition
// whose every evaluation on the same rows gives the same answer, and that
// reads no other block's rows (no function, no sub-select).
bool IsPlainCondition(const TExpToken* Token) {
  if (Token == nullptr) return true;
  switch (Token->FTokenType) {
    case etFIELD:
      if (Token->FFieldName.empty()) return false;
      break;
    case etEXTBINARY:
      if (Token->FTokenOperator == eoSUBIN || Token->FTokenOperator == eoNOTSUBIN) return false;
      break;
    case etUNARY:
    case etBINARY:
    case etCOMPARE:
    case etCONST:
    case etTUPLE:
      break;
    default:
      return false;
  }
  return IsPlainCondition(Token->FLeftExpToken) && IsPlainCondition(Token->FRightExpToken) &&
         std::all_of(Token->FArgumentExpTokens.begin(), Token->FArgumentExpTokens.end(),
                     IsPlainCondition);
}

// The table whose join leads to Table (inner or cartesian); nullptr for
// the driver.
const TSourceTable* JoinSourceOf(const TDataQuery& Query, const TSourceTable* Table) {
  const TSourceTable* Source = FindJoinSourceOfType(Query, jtInner, Table);
  return Source != nullptr ? Source : FindJoinSourceOfType(Query, jtNone, Table);
}

void CollectAndTerms(TExpToken* Token, std::vector<TExpToken*>& Terms) {
  if (Token == nullptr) return;
  if (Token->FTokenType == etBINARY && Token->FTokenOperator == eoAND) {
    CollectAndTerms(Token->FLeftExpToken, Terms);
    CollectAndTerms(Token->FRightExpToken, Terms);
    return;
  }
  Terms.push_back(Token);
}

}  // namespace

void PlaceEarlyScanConditions(TDataQuery& Query) {
  if (Query.QueryType() != kQuerySelect || Query.FScanExpressionTokens == nullptr) return;
  for (const auto& Table : Query.FSourceTables)
    for (const auto& Join : Table->FJoins)
      if (Join->FJoinType != jtInner && Join->FJoinType != jtNone) return;
  const std::vector<const TSourceTable*> Order = ReadingOrder(Query);
  const auto ReadAt = [&Order](const TSourceTable* Table) {
    return std::find(Order.begin(), Order.end(), Table) - Order.begin();
  };
  std::vector<TExpToken*> Terms;
  CollectAndTerms(Query.FScanExpressionTokens.get(), Terms);
  std::vector<std::vector<TExpToken*>> Early(Query.FSourceTables.size());
  for (TExpToken* Term : Terms) {
    if (!IsPlainCondition(Term)) continue;
    std::vector<TSourceTable*> Tables;
    CollectConditionTables(Query, Term, Tables);
    if (Tables.empty()) continue;
    const TSourceTable* Last = *std::max_element(
        Tables.begin(), Tables.end(),
        [&](const TSourceTable* A, const TSourceTable* B) { return ReadAt(A) < ReadAt(B); });
    std::size_t Reached = 1;
    for (const TSourceTable* Up = JoinSourceOf(Query, Last); Up != nullptr;
         Up = JoinSourceOf(Query, Up))
      Reached += std::count(Tables.begin(), Tables.end(), Up);
    if (Reached != Tables.size()) continue;
    for (std::size_t i = 0; i < Query.FSourceTables.size(); ++i)
      if (Query.FSourceTables[i].get() == Last) Early[i].push_back(Term);
  }
  for (std::size_t i = 0; i < Query.FSourceTables.size(); ++i)
    if (!Early[i].empty()) Query.FSourceTables[i]->SetEarlyScanTokens(std::move(Early[i]));
}

bool PassesScanExpressions(const TDataQuery& Query) {
  return Holds(Query, Query.FScanExpressionTokens.get()) &&
         Holds(Query, Query.FTempScanExpressionTokens.get());
}

bool PassesCondition(const TDataQuery& Query, TExpToken* Condition) {
  return Holds(Query, Condition);
}

bool ScanExpressionsExcludeEveryRow(const TDataQuery& Query) {
  for (TExpToken* Scan : {Query.FScanExpressionTokens.get(), Query.FTempScanExpressionTokens.get()})
    if (Scan != nullptr && !ExpTokenContainsField(Scan) && !Holds(Query, Scan)) return true;
  return false;
}

void WriteScanAndJoinPlan(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  if (!Statement.FGeneratePlan) return;
  if (Query.FScanExpressionTokens != nullptr) {
    AddPlanLine(Statement, "Scan Expression Execution");
    AddPlanLine(Statement, "-------------------------");
    AddPlanLine(Statement);
    PlanCondition(Query, Query.FScanExpressionTokens.get(),
                  "is UN-OPTIMIZED and will be applied to each candidate row in the result set as "
                  "the result set is generated");
  }
  if (!Query.FJoinedResult) return;
  AddPlanLine(Statement, "Join Execution");
  AddPlanLine(Statement, "--------------");
  AddPlanLine(Statement);
  if (Query.FJoinOptimizeCosts) {
    AddPlanLine(Statement, "Costs ARE being taken into account when executing this join");
    AddPlanLine(Statement,
                "Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                "optimizer to stop considering costs when optimizing this join");
  } else {
    AddPlanLine(Statement, "Costs ARE NOT being taken into account when executing this join");
    AddPlanLine(Statement,
                "Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the "
                "optimizer to consider costs when optimizing this join");
  }
  AddPlanLine(Statement);
}

}  // namespace kolvex
