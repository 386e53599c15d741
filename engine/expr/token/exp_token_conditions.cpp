/*
 * Answers questions about condition trees and makes small edits to them in place. The searches
 * share AnyNode and differ in two predicates: what counts as a hit, and below which nodes the walk
 * goes on. The edits relink existing nodes and free none; AppendAndExpToken is the one that
 * allocates. Links run both downwards and upwards, so an edit that gives a node a new parent has
 * to change both ends.
 */
#include "engine/expr/token/exp_token_conditions.h"

#include <utility>

#include "engine/core/base/data_types.h"

namespace kolvex {

namespace {

// Whether Found holds for some node reached from Token, the walk going on
// below a node only while Descend allows it.
template <typename TFound, typename TDescend>
bool AnyNode(const TExpToken* Token, TFound Found, TDescend Descend) {
  if (Token == nullptr) return false;
  // The hit test runs before Descend, so a node that stops the walk can still be a hit itself.
  // ExpTokenContainsNot and ExpTokenContainsAggregate depend on this order.
  if (Found(*Token)) return true;
  if (!Descend(*Token)) return false;
  switch (Token->FTokenType) {
    case etUNARY:
    case etBINARY:
    case etCOMPARE:
      return AnyNode(Token->FLeftExpToken, Found, Descend) ||
             AnyNode(Token->FRightExpToken, Found, Descend);
    case etEXTBINARY:
    case etFUNC:
      for (std::size_t i = 0; i < Token->ArgumentCount(); ++i)
        if (AnyNode(Token->GetArgumentExpToken(i), Found, Descend)) return true;
      return false;
    default:
      return false;
  }
}

bool Always(const TExpToken&) {
  return true;
}

bool IsAggregateFunction(const TExpToken& Token) {
  return Token.FTokenType == etFUNC && IsAggregateOperator(Token.FTokenOperator);
}

}  // namespace

bool IsComparisonOperator(TExpOperator Operator) {
  // The range test needs the comparison operators to stay next to each other in TExpOperator, with
  // eoEQ first and eoLE last.
  return Operator >= eoEQ && Operator <= eoLE;
}

bool IsComparisonExpToken(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etBINARY &&
         IsComparisonOperator(Token->FTokenOperator);
}

bool IsLogicalExpToken(const TExpToken* Token) {
  return Token != nullptr && ((Token->FTokenType == etUNARY && Token->FTokenOperator == eoNOT) ||
                              (Token->FTokenType == etBINARY &&
                               (Token->FTokenOperator == eoAND || Token->FTokenOperator == eoOR)));
}

bool IsAggregateOperator(TExpOperator Operator) {
  return (Operator >= eoSUM && Operator <= eoSTDDEV) || Operator == eoLIST;
}

bool ExpTokenContainsField(const TExpToken* Token) {
  return AnyNode(
      Token, [](const TExpToken& T) { return T.FTokenType == etFIELD; }, Always);
}

// For SUM(a) + b the walk stops at SUM and finds b, so the answer is true; for SUM(a) + 1 it is
// false.
bool ExpTokenContainsNonAggregateField(const TExpToken* Token) {
  return AnyNode(
      Token, [](const TExpToken& T) { return T.FTokenType == etFIELD; },
      [](const TExpToken& T) { return !IsAggregateFunction(T); });
}

bool ExpTokenContainsConstant(const TExpToken* Token) {
  return AnyNode(
      Token, [](const TExpToken& T) { return T.FTokenType == etCONST; }, Always);
}

bool ExpTokenContainsNot(const TExpToken* Token) {
  return AnyNode(
      Token,
      [](const TExpToken& T) { return T.FTokenType == etUNARY && T.FTokenOperator == eoNOT; },
      [](const TExpToken& T) { return T.FTokenType != etUNARY; });
}

bool ExpTokenContainsTextSearch(const TExpToken* Token) {
  return AnyNode(
      Token,
      [](const TExpToken& T) { return T.FTokenType == etFUNC && T.FTokenOperator == eoTEXTSEARCH; },
      Always);
}

bool ExpTokenContainsAggregate(const TExpToken* Token) {
  return AnyNode(Token, IsAggregateFunction,
                 [](const TExpToken& T) { return T.FTokenType != etCOMPARE; });
}

void MirrorCompareOperator(TExpToken& Token) {
  // The literal follows, so that the SQL text of a flipped comparison reads
  // as it is evaluated.
  struct TMirror {
    TExpOperator From, To;
    const char* Literal;
  };
  static constexpr TMirror kMirror[] = {
      {eoLT, eoGT, ">"}, {eoGT, eoLT, "<"}, {eoLE, eoGE, ">="}, {eoGE, eoLE, "<="}};
  for (const TMirror& mirror : kMirror)
    if (Token.FTokenOperator == mirror.From) {
      Token.FTokenOperator = mirror.To;
      Token.FTokenLiteral = mirror.Literal;
      // Leaving at the first match is essential: after < has become >, the next table row would
      // match and turn it back into <.
      return;
    }
}

void SwapExpTokenOperands(TExpToken& Token) {
  // Both operands keep the same parent, so their FUpperExpToken links need no change.
  std::swap(Token.FLeftExpToken, Token.FRightExpToken);
}

void FlipCompareExpToken(TExpToken& Token) {
  MirrorCompareOperator(Token);
  SwapExpTokenOperands(Token);
}

void ExchangeExpTokens(TExpToken& A, TExpToken& B) {
  TExpToken* parentA = A.FUpperExpToken;
  TExpToken* parentB = B.FUpperExpToken;
  // Siblings need their own path. Relinking them one after the other would put B in A's place,
  // then find B in that same place and put A back.
  if (parentA != nullptr && parentA == parentB) {
    SwapExpTokenOperands(*parentA);
    return;
  }
  // Looks at the left and right links but not at argument lists, so a node that has a parent must
  // be an operand of it. A node without a parent is a root, and whoever holds the pointer to that
  // root has to update it.
  auto relink = [](TExpToken* Parent, TExpToken* From, TExpToken* To) {
    if (Parent == nullptr) return;
    if (Parent->FLeftExpToken == From)
      Parent->FLeftExpToken = To;
    else if (Parent->FRightExpToken == From)
      Parent->FRightExpToken = To;
  };
  relink(parentA, &A, &B);
  relink(parentB, &B, &A);
  A.FUpperExpToken = parentB;
  B.FUpperExpToken = parentA;
}

// Repeated calls build a chain that leans left: adding a, b and c in turn gives (a AND b) AND c. A
// first condition is taken as it is, with its parent link untouched.
void AppendAndExpToken(TExpToken*& Expression, TExpToken* Condition) {
  if (Expression == nullptr) {
    Expression = Condition;
    return;
  }
  auto* node = new TExpToken();
  node->FTokenType = etBINARY;
  node->FTokenOperator = eoAND;
  node->FTokenLiteral = "AND";
  node->FDataType = kDataTypeBoolean;
  // A Boolean is held as a uint16, hence 2 bytes.
  node->SetDataSize(2);
  node->FLeftExpToken = Expression;
  node->FRightExpToken = Condition;
  Expression->FUpperExpToken = node;
  if (Condition != nullptr) Condition->FUpperExpToken = node;
  // Changed last, because the old root is still needed above as the left operand and to receive
  // its parent link.
  Expression = node;
}

}  // namespace kolvex
