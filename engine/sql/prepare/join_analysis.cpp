#include "engine/sql/prepare/join_analysis.h"

#include <algorithm>

#include "engine/core/text/charset_1252.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/filter/filter_optimizer.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/select_preparation.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

using TNames = std::vector<std::string>;

bool IsOperator(const TExpToken* Token, TExpTokenType Type, TExpOperator Operator) {
  return Token != nullptr && Token->FTokenType == Type && Token->FTokenOperator == Operator;
}

bool IsInSubSelect(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etEXTBINARY &&
         (Token->FTokenOperator == eoSUBIN || Token->FTokenOperator == eoNOTSUBIN);
}

bool LessNoCase(const std::string& A, const std::string& B) {
  return CompareNoCase(A, B) < 0;
}

bool Includes(const TNames& Larger, const TNames& Smaller) {
  return std::includes(Larger.begin(), Larger.end(), Smaller.begin(), Smaller.end(), LessNoCase);
}

// A and B combined into Out; true when neither holds the other's names.
bool CombineAliasLists(const TNames& A, const TNames& B, TNames& Out) {
  if (A.empty() || B.empty()) {
    Out = A.empty() ? B : A;
    return false;
  }
  if (Includes(A, B)) {
    Out = A;
    return false;
  }
  if (Includes(B, A)) {
    Out = B;
    return false;
  }
  Out.clear();
  std::set_union(A.begin(), A.end(), B.begin(), B.end(), std::back_inserter(Out), LessNoCase);
  return true;
}

TSourceTable* TableOfAlias(const TDataQuery& Query, const std::string& Alias) {
  for (const auto& Table : Query.FSourceTables)
    if (SameTextNoCase(Table->AliasName(), Alias)) return Table.get();
  return nullptr;
}

// The one table a condition reads, or nullptr (none, several, or spans).
TSourceTable* SingleTableOf(const TDataQuery& Query, const TExpToken* Condition) {
  TNames Names;
  if (CollectConditionAliases(Query, Condition, Names) || Names.size() != 1) return nullptr;
  return TableOfAlias(Query, Names.front());
}

TSourceTable* FirstColumnTable(const TDataQuery& Query, const TExpToken* Token) {
  return TableOfColumn(Query, FindFirstFieldExpToken(const_cast<TExpToken*>(Token)));
}

void AddScanExpression(TDataQuery& Query, TExpToken* Condition) {
  TExpToken* Tokens = Query.FScanExpressionTokens.release();
  AppendAndExpToken(Tokens, Condition);
  Query.FScanExpressionTokens.reset(Tokens);
  Query.FHasScanExpressions = true;
}

void AddToWhere(TDataQuery& Query, TExpToken* Condition) {
  TExpToken* Tokens = Query.FWhereExpressionTokens.release();
  AppendAndExpToken(Tokens, Condition);
  Query.FWhereExpressionTokens.reset(Tokens);
  Query.FHasWhereExpression = true;
}

// A tree taken out of its holder while a walk edits it in place (the walk
// may replace the root); the holder gets the tree back however the walk
// ends, an engine error included.
class TTreeLoan {
 public:
  explicit TTreeLoan(TExpTokenHolder& Holder) : FHolder(Holder), FTree(Holder.release()) {}
  TTreeLoan(const TTreeLoan&) = delete;
  TTreeLoan& operator=(const TTreeLoan&) = delete;
  ~TTreeLoan() { FHolder.reset(FTree); }
  TExpToken*& Tree() { return FTree; }

 private:
  TExpTokenHolder& FHolder;
  TExpToken* FTree;
};

// Takes the node out of its slot, without a parent.
TExpToken* Detach(TExpToken*& Slot) {
  TExpToken* Node = Slot;
  Slot = nullptr;
  Node->FUpperExpToken = nullptr;
  return Node;
}

// An AND or OR whose operands were walked: the operand that is left takes
// the node's place. True when both are gone (the node is freed).
bool CloseUpLogical(TExpToken*& Slot, bool LeftRemoved, bool RightRemoved) {
  if (!LeftRemoved && !RightRemoved) return false;
  TExpToken* Node = Slot;
  TExpToken* Parent = Node->FUpperExpToken;
  TExpToken* Kept = LeftRemoved ? Node->FRightExpToken : Node->FLeftExpToken;
  Node->FLeftExpToken = nullptr;
  Node->FRightExpToken = nullptr;
  FreeExpTokenTree(Node);
  Slot = Kept;
  if (Kept != nullptr) Kept->FUpperExpToken = Parent;
  return Kept == nullptr;
}

bool IsJoinTarget(const TDataQuery& Query, const TSourceTable* Table, bool RealOnly,
                  const TJoin* Except = nullptr) {
  for (const auto& Source : Query.FSourceTables)
    for (const auto& Join : Source->FJoins)
      if (Join.get() != Except && Join->FTargetTable == Table &&
          (!RealOnly || Join->FJoinType != jtNone))
        return true;
  return false;
}

// Whether From leads to To through the joins Follows accepts. Each table
// is visited once, so a ring of joins ends the walk as well.
template <typename TFollows>
bool Reaches(const TSourceTable* From, const TSourceTable* To, TFollows Follows) {
  std::vector<const TSourceTable*> Visited{From};
  for (std::size_t Next = 0; Next < Visited.size(); ++Next)
    for (const auto& Join : Visited[Next]->FJoins) {
      if (!Follows(*Join)) continue;
      const TSourceTable* Target = Join->FTargetTable;
      if (Target == To) return true;
      if (std::find(Visited.begin(), Visited.end(), Target) == Visited.end())
        Visited.push_back(Target);
    }
  return false;
}

