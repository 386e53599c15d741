/*
 * Joins a target table to its source table in nested loops: for the source row at hand it narrows
 * the target to the matching records and moves to the first. InitializeJoin drives this through
 * PositionTarget, which serves records kept in the row memo under the outer values' key, or lets
 * BuildJoinFilter create the filter or reset it. The filter's tree comes from TJoinFilterBuilder,
 * which turns what other tables supply into constants, so those tables must stand on their current
 * records first. DropJoinFilter ends an execution; the memo survives it, and CheckKeptRowMemo
 * decides at the next one whether its sets still hold.
 */
#include "engine/sql/query/join.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/expression_filter.h"
#include "engine/expr/filter/filter_tree.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/field_values.h"
#include "engine/sql/query/query_plan.h"
#include "engine/sql/query/source_table.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// The table an operand reads, judged by the first column found in it; null for an operand without
// columns, such as a literal.
const TSourceTable* FirstColumnTable(const TExpToken* Token) {
  const TExpToken* Field = FindFirstFieldExpToken(const_cast<TExpToken*>(Token));
  return Field == nullptr ? nullptr : static_cast<const TSourceTable*>(Field->FDataSource);
}

// Goes down through logical nodes and stops at a comparison, so comparisons nested inside an
// operand are not visited. Visit may change the node in place.
void ForEachComparison(TExpToken* Token, void (*Visit)(TExpToken&)) {
  if (IsComparisonExpToken(Token)) {
    Visit(*Token);
    return;
  }
  if (!IsLogicalExpToken(Token)) return;
  ForEachComparison(Token->FLeftExpToken, Visit);
  ForEachComparison(Token->FRightExpToken, Visit);
}

bool AnyComparisonReads(const TExpToken* Token, const TSourceTable& Table) {
  if (IsComparisonExpToken(Token))
    return FirstColumnTable(Token->FLeftExpToken) == &Table ||
           FirstColumnTable(Token->FRightExpToken) == &Table;
  return IsLogicalExpToken(Token) && (AnyComparisonReads(Token->FLeftExpToken, Table) ||
                                      AnyComparisonReads(Token->FRightExpToken, Table));
}

// A node like Token, without its operands, arguments and parent.
TExpTokenHolder ShallowCopy(const TExpToken& Token) {
  TExpTokenHolder Copy(new TExpToken());
  Copy->Copy(Token);
  // The links are cleared, not freed; Link or AllConstant then gives the copy its own operands.
  Copy->FLeftExpToken = nullptr;
  Copy->FRightExpToken = nullptr;
  Copy->FUpperExpToken = nullptr;
  Copy->FArgumentExpTokens.clear();
  return Copy;
}

// Takes over both operands and points them back at Parent. Either may be null, as the right one is
// under NOT. Operands that Parent already had would be overwritten without being freed, so it
// suits the bare nodes ShallowCopy makes.
void Link(TExpToken& Parent, TExpTokenHolder Left, TExpTokenHolder Right) {
  Parent.FLeftExpToken = Left.release();
  Parent.FRightExpToken = Right.release();
  if (Parent.FLeftExpToken != nullptr) Parent.FLeftExpToken->FUpperExpToken = &Parent;
  if (Parent.FRightExpToken != nullptr) Parent.FRightExpToken->FUpperExpToken = &Parent;
}

// UPPER (or LOWER) of one column.
bool IsCaseFunctionOfColumn(const TExpToken* Token, TExpOperator& Function) {
  if (Token == nullptr || Token->FTokenType != etFUNC ||
      (Token->FTokenOperator != eoUPPER && Token->FTokenOperator != eoLOWER) ||
      Token->FArgumentExpTokens.size() != 1 || Token->FArgumentExpTokens[0] == nullptr ||
      Token->FArgumentExpTokens[0]->FTokenType != etFIELD)
    return false;
  // Set on a match alone, so Function means something only after a true result.
  Function = Token->FTokenOperator;
  return true;
}

