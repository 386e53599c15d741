// Tests and small edits on condition trees, shared by the filter rewriting,
// the optimiser and the SQL engine.
//
// The tests walk the left and right operands of unary, binary and compare
// nodes and the arguments of extended predicates and functions.
#pragma once

#include "engine/expr/token/exp_token.h"

namespace kolvex {

// The aggregates: SUM, RUNSUM, COUNT, MIN, MAX, AVG, STDDEV and LIST.
bool IsAggregateOperator(TExpOperator Operator);
// =, <>, >, <, >= and <=.
bool IsComparisonOperator(TExpOperator Operator);
// A binary node of a comparison operator (null: false).
bool IsComparisonExpToken(const TExpToken* Token);
// NOT, AND or OR: the nodes through which conditions combine (null: false).
bool IsLogicalExpToken(const TExpToken* Token);

// A column node is reached.
bool ExpTokenContainsField(const TExpToken* Token);
// A column node is reached without passing through an aggregate function.
bool ExpTokenContainsNonAggregateField(const TExpToken* Token);
// A constant node is reached.
bool ExpTokenContainsConstant(const TExpToken* Token);
// A unary NOT is reached; the operand of a unary node is not searched.
bool ExpTokenContainsNot(const TExpToken* Token);
// A TEXTSEARCH function is reached.
bool ExpTokenContainsTextSearch(const TExpToken* Token);
// An aggregate function is reached through unary, binary, extended-predicate
// and function nodes; the operands of compare nodes are not searched.
bool ExpTokenContainsAggregate(const TExpToken* Token);

// < and >, <= and >= exchange (operator and literal); = and <> stay.
void MirrorCompareOperator(TExpToken& Token);
// Exchanges the left and right operands.
void SwapExpTokenOperands(TExpToken& Token);
// Mirror, then swap: 5 < x becomes x > 5, which keeps the meaning.
void FlipCompareExpToken(TExpToken& Token);
// A and B change places: each parent links the other node where it linked
// its own (as left or right operand), and each node's parent link names its
// new parent. Two operands of one parent swap sides.
void ExchangeExpTokens(TExpToken& A, TExpToken& B);
// Expression null takes Condition; otherwise Expression becomes a new AND
// node (Boolean) over the old Expression and Condition, which it then owns.
void AppendAndExpToken(TExpToken*& Expression, TExpToken* Condition);

}  // namespace kolvex