bool InnerJoinsReach(const TSourceTable* From, const TSourceTable* To) {
  return Reaches(From, To, [](const TJoin& Join) { return Join.FJoinType == jtInner; });
}

bool JoinChainReaches(const TSourceTable* From, const TSourceTable* To) {
  return Reaches(From, To, [](const TJoin&) { return true; });
}

bool RealJoinsReach(const TSourceTable* From, const TSourceTable* To) {
  return Reaches(From, To, [](const TJoin& Join) { return Join.FJoinType != jtNone; });
}

// The table SortSourceTablesByJoinOrder puts first: the lowest join order,
// the earliest in the list on a tie.
const TSourceTable* FirstInJoinOrder(const TDataQuery& Query) {
  const TSourceTable* First = nullptr;
  for (const auto& Table : Query.FSourceTables)
    if (First == nullptr || Table->FJoinOrder < First->FJoinOrder) First = Table.get();
  return First;
}

// Whether a real join from Source to Target would close a ring of the
// joins the block is read through: the real joins, and the cartesian joins
// that RemoveRedundantJoins keeps (those into a table that no real join
// targets, the new one counted, and that does not come first in join
// order). Reading follows the joins from the driver, so a ring would
// never end.
bool ClosesJoinRing(const TDataQuery& Query, const TSourceTable* Source,
                    const TSourceTable* Target) {
  const TSourceTable* First = FirstInJoinOrder(Query);
  return Reaches(Target, Source, [&](const TJoin& Join) {
    const TSourceTable* To = Join.FTargetTable;
    return Join.FJoinType != jtNone ||
           (To != Target && To != First && !IsJoinTarget(Query, To, /*RealOnly=*/true));
  });
}

bool LeftOuterBetween(const TSourceTable* S, const TSourceTable* T) {
  return S->IsJoinedTo(jtLeftOuter, T) || T->IsJoinedTo(jtLeftOuter, S);
}

// Every column of the tree belongs to a table of join order Order or lower.
bool ReferencesOnlyEarlierTables(const TDataQuery& Query, const TExpToken* Token, uint16_t Order) {
  if (Token == nullptr) return true;
  if (Token->FTokenType == etFIELD) {
    const TSourceTable* Table = TableOfColumn(Query, Token);
    return Table == nullptr || Table->FJoinOrder <= Order;
  }
  if (!ReferencesOnlyEarlierTables(Query, Token->FLeftExpToken, Order) ||
      !ReferencesOnlyEarlierTables(Query, Token->FRightExpToken, Order))
    return false;
  for (const TExpToken* Argument : Token->FArgumentExpTokens)
    if (!ReferencesOnlyEarlierTables(Query, Argument, Order)) return false;
  return true;
}

std::size_t PositionOf(const TDataQuery& Query, const TSourceTable* Table) {
  for (std::size_t i = 0; i < Query.FSourceTables.size(); ++i)
    if (Query.FSourceTables[i].get() == Table) return i;
  Query.QueryStatement().ExecuteError("Internal error: join optimization error");
}

// ---- Extraction of cross-table conditions from WHERE ----

class TJoinExtraction {
 public:
  explicit TJoinExtraction(TDataQuery& Query) : FQuery(Query) {}

  void Run() {
    if (FQuery.FWhereExpressionTokens == nullptr) return;
    FInnerOnly = FQuery.QueryType() == kQuerySelect && !HasOuterJoins();
    {
      TTreeLoan Where(FQuery.FWhereExpressionTokens);
      Walk(Where.Tree());
    }
    if (FQuery.FWhereExpressionTokens == nullptr) FQuery.FHasWhereExpression = false;
    if (FInnerOnly) RelinkCartesianJoins();
  }

 private:
  bool Spans(const TExpToken* Token) const {
    TNames Names;
    return CollectConditionAliases(FQuery, Token, Names);
  }

  bool ToScan(TExpToken*& Slot) {
    AddScanExpression(FQuery, Detach(Slot));
    return true;
  }

  // True when the node left the WHERE condition (Slot is then changed).
  bool Walk(TExpToken*& Slot) {
    TExpToken* Node = Slot;
    if (IsOperator(Node, etUNARY, eoNOT)) {
      if (Spans(Node) || IsCrossTableCondition(FQuery, Node->FLeftExpToken)) return ToScan(Slot);
      return false;
    }
    if (IsOperator(Node, etBINARY, eoAND)) {
      const bool Left = Walk(Node->FLeftExpToken);
      const bool Right = Walk(Node->FRightExpToken);
      return CloseUpLogical(Slot, Left, Right);
    }
    if (IsOperator(Node, etBINARY, eoOR)) {
      if (Spans(Node) || IsCrossTableCondition(FQuery, Node->FLeftExpToken) ||
          IsCrossTableCondition(FQuery, Node->FRightExpToken))
        return ToScan(Slot);
      return false;
    }
    if (IsComparisonExpToken(Node)) {
      const bool LeftColumns = ExpTokenContainsField(Node->FLeftExpToken);
      const bool RightColumns = ExpTokenContainsField(Node->FRightExpToken);
      if (LeftColumns && RightColumns) return WalkColumnComparison(Slot);
      if (!LeftColumns && RightColumns) FlipCompareExpToken(*Node);
      return Spans(Node) ? ToScan(Slot) : false;
    }
    if (Node != nullptr && (Node->FTokenType == etEXTBINARY || Node->FTokenType == etFUNC))
      return Spans(Node) ? ToScan(Slot) : false;
    return false;
  }