// Builds the filter tree of one target for the block's condition nodes.
class TJoinFilterBuilder {
 public:
  // OuterValues may be null if the list is not needed. Target is held by reference and has to
  // outlive the builder.
  TJoinFilterBuilder(const TSourceTable& Target, int32_t LocaleID,
                     std::vector<const TExpToken*>* OuterValues)
      : FTarget(Target), FLocaleID(LocaleID), FOuterValues(OuterValues) {}

  // Works from the root down and leaves the join's own tokens as they are. With target B, A.X =
  // B.Y AND B.Z > 3 keeps its AND node; the left side becomes B.Y = a constant of A.X, the right
  // side a filter copy.
  TExpTokenHolder Build(const TExpToken& Node) const {
    if (Node.FTokenType == etUNARY && Node.FTokenOperator == eoNOT &&
        ExpTokenContainsField(Node.FLeftExpToken)) {
      TExpTokenHolder Copy = ShallowCopy(Node);
      Link(*Copy, Build(*Node.FLeftExpToken), nullptr);
      return Copy;
    }
    // Comparisons come before the general binary case because their sides may have to be swapped
    // or folded, not merely rebuilt.
    if (IsComparisonExpToken(&Node)) return BuildComparison(Node);
    if (Node.FTokenType == etBINARY && Node.FLeftExpToken != nullptr &&
        Node.FRightExpToken != nullptr) {
      TExpTokenHolder Copy = ShallowCopy(Node);
      Link(*Copy, Build(*Node.FLeftExpToken), Build(*Node.FRightExpToken));
      return Copy;
    }
    if (Node.FTokenType == etEXTBINARY && !Node.FArgumentExpTokens.empty() &&
        FirstColumnTable(Node.FArgumentExpTokens[0]) != &FTarget)
      return AllConstant(Node);
    return FilterCopy(Node);
  }

 private:
  TExpTokenHolder BuildComparison(const TExpToken& Node) const {
    const TExpToken& Left = *Node.FLeftExpToken;
    const TExpToken& Right = *Node.FRightExpToken;
    const TSourceTable* LeftTable = FirstColumnTable(&Left);
    const TSourceTable* RightTable = FirstColumnTable(&Right);
    if (LeftTable != nullptr && RightTable != nullptr) {
      // With two tables, the target is taken to be on the right without a test, so the join's
      // tokens must arrive in that order; FlipJoinTokens reverses them.
      if (LeftTable != RightTable) {
        // The target's side goes left; the other side is its value now.
        TExpTokenHolder Copy = ShallowCopy(Node);
        // The sides trade places, so the operator turns with them: A.X < B.Y with A.X at 5 becomes
        // B.Y > 5.
        MirrorCompareOperator(*Copy);
        TExpTokenHolder Column = FilterCopy(Right);
        // The value is folded into the type of the target's side, not its own, so that it can be
        // compared with the column.
        TExpTokenHolder Value = Constant(*Column, Left);
        TExpOperator LeftFunction{}, RightFunction{};
        // UPPER(A.X) = UPPER(B.Y) is marked case-insensitive; UPPER against LOWER is not, nor is a
        // function around more than a bare column.
        if (IsCaseFunctionOfColumn(&Left, LeftFunction) &&
            IsCaseFunctionOfColumn(&Right, RightFunction) && LeftFunction == RightFunction)
          Copy->FCaseInsensitive = true;
        Link(*Copy, std::move(Column), std::move(Value));
        return Copy;
      }
      // Both sides read one table. If that is not the target, the source row has already settled
      // both values, and the comparison is left between two constants.
      if (LeftTable != &FTarget) return AllConstant(Node);
      return FilterCopy(Node);
    }
    if (LeftTable == nullptr && RightTable != nullptr) {
      // The column goes left.
      TExpTokenHolder Flipped(CopyExpTokenTree(&Node));
      // The flip works in place, hence on a copy: 5 < B.Y becomes B.Y > 5.
      FlipCompareExpToken(*Flipped);
      return RightTable == &FTarget ? FilterCopy(*Flipped) : AllConstant(*Flipped);
    }
    if (LeftTable != nullptr && LeftTable != &FTarget) return AllConstant(Node);
    // Reached when the left side alone reads the target, and also when neither side reads a
    // column.
    return FilterCopy(Node);
  }

