// The join structure of a query block over several tables: which table
// drives, which conditions become joins, which stay with single tables and
// which are left to the candidate rows (the scan expression).
//
// Preparation runs BuildJoins (AddCartesianJoins, BuildJoinClauses,
// ConvertRightJoins), then after the WHERE condition is verified
// PlaceJoinConditions (ExtractJoinConditions, SortSourceTablesByJoinOrder
// and RenumberJoinOrders, RemoveRedundantJoins, ReduceAllJoins and the
// extraction once more). Afterwards the WHERE condition holds only
// single-table conditions under AND, FSourceTables is in join order with
// the driver first, and every table is reached from the driver through the
// joins.
//
// Errors: the texts of the join checks are SQL parse errors raised through
// the statement's verifier at the condition or table.
#pragma once

#include <string>
#include <vector>

#include "engine/cursor/read/optimize_level.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

// ---- Analysis ----

// The correlation names a condition reads (sorted, case-insensitively
// unique); true when it spans tables: a part reads several tables other
// than as the two sides of one comparison, or holds IN (SELECT ...).
bool CollectConditionAliases(const TDataQuery& Query, const TExpToken* Condition,
                             std::vector<std::string>& Names);
// Whether the condition holds IN (SELECT ...) anywhere.
bool ContainsSubSelect(const TExpToken* Condition);
// Whether the condition links two tables: a comparison, LIKE, IN or BETWEEN
// whose sides read different tables, reached through NOT, AND and OR.
bool IsCrossTableCondition(const TDataQuery& Query, const TExpToken* Condition);
// The source table of a column node of the block; nullptr for a column of
// another block, or for no column.
TSourceTable* TableOfColumn(const TDataQuery& Query, const TExpToken* Token);

TSourceTable* FindJoinSourceOfType(const TDataQuery& Query, TJoinType JoinType,
                                   const TSourceTable* Table);
bool IsInnerJoinTarget(const TDataQuery& Query, const TSourceTable* Table);
// The table, or one reached from it backwards through inner joins, is the
// target of a join of that type.
bool IsInJoinChainOfType(const TDataQuery& Query, TJoinType JoinType, const TSourceTable* Table);
// Follows the join sources backwards to the first table with none.
TSourceTable* FindJoinRoot(const TDataQuery& Query, TSourceTable* Table);
// The tables in the order reading positions them: the driver, then for
// each of its joins in turn the target and what the target's joins reach.
// A table is read while every table before it stands on its current row.
std::vector<const TSourceTable*> ReadingOrder(const TDataQuery& Query);
// The tables of the block whose columns the condition reads, each once.
void CollectConditionTables(const TDataQuery& Query, const TExpToken* Condition,
                            std::vector<TSourceTable*>& Tables);
// Every join condition reads only tables up to its target in join order, and
// besides its target only tables read no later than its source.
bool JoinConditionsInOrder(const TDataQuery& Query);

// ---- Preparation ----

void AddCartesianJoins(TDataQuery& Query);
void BuildJoinClauses(TDataQuery& Query);
void ConvertRightJoins(TDataQuery& Query);
// Turns the join of JoinType that targets Table round, so that Table leads
// its chain (its source's own incoming join first); renumber afterwards.
void ReverseJoin(TDataQuery& Query, TJoinType JoinType, TSourceTable* Table);
void ExtractJoinConditions(TDataQuery& Query);
void SortSourceTablesByJoinOrder(TDataQuery& Query);
void RenumberJoinOrders(TDataQuery& Query);
void RemoveRedundantJoins(TDataQuery& Query);
// Moves out of every join what should not filter its target: parts over
// more tables to the target's scan conditions, an inner join's single-table
// parts to WHERE, and a left outer join's whole condition to the scan
// conditions when no index serves it.
void ReduceAllJoins(TDataQuery& Query);
// Before the WHERE condition is verified: cartesian joins, JOIN clauses,
// RIGHT joins turned into LEFT ones.
void BuildJoins(TDataQuery& Query);
// After it: the WHERE condition's cross-table parts extracted, the tables
// in join order, redundant joins dropped, the joins reduced and the WHERE
// condition's new parts extracted in turn. A condition that would close a
// ring of joins is tested on the joined rows instead.
void PlaceJoinConditions(TDataQuery& Query);
// The joins form a tree under the driver: the driver is the target of no
// join, and following the joins from it reaches every table of the block
// exactly once (no ring, no table joined twice, none left out). Reading
// recurses along the joins, so this keeps it finite and every table read.
// Raises the internal join optimisation error otherwise.
void CheckJoinTree(const TDataQuery& Query);

// The rating of every join filter on its target (stored in each join),
// combined by the rules of AND.
TOptimizeLevel GetJoinOptimizeLevel(TDataQuery& Query);

}  // namespace kolvex