  bool WalkColumnComparison(TExpToken*& Slot) {
    TExpToken* Node = Slot;
    if (Spans(Node->FLeftExpToken) || Spans(Node->FRightExpToken)) return ToScan(Slot);
    TNames LeftNames, RightNames;
    CollectConditionAliases(FQuery, Node->FLeftExpToken, LeftNames);
    CollectConditionAliases(FQuery, Node->FRightExpToken, RightNames);
    // Columns of another block's result only: nothing to join.
    if (LeftNames.empty() || RightNames.empty()) return false;
    if (SameTextNoCase(LeftNames.front(), RightNames.front())) return false;
    TSourceTable* S = TableOfAlias(FQuery, LeftNames.front());
    TSourceTable* T = TableOfAlias(FQuery, RightNames.front());
    if (S == nullptr || T == nullptr)
      FQuery.Verifier().GeneralError(
          Node, "Internal error: cannot validate table correlation names involved in join");
    if (S->FJoinOrder > T->FJoinOrder) {
      FlipCompareExpToken(*Node);
      std::swap(S, T);
    }
    if (S->IsJoinedTo(jtInner, T)) return Join(Slot, S, T);
    if (LeftOuterBetween(S, T)) return ToScan(Slot);
    if (T->IsJoinedTo(jtInner, S)) {
      FlipCompareExpToken(*Node);
      return Join(Slot, T, S);
    }
    if (!IsInnerJoinTarget(FQuery, T)) return Join(Slot, S, T);
    if (FInnerOnly && IsInnerJoinTarget(FQuery, S)) return MergeJoinTrees(Slot, S, T);
    if (FInnerOnly ? RealJoinsReach(T, S) : JoinChainReaches(T, S) || IsInnerJoinTarget(FQuery, S))
      return ToScan(Slot);
    if (FQuery.QueryType() != kQuerySelect && S == FQuery.MasterSourceTable()) {
      // T's chain turned round leads back to S when S heads it already.
      if (JoinsOnlyConstantSide(*Node) || RealJoinsReach(S, T)) return ToScan(Slot);
      ReverseJoin(FQuery, jtInner, T);
      RenumberJoinOrders(FQuery);
      return Join(Slot, S, T);
    }
    FlipCompareExpToken(*Node);
    const std::vector<uint16_t> Orders = JoinOrders();
    S->FJoinOrder = static_cast<uint16_t>(T->FJoinOrder + 1);
    S->BumpJoinOrders();
    if (!CanJoin(*Node, T, S)) {
      RestoreJoinOrders(Orders);
      FlipCompareExpToken(*Node);
      return ToScan(Slot);
    }
    return AddInnerJoin(Slot, T, S);
  }

  // A SELECT of inner joins alone (FInnerOnly) places its conditions
  // without regard to the cartesian joins of its FROM list, which only link
  // the trees of real joins, in whatever order: a condition between two
  // trees joins them, and only a ring of real joins is refused. The
  // cartesian joins are then laid anew: each tree's head to the next, in
  // join order, and the tables numbered in the order reading reaches them.
  void RelinkCartesianJoins() {
    std::vector<TSourceTable*> Heads;
    for (const auto& Table : FQuery.FSourceTables) {
      std::erase_if(Table->FJoins, [](const auto& Join) { return Join->FJoinType == jtNone; });
      if (!IsJoinTarget(FQuery, Table.get(), /*RealOnly=*/true)) Heads.push_back(Table.get());
    }
    std::stable_sort(Heads.begin(), Heads.end(), [](const TSourceTable* A, const TSourceTable* B) {
      return A->FJoinOrder < B->FJoinOrder;
    });
    uint16_t Order = 0;
    for (std::size_t h = 0; h < Heads.size(); ++h) {
      NumberJoinTree(*Heads[h], Order, 1);
      if (h + 1 < Heads.size()) Heads[h]->AddJoin(jtNone, nullptr, Heads[h + 1]);
    }
  }

  void NumberJoinTree(TSourceTable& Table, uint16_t& Order, std::size_t Depth) {
    CheckJoinWalkDepth(FQuery, Depth);
    Table.FJoinOrder = ++Order;
    for (const auto& Join : Table.FJoins)
      if (Join->FJoinType != jtNone) NumberJoinTree(*Join->FTargetTable, Order, Depth + 1);
  }

  // S and T are both targets of inner joins. When they are in separate
  // trees of inner joins, T's tree is turned round so that T heads it, and
  // joins below S: the condition then filters T's reads instead of being
  // tested on every combination of the two trees' rows, which grows as the
  // product of their sizes. Only for a SELECT without outer joins, whose
  // driver may change and whose conditions all hold on the joined rows
  // alike; a tree that would close a ring of joins stays apart.
  bool MergeJoinTrees(TExpToken*& Slot, TSourceTable* S, TSourceTable* T) {
    if (JoinsOnlyConstantSide(*Slot) || FindJoinRoot(FQuery, T) == FindJoinRoot(FQuery, S))
      return ToScan(Slot);
    // The join orders set so far stay (renumbering them by position would
    // undo those set for tables joined below others); T's tree is
    // numbered anew below S.
    HeadInnerJoinTree(T);
    T->FJoinOrder = static_cast<uint16_t>(S->FJoinOrder + 1);
    T->BumpJoinOrders();
    return AddInnerJoin(Slot, S, T);
  }