  // Node with every operand or argument a constant of its current value.
  TExpTokenHolder AllConstant(const TExpToken& Node) const {
    TExpTokenHolder Copy = ShallowCopy(Node);
    if (Node.FTokenType == etEXTBINARY) {
      for (TExpToken* Argument : Node.FArgumentExpTokens) {
        // A null argument keeps its place in the list, and a folded one keeps its own type.
        TExpToken* Value = Argument == nullptr ? nullptr : Constant(*Argument, *Argument).release();
        if (Value != nullptr) Value->FUpperExpToken = Copy.get();
        Copy->FArgumentExpTokens.push_back(Value);
      }
      return FilterCopy(*Copy);
    }
    TExpTokenHolder Left = Node.FLeftExpToken == nullptr
                               ? nullptr
                               : Constant(*Node.FLeftExpToken, *Node.FLeftExpToken);
    TExpTokenHolder Right = Node.FRightExpToken == nullptr
                                ? nullptr
                                : Constant(*Node.FRightExpToken, *Node.FRightExpToken);
    Link(*Copy, std::move(Left), std::move(Right));
    return FilterCopy(*Copy);
  }

  // A constant of Value's current value in TypeToken's type; it recomputes
  // from Value when the filter is reset for the next source row.
  TExpTokenHolder Constant(const TExpToken& TypeToken, const TExpToken& Value) const {
    TExpTokenHolder Folded =
        FoldConstantExpToken(TypeToken, Value, nullptr, FLocaleID, ReadSourceFieldValue, nullptr);
    // A value without columns does not follow the source row, so it is neither linked nor listed.
    // A column used twice is listed twice.
    if (ExpTokenContainsField(&Value)) {
      Folded->FParamExpToken = const_cast<TExpToken*>(&Value);
      if (FOuterValues != nullptr) FOuterValues->push_back(&Value);
    }
    return Folded;
  }

  // The filter form of a sub-tree that reads the target only.
  TExpTokenHolder FilterCopy(const TExpToken& Node) const {
    TExpTokenHolder Tree =
        BuildFilterExpTokenTree(&Node, nullptr, ReadSourceFieldValue, true, false, FLocaleID);
    // A null result from the builder falls back to a plain copy, so the condition is not lost.
    if (Tree == nullptr) Tree.reset(CopyExpTokenTree(&Node));
    DetachTableColumns(Tree.get(), FTarget);
    return Tree;
  }

  const TSourceTable& FTarget;
  int32_t FLocaleID;
  std::vector<const TExpToken*>* FOuterValues;
};

// A condition that means the same at every execution whose constants are
// the same: columns, constants (a parameter's value among them), value
// lists and operators. A function may answer each call otherwise (RAND, the
// clock), and a sub-select reads other tables.
bool IsFixedCondition(const TExpToken* Token) {
  // Absent operands count as fixed, and so does an absent tree.
  if (Token == nullptr) return true;
  if (Token->FTokenType == etFUNC || Token->FTokenType == etNULL ||
      (Token->FTokenType == etFIELD && Token->FFieldName.empty()))
    return false;
  if (!IsFixedCondition(Token->FLeftExpToken) || !IsFixedCondition(Token->FRightExpToken))
    return false;
  return std::all_of(Token->FArgumentExpTokens.begin(), Token->FArgumentExpTokens.end(),
                     IsFixedCondition);
}

const TExpToken* WhereFilterTree(const TDataCursor& Cursor, int32_t Handle) {
  // The cast is unchecked: Handle has to belong to an expression filter.
  return static_cast<const TExpressionFilter&>(Cursor.FindFilter(Handle)).FilterTokens();
}

}  // namespace

