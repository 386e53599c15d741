// The WHERE filters of a simple function result (every column COUNT(*), or
// MIN or MAX through an index, over one table), kept on the master's cursor
// from one execution to the next. A search runs the same prepared statement
// again and again with one `?` value changed: each condition of the WHERE's
// AND chain is a filter of its own, and a condition whose filter tree is the
// same as at the last execution keeps its filter and bitmap, so that only the
// changed condition walks its index.
//
// When. The block's shape (KeepsWhereFilters): a simple function result in a
// canned result table, no plan asked for, no row cap, and an AND chain of at
// most kMaxKeptWhereFilters conditions. Each condition must become a filter
// answered by index scans alone (fully optimized): judged on its own it then
// reads no record that the chain's AND would have spared it, and it raises
// no error that the chain would not. Otherwise nothing is kept, and
// execution places the WHERE condition as ever (where_conditions.h).
//
// Why the answers stay the same. A record passes several filters exactly
// when it passes their AND. A filter tree holds every part of its condition
// that reads no column as a constant (folded when it is built), so a tree
// equal to the kept one, node for node and value for value, selects the same
// records at the same state of the table; the kept bitmaps are brought in
// step with the table (its read lock re-synchronises a cursor whose table
// changed) before they answer.
//
// Invariant: Query.FKeptWhereFilters is not empty only while the master's
// cursor carries exactly the filters it lists; every path that leaves this
// module otherwise (an error included) drops them all and clears the list.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

// Conditions of an AND chain beyond this are placed as one filter: a
// search's criteria stay well below it, and the cursor's filter limit far
// above.
constexpr std::size_t kMaxKeptWhereFilters = 16;

// Whether this execution of Query may keep its WHERE filters, by the block's
// shape alone (the conditions are judged as their filters are set).
bool KeepsWhereFilters(const TDataQuery& Query);

// Drops the master's filters and forgets the kept ones.
void DropKeptWhereFilters(TDataQuery& Query);

// Whether the master carries a WHERE filter kept from the last execution.
bool HoldsKeptWhereFilter(const TDataQuery& Query);

// The filter trees of the WHERE conditions at one execution, and the
// master's filters brought in line with them.
class TWhereFilterChain {
 public:
  // Builds each condition's filter tree; none when the WHERE is not an
  // AND chain of conditions that all become filters (Usable() false).
  explicit TWhereFilterChain(TDataQuery& Query);

  bool Usable() const { return FUsable; }
  // Drops the kept filters whose tree differs from this execution's; those
  // that stay are a part of the WHERE condition, true of every record that
  // passes it. Brings the kept ones in step with the table.
  void DropStaleFilters();
  // The WHERE's conditions (nodes of Query's WHERE tree) that no kept filter
  // answers, after DropStaleFilters: a record that passes the master's
  // filters passes the WHERE condition when it passes these.
  std::vector<TExpToken*> ConditionsWithoutFilter() const;
  // Sets a filter for every condition that has none kept. False, with no
  // filter left on the master, when some condition is not fully optimized:
  // the caller then places the WHERE condition as ever.
  bool SetFilters();

 private:
  void CollectConditions(TExpToken* Node);

  TDataQuery& FQuery;
  std::vector<TExpToken*> FConditions;  // the WHERE tree's conditions, in the chain's order
  std::vector<TExpTokenHolder> FTrees;  // one per condition, in the chain's order
  bool FUsable = true;
  bool FStaleDropped = false;  // DropStaleFilters ran at this execution
};

}  // namespace kolvex