  // Turns each inner join on the way from T up to the head of its tree
  // round, so that T heads the tree. Unlike ReverseJoin, this leaves the
  // cartesian joins and the tables' places as they are: while conditions
  // are placed, the cartesian joins may still lead round in a ring.
  void HeadInnerJoinTree(TSourceTable* T) {
    std::vector<TSourceTable*> Path{T};
    while (TSourceTable* Source = FindJoinSourceOfType(FQuery, jtInner, Path.back())) {
      CheckJoinWalkDepth(FQuery, Path.size());
      Path.push_back(Source);
    }
    for (std::size_t i = 0; i + 1 < Path.size(); ++i) {
      TSourceTable* Target = Path[i];
      TSourceTable* Source = Path[i + 1];
      auto At = std::find_if(Source->FJoins.begin(), Source->FJoins.end(), [&](const auto& Join) {
        return Join->FTargetTable == Target && Join->FJoinType == jtInner;
      });
      std::unique_ptr<TJoin> Join = std::move(*At);
      Source->FJoins.erase(At);
      Join->FSourceTable = Target;
      Join->FTargetTable = Source;
      Join->FlipJoinTokens();
      Target->FJoins.push_back(std::move(Join));
    }
  }

  bool HasOuterJoins() const {
    for (const auto& Table : FQuery.FSourceTables)
      for (const auto& Join : Table->FJoins)
        if (Join->FJoinType == jtLeftOuter || Join->FJoinType == jtRightOuter) return true;
    return false;
  }

  std::vector<uint16_t> JoinOrders() const {
    std::vector<uint16_t> Orders;
    for (const auto& Table : FQuery.FSourceTables) Orders.push_back(Table->FJoinOrder);
    return Orders;
  }

  void RestoreJoinOrders(const std::vector<uint16_t>& Orders) {
    for (std::size_t i = 0; i < Orders.size(); ++i) FQuery.FSourceTables[i]->FJoinOrder = Orders[i];
  }

  // The right side computes with a constant (a column plus 1): no index of
  // the target serves such a join.
  static bool JoinsOnlyConstantSide(const TExpToken& Node) {
    const TExpToken* Right = Node.FRightExpToken;
    return Right->FTokenType != etCONST && ExpTokenContainsConstant(Right);
  }

  // A condition whose right side computes, or that would close a ring of
  // joins, is tested on the joined rows instead.
  bool CanJoin(const TExpToken& Node, const TSourceTable* Source,
               const TSourceTable* Target) const {
    if (JoinsOnlyConstantSide(Node)) return false;
    return FInnerOnly ? !RealJoinsReach(Target, Source) : !ClosesJoinRing(FQuery, Source, Target);
  }

  bool Join(TExpToken*& Slot, TSourceTable* Source, TSourceTable* Target) {
    if (!CanJoin(*Slot, Source, Target)) return ToScan(Slot);
    return AddInnerJoin(Slot, Source, Target);
  }

  bool AddInnerJoin(TExpToken*& Slot, TSourceTable* Source, TSourceTable* Target) {
    Source->AddJoin(jtInner, Detach(Slot), Target);
    FQuery.FJoinedResult = true;
    return true;
  }

  TDataQuery& FQuery;
  bool FInnerOnly = false;
};

// ---- JOIN clauses ----

// The table a JOIN clause's condition joins its target to.
TSourceTable* FindJoinSource(const TDataQuery& Query, TExpToken* Condition,
                             const TSourceTable* Target) {
  if (Condition == nullptr) return nullptr;
  if (IsOperator(Condition, etBINARY, eoAND) || IsOperator(Condition, etBINARY, eoOR)) {
    TSourceTable* Left = FindJoinSource(Query, Condition->FLeftExpToken, Target);
    TSourceTable* Right = FindJoinSource(Query, Condition->FRightExpToken, Target);
    if (Left == nullptr || Right == nullptr) return Left == nullptr ? Right : Left;
    return Left->FJoinOrder >= Right->FJoinOrder ? Left : Right;
  }
  if (IsComparisonExpToken(Condition)) {
    const bool LeftColumns = ExpTokenContainsField(Condition->FLeftExpToken);
    const bool RightColumns = ExpTokenContainsField(Condition->FRightExpToken);
    if (LeftColumns && RightColumns) {
      TSourceTable* Left = FirstColumnTable(Query, Condition->FLeftExpToken);
      if (Left != Target) return Left;
      TSourceTable* Right = FirstColumnTable(Query, Condition->FRightExpToken);
      if (Right == nullptr || Right == Target) return nullptr;
      FlipCompareExpToken(*Condition);
      return Right;
    }
    // A condition on the target alone names no source.
    TSourceTable* Table =
        FirstColumnTable(Query, LeftColumns ? Condition->FLeftExpToken : Condition->FRightExpToken);
    return Table == Target ? nullptr : Table;
  }
  if (IsOperator(Condition, etUNARY, eoNOT))
    return FindJoinSource(Query, Condition->FLeftExpToken, Target);
  if (Condition->FTokenType == etEXTBINARY || Condition->FTokenType == etFUNC)
    for (const TExpToken* Argument : Condition->FArgumentExpTokens) {
      TSourceTable* Table = FirstColumnTable(Query, Argument);
      if (Table != nullptr && Table != Target) return Table;
    }
  return nullptr;
}