void CheckJoinWalkDepth(const TDataQuery& Query, std::size_t Depth) {
  // A chain of joins longer than the number of tables must have come back to a table, so this
  // catches a walk that would go round for ever. With 3 source tables, depth 4 is an error.
  if (Depth > Query.FSourceTables.size())
    Query.QueryStatement().ExecuteError("Internal error: join optimization error");
}

// The join takes ownership of NextJoinToken.
TJoin::TJoin(TSourceTable* Owner, TJoinType JoinType, TExpToken* NextJoinToken,
             TSourceTable* TargetTable)
    : FSourceTable(Owner),
      FJoinType(JoinType),
      FTargetTable(TargetTable),
      FJoinTokens(NextJoinToken) {}

TJoin::~TJoin() {
  // An exception leaving a destructor would end the program.
  try {
    DropJoinFilter();
  } catch (...) {
    // The target's cursor goes with the block in any case.
  }
}

void TJoin::AddJoinTokens(TJoinType JoinType, TExpToken* NextJoinToken) {
  // A null condition leaves the join type alone too. Otherwise the new type replaces the old one,
  // and both conditions are tied by AND into one tree that the join owns.
  if (NextJoinToken == nullptr) return;
  FJoinType = JoinType;
  TExpToken* Tokens = FJoinTokens.release();
  AppendAndExpToken(Tokens, NextJoinToken);
  FJoinTokens.reset(Tokens);
}

// Turns A.X < B.Y into B.Y > A.X in the join's own tokens, which puts the other table on the
// right, where TJoinFilterBuilder expects the target. The source and target tables are not
// exchanged here.
void TJoin::FlipJoinTokens() {
  ForEachComparison(FJoinTokens.get(),
                    [](TExpToken& Comparison) { FlipCompareExpToken(Comparison); });
}

bool TJoin::DependsUpon(const TSourceTable& ParentTable) const {
  return DependsUponAt(ParentTable, 1);
}

// Looks at this join's comparisons first, then at the joins leading on from its target, so
// indirect dependence counts: for a join from A to B, a condition on ParentTable in B's own join
// to C is enough.
bool TJoin::DependsUponAt(const TSourceTable& ParentTable, std::size_t Depth) const {
  CheckJoinWalkDepth(*FSourceTable->FDataQuery, Depth);
  if (AnyComparisonReads(FJoinTokens.get(), ParentTable)) return true;
  for (const auto& Join : FTargetTable->FJoins)
    if (Join->DependsUponAt(ParentTable, Depth + 1)) return true;
  return false;
}

TExpTokenHolder TJoin::BuildNextJoinFilter(const TExpToken* NextToken, int32_t LocaleID,
                                           std::vector<const TExpToken*>* OuterValues) const {
  if (NextToken == nullptr) return nullptr;
  return TJoinFilterBuilder(*FTargetTable, LocaleID, OuterValues).Build(*NextToken);
}

// Resets what belongs to one execution. The memo, its basis and the outer columns stay, for
// CheckKeptRowMemo to judge at the next one.
void TJoin::DropJoinFilter() {
  FScanTokensGenerated = false;
  FRowMemoChecked = false;
  FTargetTable->ServeRecords(nullptr);
  if (FJoinFilterHandle == 0) return;
  const int32_t Handle = FJoinFilterHandle;
  // Cleared before the drop, so that a drop that throws is not tried again with the same handle.
  FJoinFilterHandle = 0;
  if (FTargetTable->DataCursor() != nullptr) FTargetTable->DataCursor()->DropFilter(Handle);
}