// ---- Reduction of join conditions ----

class TJoinReduction {
 public:
  TJoinReduction(TDataQuery& Query, TJoin& Join) : FQuery(Query), FJoin(Join) {}

  void Run() {
    TTreeLoan Condition(FJoin.FJoinTokens);
    Walk(Condition.Tree(), false, true);
  }

 private:
  bool ToScan(TExpToken*& Slot) {
    ScanTableOf(Slot).AddJoinScanTokens(Detach(Slot));
    return true;
  }

  // The table whose reads test a part moved out of the join: the target,
  // unless the part reads a table read after it. A RIGHT JOIN turned round
  // leaves its condition reading the tables joined below its new target;
  // such a part is tested by the last of them read, when inner joins lead
  // there from the target (a row it refuses refuses the whole combination,
  // as the condition would). Any other table read later could not be read
  // yet when the part is tested: refused.
  TSourceTable& ScanTableOf(const TExpToken* Part) const {
    const std::vector<const TSourceTable*> Order = ReadingOrder(FQuery);
    const auto ReadAt = [&Order](const TSourceTable* Table) {
      return std::find(Order.begin(), Order.end(), Table) - Order.begin();
    };
    std::vector<TSourceTable*> Tables;
    CollectConditionTables(FQuery, Part, Tables);
    TSourceTable* Last = FJoin.FTargetTable;
    for (TSourceTable* Table : Tables)
      if (ReadAt(Table) > ReadAt(Last)) Last = Table;
    if (Last != FJoin.FTargetTable && !InnerJoinsReach(FJoin.FTargetTable, Last))
      FQuery.Verifier().GeneralError(
          const_cast<TExpToken*>(Part),
          "Table correlation name " + Last->AliasName() + " in JOIN clause expression is invalid");
    return *Last;
  }

  bool Spans(const TExpToken* Token) const {
    TNames Names;
    return CollectConditionAliases(FQuery, Token, Names);
  }

  bool Optimizable(const TExpToken* Token) const {
    TExpTokenHolder Tree = FJoin.BuildNextJoinFilter(Token, FQuery.FLocaleID);
    return Tree != nullptr && GetExpressionOptimizeLevel(*FJoin.FTargetTable->DataCursor(),
                                                         Tree.get(), false) != olNone;
  }

  bool Walk(TExpToken*& Slot, bool UnderOr, bool Whole) {
    TExpToken* Node = Slot;
    const bool And = IsOperator(Node, etBINARY, eoAND);
    const bool Or = IsOperator(Node, etBINARY, eoOR);
    if (And || Or) {
      if (Or && Spans(Node)) return ToScan(Slot);
      if (!IsCrossTableCondition(FQuery, Node->FLeftExpToken) &&
          !IsCrossTableCondition(FQuery, Node->FRightExpToken))
        return SingleTablePart(Slot, UnderOr, Whole);
      const bool Left = Walk(Node->FLeftExpToken, UnderOr || Or, false);
      const bool Right = Walk(Node->FRightExpToken, UnderOr || Or, false);
      return CloseUpLogical(Slot, Left, Right);
    }
    if (IsComparisonExpToken(Node) && ExpTokenContainsField(Node->FLeftExpToken) &&
        ExpTokenContainsField(Node->FRightExpToken)) {
      const TSourceTable* Left = SingleTableOf(FQuery, Node->FLeftExpToken);
      const TSourceTable* Right = SingleTableOf(FQuery, Node->FRightExpToken);
      const bool Links = (Left == FJoin.FSourceTable && Right == FJoin.FTargetTable) ||
                         (Left == FJoin.FTargetTable && Right == FJoin.FSourceTable);
      return Links ? false : ToScan(Slot);
    }
    return SingleTablePart(Slot, UnderOr, Whole);
  }

  bool SingleTablePart(TExpToken*& Slot, bool UnderOr, bool Whole) {
    TExpToken* Node = Slot;
    if (IsComparisonExpToken(Node) && !ExpTokenContainsField(Node->FLeftExpToken) &&
        ExpTokenContainsField(Node->FRightExpToken))
      FlipCompareExpToken(*Node);
    if (Spans(Node)) return ToScan(Slot);
    if (FJoin.FJoinType == jtInner && !UnderOr) {
      AddToWhere(FQuery, Detach(Slot));
      return true;
    }
    if (FJoin.FJoinType == jtLeftOuter && !UnderOr && Whole && !Optimizable(Node))
      return ToScan(Slot);
    return false;
  }

  TDataQuery& FQuery;
  TJoin& FJoin;
};

}  // namespace

// ---- Analysis ----