void TJoin::BuildJoinFilter() {
  if (FJoinTokens == nullptr) return;
  TDataQuery& Query = *FSourceTable->FDataQuery;
  TDataCursor& Target = *FTargetTable->DataCursor();
  // From the second build of an execution on, the tree stays and its constants are recomputed from
  // the current source row.
  if (FJoinFilterHandle != 0) {
    ResetFilter(Target, FJoinFilterHandle, nullptr, nullptr, ReadSourceFieldValue, Query.FLocaleID);
    return;
  }
  std::vector<const TExpToken*> OuterValues;
  TExpTokenHolder Tree = BuildNextJoinFilter(FJoinTokens.get(), Query.FLocaleID, &OuterValues);
  // A memo kept from the last execution has the same outer columns.
  FOuterColumns = OuterColumnsOf(OuterValues);
  if (FOuterColumns) {
    // A 4-byte column and a 10-byte string need 6 + 12 = 18 bytes. OuterValuesKey writes without
    // checking bounds and relies on this size.
    std::size_t Largest = 0;
    for (const TOuterColumn& Column : *FOuterColumns)
      Largest += 2u + Column.Field.DataSize;  // flag, bytes, a string's end
    FRowKey.resize(Largest);
  }
  int32_t Handle = 0;
  AddFilter(Target, nullptr, nullptr, Tree.release(), true, nullptr, true, Query.FJoinOptimizeCosts,
            false, true, Handle);
  // Stored before the plan lines and the activation, so that DropJoinFilter finds the filter even
  // if one of them throws.
  FJoinFilterHandle = Handle;
  TStatementContext& Statement = Query.QueryStatement();
  // Later source rows return at the reset above, so these lines appear once per filter built, not
  // once per row.
  if (Statement.FGeneratePlan) {
    const auto& Filter = static_cast<const TExpressionFilter&>(Target.FindFilter(Handle));
    if (ExpTokenContainsTextSearch(FJoinTokens.get())) {
      AddPlanLine(Statement,
                  "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show "
                  "zero (0) for any I/O costs");
      AddPlanLine(Statement);
    }
    if (ExpTokenContainsNot(FJoinTokens.get())) {
      AddPlanLine(Statement,
                  "NOTE: Using a NOT operator will force an optimized condition to be "
                  "partially-optimized due to the need for an additional record scan to remove "
                  "deleted records");
      AddPlanLine(Statement);
    }
    AddPlanLine(Statement, "The expression:");
    AddPlanLine(Statement);
    std::string Text;
    ExpTokenToSQLText(FJoinTokens.get(), Text);
    AddPlanLine(Statement, Text);
    AddPlanLine(Statement);
    std::string Outcome = Filter.Rewritten() ? "has been rewritten and is " : "is ";
    Outcome += OptimizeLevelText(Filter.OptimizeLevel());
    if (Query.FJoinOptimizeCosts)
      Outcome += " and is estimated to cost " +
                 std::to_string(Filter.FilterTokens()->FOptimizeCost) + " bytes per candidate row";
    AddPlanLine(Statement, Outcome);
    AddPlanLine(Statement);
  }
  Target.ActivateFilter(Handle);
}

// The memo serves SELECT alone: UPDATE and DELETE change rows as they go,
// and a BLOB column of a served record would be read through the cursor.
bool TJoin::UsesRowMemo() const {
  return FJoinTokens != nullptr && FSourceTable->FDataQuery->QueryType() == kQuerySelect &&
         FTargetTable->DataCursor()->BlobFieldCount() == 0;
}

std::optional<std::vector<TJoin::TOuterColumn>> TJoin::OuterColumnsOf(
    const std::vector<const TExpToken*>& OuterValues) {
  std::vector<TOuterColumn> Columns;
  // One value that is not a bare column, such as A.X + 1, or that is a BLOB rules out a key, and
  // the join then works through its filter. No outer values at all give an empty list, which is a
  // valid, empty key.
  for (const TExpToken* Value : OuterValues) {
    auto* Table = static_cast<TSourceTable*>(Value->FDataSource);
    if (Value->FTokenType != etFIELD || Table == nullptr) return std::nullopt;
    const TFieldDefinition* Field =
        Table->DataCursor()->GetPhysicalFieldDefinition(Value->FFieldNumber);
    if (Field == nullptr || Field->DataType == kDataTypeBlob) return std::nullopt;
    Columns.push_back({Table, *Field});
  }
  return Columns;
}

// Each value as its column's null flag and bytes in its table's current
// record (a string up to its end, with the end), read as the evaluator
// reads them: the same key folds to the same constants. Written into
// FRowKey, sized for the largest key as the outer columns were found: a
// key is built for every source row.
std::optional<std::span<const uint8_t>> TJoin::OuterValuesKey() {
  if (!FOuterColumns) return std::nullopt;
  uint8_t* At = FRowKey.data();
  for (const TOuterColumn& Column : *FOuterColumns) {
    const TFieldDefinition& Field = Column.Field;
    bool Blank = false;
    std::span<const uint8_t> Bytes =
        TDataCursor::StoredFieldBytes(Field, Column.Table->CurRecordBuffer(), Blank);
    *At++ = Blank ? 0 : 1;
    // A null adds its flag alone, so it differs from an empty string, which adds 1 and 0.
    if (Blank) continue;
    const bool String = Field.DataType == kDataTypeString;
    // The length is bounded by the field's size, as a string that fills its field may have no end
    // byte. Bytes after the end are left out, for they would give equal strings different keys.
    if (String)
      Bytes = Bytes.first(strnlen(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
    std::memcpy(At, Bytes.data(), Bytes.size());
    At += Bytes.size();
    // The end byte keeps neighbouring columns apart. "AB" followed by a null gives 1, 'A', 'B', 0,
    // 0.
    if (String) *At++ = 0;
  }
  // The key is a view into FRowKey, and building another key overwrites it.
  return std::span<const uint8_t>(FRowKey.data(), static_cast<std::size_t>(At - FRowKey.data()));
}

// Not for a plan run, which builds the filter for the plan lines it writes,
// nor for a remote table, whose state the server knows.
bool TJoin::MayKeepRowMemo() const {
  const TDataCursor& Target = *FTargetTable->DataCursor();
  if (FSourceTable->FDataQuery->QueryStatement().FGeneratePlan || Target.IsRemote() ||
      !IsFixedCondition(FJoinTokens.get()))
    return false;
  // The kept records were also read through the target's own WHERE filters, so one of these that
  // may vary is enough to refuse.
  return std::all_of(
      FTargetTable->FWhereFilterHandles.begin(), FTargetTable->FWhereFilterHandles.end(),
      [&](int32_t Handle) { return IsFixedCondition(WhereFilterTree(Target, Handle)); });
}

// Whatever decides which records a key yields, and in what order, has to be unchanged: the target,
// its table state, its index, its WHERE filters and the join condition.
bool TJoin::RowMemoBasisHolds(const TRowMemoBasis& Basis, const TTableState& State) const {
  const TDataCursor& Target = *FTargetTable->DataCursor();
  const std::vector<int32_t>& Handles = FTargetTable->FWhereFilterHandles;
  if (Basis.Target != FTargetTable || !(Basis.State == State) ||
      Basis.IndexPos != Target.IndexPos() || Basis.TargetFilters.size() != Handles.size() ||
      !CompareExpTokenTrees(Basis.JoinTokens.get(), FJoinTokens.get()))
    return false;
  // Filters are compared pairwise in order; the size test above keeps the index within both lists.
  for (std::size_t i = 0; i < Handles.size(); ++i)
    if (!CompareExpTokenTrees(Basis.TargetFilters[i].get(), WhereFilterTree(Target, Handles[i])))
      return false;
  return true;
}

void TJoin::CheckKeptRowMemo() {
  // Makes the check run once per execution; DropJoinFilter clears the flag.
  FRowMemoChecked = true;
  const bool MayKeep = MayKeepRowMemo();
  TDataCursor& Target = *FTargetTable->DataCursor();
  // The table's state is asked for only if the conditions allow keeping; an empty result means
  // nothing may be carried over.
  const std::optional<TTableState> State =
      MayKeep ? Target.ProvenTableState() : std::optional<TTableState>();
  if (State && FRowMemoBasis && RowMemoBasisHolds(*FRowMemoBasis, *State)) return;
  // Sets, outer columns and basis go together, since the sets can be found only by keys made from
  // those columns.
  FRowMemo.Clear();
  FOuterColumns.reset();
  FRowMemoBasis.reset();
  // Without a basis the memo still serves this execution, but the next one will clear it.
  if (!State) return;
  // The basis holds copies of the trees because it is compared at a later execution, when the
  // originals may have changed or gone.
  TRowMemoBasis Basis{FTargetTable,
                      *State,
                      Target.IndexPos(),
                      TExpTokenHolder(CopyExpTokenTree(FJoinTokens.get())),
                      {}};
  for (const int32_t Handle : FTargetTable->FWhereFilterHandles)
    Basis.TargetFilters.emplace_back(CopyExpTokenTree(WhereFilterTree(Target, Handle)));
  FRowMemoBasis = std::move(Basis);
}

void TJoin::PositionTarget() {
  // The target has to let go of the last row's records first: they lie in the memo, which
  // CheckKeptRowMemo may clear.
  FTargetTable->ServeRecords(nullptr);
  if (!UsesRowMemo()) return BuildJoinFilter();
  if (!FRowMemoChecked) CheckKeptRowMemo();
  // The outer values are known once a filter was built, at this execution
  // or at one whose sets the memo kept.
  std::optional<std::span<const uint8_t>> Key;
  if (FJoinFilterHandle != 0 || !FRowMemo.Empty()) {
    Key = OuterValuesKey();
    if (!Key) return BuildJoinFilter();
    // On a hit the filter is neither built nor reset, so the cursor may still be filtered for an
    // earlier row while the target serves the kept set. An empty set is a hit too.
    if (const TJoinRowMemo::TRecords* Kept = FRowMemo.Find(*Key)) {
      FTargetTable->ServeRecords(Kept);
      return;
    }
    // Key survives this call though it points into FRowKey: a filter built here has the outer
    // columns the key was made from, so the resize keeps the same size.
    BuildJoinFilter();
  } else {
    // The filter lists its outer values as it is built.
    BuildJoinFilter();
    // The outer columns are known now, so the first row's records can be kept as well.
    Key = OuterValuesKey();
    if (!Key) return;
  }
  // The key counts against the room too: with 100 bytes left and a key of 18, the records may take
  // 82. With no room beyond the key, the target stays on its filtered cursor.
  if (FRowMemo.Room() <= Key->size()) return;
  TJoinRowMemo::TRecords Records;
  // On success the target serves the memo's stored set, not the local one. Otherwise the memo is
  // closed and the target goes on reading its cursor, which already has this row's filter.
  if (FTargetTable->ReadCursorRecords(FRowMemo.Room() - Key->size(), Records))
    FTargetTable->ServeRecords(FRowMemo.Keep(*Key, std::move(Records)));
  else
    FRowMemo.Close();
}

bool TJoin::InitializeJoin() {
  PositionTarget();
  TStatementContext& Statement = FSourceTable->FDataQuery->QueryStatement();
  // InitializeJoin runs for one source row after another, so the flag keeps the scan condition
  // from being written again until DropJoinFilter resets it.
  if (Statement.FGeneratePlan && !FScanTokensGenerated &&
      FTargetTable->JoinScanTokens() != nullptr) {
    FScanTokensGenerated = true;
    AddPlanLine(Statement, "The expression:");
    AddPlanLine(Statement);
    std::string Text;
    ExpTokenToSQLText(FTargetTable->JoinScanTokens(), Text);
    AddPlanLine(Statement, Text);
    AddPlanLine(Statement);
    AddPlanLine(Statement, "is UN-OPTIMIZED");
    AddPlanLine(Statement);
  }
  // Tells whether the source row goes on: it needs a matching target record, except in a left
  // outer join, where a row without a match is kept.
  if (FTargetTable->FirstRecordRead()) return true;
  return FJoinType == jtLeftOuter;
}

}  // namespace kolvex