std::vector<const TSourceTable*> ReadingOrder(const TDataQuery& Query) {
  std::vector<const TSourceTable*> Order;
  std::vector<const TSourceTable*> Pending{Query.MasterSourceTable()};
  while (!Pending.empty()) {
    const TSourceTable* Table = Pending.back();
    Pending.pop_back();
    if (std::find(Order.begin(), Order.end(), Table) != Order.end()) continue;
    Order.push_back(Table);
    for (auto Join = Table->FJoins.rbegin(); Join != Table->FJoins.rend(); ++Join)
      Pending.push_back((*Join)->FTargetTable);
  }
  return Order;
}

void CollectConditionTables(const TDataQuery& Query, const TExpToken* Condition,
                            std::vector<TSourceTable*>& Tables) {
  if (Condition == nullptr) return;
  TSourceTable* Table = TableOfColumn(Query, Condition);
  if (Table != nullptr && std::find(Tables.begin(), Tables.end(), Table) == Tables.end())
    Tables.push_back(Table);
  CollectConditionTables(Query, Condition->FLeftExpToken, Tables);
  CollectConditionTables(Query, Condition->FRightExpToken, Tables);
  for (const TExpToken* Argument : Condition->FArgumentExpTokens)
    CollectConditionTables(Query, Argument, Tables);
}

bool ContainsSubSelect(const TExpToken* Condition) {
  if (Condition == nullptr) return false;
  if (IsInSubSelect(Condition)) return true;
  if (ContainsSubSelect(Condition->FLeftExpToken) || ContainsSubSelect(Condition->FRightExpToken))
    return true;
  for (const TExpToken* Argument : Condition->FArgumentExpTokens)
    if (ContainsSubSelect(Argument)) return true;
  return false;
}

TSourceTable* TableOfColumn(const TDataQuery& Query, const TExpToken* Token) {
  if (Token == nullptr || Token->FTokenType != etFIELD) return nullptr;
  for (const auto& Table : Query.FSourceTables)
    if (Token->FDataSource == Table.get()) return Table.get();
  return nullptr;
}

bool CollectConditionAliases(const TDataQuery& Query, const TExpToken* Condition, TNames& Names) {
  Names.clear();
  if (Condition == nullptr) return false;
  switch (Condition->FTokenType) {
    case etUNARY:
      return CollectConditionAliases(Query, Condition->FLeftExpToken, Names);
    case etBINARY: {
      TNames Left, Right;
      if (CollectConditionAliases(Query, Condition->FLeftExpToken, Left) ||
          CollectConditionAliases(Query, Condition->FRightExpToken, Right))
        return true;
      const bool Spans = CombineAliasLists(Left, Right, Names);
      return IsComparisonExpToken(Condition) && ExpTokenContainsField(Condition->FLeftExpToken) &&
                     ExpTokenContainsField(Condition->FRightExpToken)
                 ? false
                 : Spans;
    }
    case etEXTBINARY:
    case etFUNC: {
      if (IsInSubSelect(Condition)) return true;
      for (const TExpToken* Argument : Condition->FArgumentExpTokens) {
        TNames Own, Combined;
        if (CollectConditionAliases(Query, Argument, Own)) return true;
        if (CombineAliasLists(Names, Own, Combined)) return true;
        Names = std::move(Combined);
      }
      return false;
    }
    case etFIELD: {
      const TSourceTable* Table = TableOfColumn(Query, Condition);
      if (Table != nullptr) Names.push_back(Table->AliasName());
      return false;
    }
    default:
      return false;
  }
}

bool IsCrossTableCondition(const TDataQuery& Query, const TExpToken* Condition) {
  if (Condition == nullptr) return false;
  const auto Differ = [&Query](const TExpToken* A, const TExpToken* B) {
    if (!ExpTokenContainsField(A) || !ExpTokenContainsField(B)) return false;
    TNames NamesA, NamesB, Out;
    const bool Spans =
        CollectConditionAliases(Query, A, NamesA) || CollectConditionAliases(Query, B, NamesB);
    return Spans || CombineAliasLists(NamesA, NamesB, Out) ||
           (NamesA.size() == 1 && NamesB.size() == 1 && !SameTextNoCase(NamesA[0], NamesB[0]));
  };
  if (Condition->FTokenType == etUNARY)
    return IsCrossTableCondition(Query, Condition->FLeftExpToken);
  if (IsOperator(Condition, etBINARY, eoAND) || IsOperator(Condition, etBINARY, eoOR))
    return IsCrossTableCondition(Query, Condition->FLeftExpToken) ||
           IsCrossTableCondition(Query, Condition->FRightExpToken);
  if (IsComparisonExpToken(Condition))
    return Differ(Condition->FLeftExpToken, Condition->FRightExpToken);
  if (Condition->FTokenType == etEXTBINARY && Condition->FArgumentExpTokens.size() >= 2)
    return Differ(Condition->FArgumentExpTokens[0], Condition->FArgumentExpTokens[1]);
  return false;
}

TSourceTable* FindJoinSourceOfType(const TDataQuery& Query, TJoinType JoinType,
                                   const TSourceTable* Table) {
  for (const auto& Source : Query.FSourceTables)
    if (Source->IsJoinedTo(JoinType, Table)) return Source.get();
  return nullptr;
}

bool IsInnerJoinTarget(const TDataQuery& Query, const TSourceTable* Table) {
  return FindJoinSourceOfType(Query, jtInner, Table) != nullptr;
}

bool IsInJoinChainOfType(const TDataQuery& Query, TJoinType JoinType, const TSourceTable* Table) {
  for (std::size_t Steps = 0; Table != nullptr && Steps <= Query.FSourceTables.size(); ++Steps) {
    if (FindJoinSourceOfType(Query, JoinType, Table) != nullptr) return true;
    Table = FindJoinSourceOfType(Query, jtInner, Table);
  }
  return false;
}

TSourceTable* FindJoinRoot(const TDataQuery& Query, TSourceTable* Table) {
  for (std::size_t Steps = 0; Steps <= Query.FSourceTables.size(); ++Steps) {
    TSourceTable* Source = FindJoinSourceOfType(Query, jtInner, Table);
    if (Source == nullptr) Source = FindJoinSourceOfType(Query, jtLeftOuter, Table);
    if (Source == nullptr) Source = FindJoinSourceOfType(Query, jtRightOuter, Table);
    if (Source == nullptr) return Table;
    Table = Source;
  }
  return Table;
}

// A join's filter is built when its source moves to a row and kept while
// the joins listed before it under the same source move on: a table its
// condition reads besides its target must be read no later than its
// source, or the filter would hold that table's row from before.
bool JoinConditionsInOrder(const TDataQuery& Query) {
  const std::vector<const TSourceTable*> Order = ReadingOrder(Query);
  const auto ReadAt = [&Order](const TSourceTable* Table) {
    return std::find(Order.begin(), Order.end(), Table) - Order.begin();
  };
  for (const auto& Source : Query.FSourceTables)
    for (const auto& Join : Source->FJoins) {
      if (!ReferencesOnlyEarlierTables(Query, Join->FJoinTokens.get(),
                                       Join->FTargetTable->FJoinOrder))
        return false;
      std::vector<TSourceTable*> Tables;
      CollectConditionTables(Query, Join->FJoinTokens.get(), Tables);
      for (const TSourceTable* Table : Tables)
        if (Table != Join->FTargetTable && ReadAt(Table) > ReadAt(Source.get())) return false;
    }
  return true;
}

// ---- Preparation ----

void AddCartesianJoins(TDataQuery& Query) {
  for (std::size_t i = 0; i + 1 < Query.FSourceTables.size(); ++i)
    Query.FSourceTables[i]->AddJoin(jtNone, nullptr, Query.FSourceTables[i + 1].get());
}

void BuildJoinClauses(TDataQuery& Query) {
  for (const auto& Clause : Query.FJoinExpressions) {
    TExpToken* Condition = Clause->FJoinTokens.get();
    TSourceTable* Target = Clause->FTargetTable;
    VerifyCondition(Query, Condition, ResolveConditionField);
    TSourceTable* Source = FindJoinSource(Query, Condition, Target);
    if (Source == nullptr)
      Query.Verifier().GeneralError(
          Condition, "JOIN clause expression for table " + Target->AliasName() + " is invalid");
    if (Source->FJoinOrder >= Target->FJoinOrder ||
        !ReferencesOnlyEarlierTables(Query, Condition, Target->FJoinOrder))
      Query.Verifier().GeneralError(Condition, "Table correlation name " + Source->AliasName() +
                                                    " in JOIN clause expression is invalid");
    Source->AddJoin(Clause->FJoinType, Clause->FJoinTokens.release(), Target);
  }
}

void ConvertRightJoins(TDataQuery& Query) {
  for (bool Converted = true; Converted;) {
    Converted = false;
    for (const auto& Table : Query.FSourceTables) {
      if (!IsInJoinChainOfType(Query, jtRightOuter, Table.get())) continue;
      if (Query.QueryType() != kQuerySelect &&
          FindJoinRoot(Query, Table.get()) == Query.MasterSourceTable())
        Query.Verifier().GeneralError(
            Table->FLine, Table->FColumn,
            Table->TableName() + " table cannot be the target of a RIGHT OUTER JOIN");
      ReverseJoin(Query, jtRightOuter, Table.get());
      RenumberJoinOrders(Query);
      Converted = true;
      break;
    }
  }
}

namespace {

// ReverseJoin, Depth tables up the chain.
void ReverseJoinAt(TDataQuery& Query, TJoinType JoinType, TSourceTable* Table, std::size_t Depth) {
  CheckJoinWalkDepth(Query, Depth);
  TJoinType Found = JoinType;
  TSourceTable* Source = FindJoinSourceOfType(Query, JoinType, Table);
  if (Source == nullptr && JoinType == jtRightOuter) {
    for (const TJoinType Fallback : {jtInner, jtNone}) {
      Source = FindJoinSourceOfType(Query, Fallback, Table);
      Found = Fallback;
      if (Source != nullptr) break;
    }
  }
  if (Source == nullptr) return;
  ReverseJoinAt(Query, JoinType, Source, Depth + 1);
  auto At = std::find_if(Source->FJoins.begin(), Source->FJoins.end(), [&](const auto& Join) {
    return Join->FTargetTable == Table && Join->FJoinType == Found;
  });
  if (At == Source->FJoins.end())
    Query.QueryStatement().ExecuteError("Internal error: join optimization error");
  std::unique_ptr<TJoin> Join = std::move(*At);
  Source->FJoins.erase(At);
  const bool SourceHadMany = !Source->FJoins.empty();
  Join->FSourceTable = Table;
  Join->FTargetTable = Source;
  Join->FlipJoinTokens();
  if (Join->FJoinType == jtRightOuter) Join->FJoinType = jtLeftOuter;
  const std::size_t Position = Table->GetJoinPosition(*Join);
  Table->FJoins.insert(Table->FJoins.begin() + static_cast<std::ptrdiff_t>(Position),
                       std::move(Join));
  auto& Tables = Query.FSourceTables;
  const std::size_t TableAt = PositionOf(Query, Table);
  const std::size_t SourceAt = PositionOf(Query, Source);
  if (!SourceHadMany) {
    std::swap(Tables[TableAt], Tables[SourceAt]);
    return;
  }
  // The table takes its old source's place, and so do its other targets,
  // behind it.
  std::vector<TSourceTable*> Moving{Table};
  for (const auto& Each : Table->FJoins)
    if (Each->FTargetTable != Source) Moving.push_back(Each->FTargetTable);
  std::vector<std::unique_ptr<TSourceTable>> Moved;
  for (TSourceTable* Each : Moving) {
    const std::size_t From = PositionOf(Query, Each);
    if (From < TableAt && Each != Table) continue;
    Moved.push_back(std::move(Tables[From]));
    Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(From));
  }
  const std::size_t Place = PositionOf(Query, Source);
  Tables.insert(Tables.begin() + static_cast<std::ptrdiff_t>(Place),
                std::make_move_iterator(Moved.begin()), std::make_move_iterator(Moved.end()));
}

}  // namespace

void ReverseJoin(TDataQuery& Query, TJoinType JoinType, TSourceTable* Table) {
  ReverseJoinAt(Query, JoinType, Table, 1);
}

void ExtractJoinConditions(TDataQuery& Query) {
  TJoinExtraction(Query).Run();
}

void SortSourceTablesByJoinOrder(TDataQuery& Query) {
  std::stable_sort(Query.FSourceTables.begin(), Query.FSourceTables.end(),
                   [](const auto& A, const auto& B) { return A->FJoinOrder < B->FJoinOrder; });
}

void RenumberJoinOrders(TDataQuery& Query) {
  uint16_t Order = 0;
  for (const auto& Table : Query.FSourceTables) Table->FJoinOrder = ++Order;
}

void RemoveRedundantJoins(TDataQuery& Query) {
  for (const auto& Source : Query.FSourceTables) {
    auto& Joins = Source->FJoins;
    for (std::size_t i = Joins.size(); i-- > 0;) {
      TJoin& Join = *Joins[i];
      if (IsJoinTarget(Query, Join.FTargetTable, true, &Join)) {
        if (Join.FJoinType != jtNone)
          Query.Verifier().GeneralError(
              Join.FTargetTable->FLine, Join.FTargetTable->FColumn,
              "Table correlation name " + Join.FTargetTable->AliasName() +
                  " is the target of multiple join conditions in the WHERE or JOIN clause");
        Joins.erase(Joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (Join.FJoinType == jtNone && Join.FTargetTable->FJoinOrder == 1) {
        Joins.erase(Joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void ReduceAllJoins(TDataQuery& Query) {
  for (const auto& Source : Query.FSourceTables)
    for (const auto& Join : Source->FJoins)
      if (Join->FJoinTokens != nullptr) TJoinReduction(Query, *Join).Run();
}

void BuildJoins(TDataQuery& Query) {
  AddCartesianJoins(Query);
  BuildJoinClauses(Query);
  ConvertRightJoins(Query);
}

void PlaceJoinConditions(TDataQuery& Query) {
  ExtractJoinConditions(Query);
  SortSourceTablesByJoinOrder(Query);
  RenumberJoinOrders(Query);
  RemoveRedundantJoins(Query);
  if (Query.FHasScanExpressions)
    VerifyCondition(Query, Query.FScanExpressionTokens.get(), ResolveConditionField);
  if (Query.FJoinedResult) {
    ReduceAllJoins(Query);
    if (Query.FWhereExpressionTokens) ExtractJoinConditions(Query);
  }
  CheckJoinTree(Query);
}

void CheckJoinTree(const TDataQuery& Query) {
  std::vector<const TSourceTable*> Reached{Query.MasterSourceTable()};
  for (std::size_t Next = 0; Next < Reached.size(); ++Next)
    for (const auto& Join : Reached[Next]->FJoins) {
      if (std::find(Reached.begin(), Reached.end(), Join->FTargetTable) != Reached.end())
        Query.QueryStatement().ExecuteError("Internal error: join optimization error");
      Reached.push_back(Join->FTargetTable);
    }
  if (Reached.size() != Query.FSourceTables.size())
    Query.QueryStatement().ExecuteError("Internal error: join optimization error");
}

TOptimizeLevel GetJoinOptimizeLevel(TDataQuery& Query) {
  TOptimizeLevel Level = olFull;
  for (const auto& Source : Query.FSourceTables)
    for (const auto& Join : Source->FJoins) {
      if (Join->FJoinTokens == nullptr) continue;
      TExpTokenHolder Tree = Join->BuildNextJoinFilter(Join->FJoinTokens.get(), Query.FLocaleID);
      Join->FJoinOptimizeLevel =
          GetExpressionOptimizeLevel(*Join->FTargetTable->DataCursor(), Tree.get(), false);
      Level = EvaluateAndOptimizeLevels(Level, Join->FJoinOptimizeLevel);
    }
  return Level;
}

}  // namespace kolvex
