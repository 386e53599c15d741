// TJoin: a link from a source table (its owner) to a target table of the
// same block. It runs as one filter on the target's cursor: the condition
// with every value of the other tables' current rows put in as a constant
// that remembers the expression it stands for, so that a new source row
// only recomputes those constants (ResetFilter) and the filter keeps its
// index ranges. A join without a condition pairs every source row with
// every target row.
//
// A source row whose outer values (the values those constants stand for)
// were met before in the same execution of a SELECT reads the target rows
// the filter let through then, from the join's memo (join_row_memo.h),
// without the filter being rebuilt.
//
// The memo outlasts an execution while what its sets were read under is
// found again as the next one reaches its first row (TRowMemoBasis): the
// same target table in the same state (table_state.h: any change of this
// process, a transaction's rollback included, or of another process moves
// it), the same order, the same condition and the same filter trees of the
// target's WHERE conditions, constants and parameter values included. Only
// conditions that mean the same at every execution with the same constants
// qualify: columns, constants and operators, no function (RAND, the clock)
// and no sub-select. A prepared statement run again and again then builds
// no filter for the values its last runs met.
//
// Conditions the target's indexes cannot serve are kept out of the filter
// (the target's scan conditions, or the block's WHERE) by the join analysis
// that prepares the block.
//
// Ownership: a join owns its condition; the filter it adds is the target
// cursor's, dropped when the join is freed or reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/core/database/table_state.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/read/optimize_level.h"
#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/join_row_memo.h"
#include "engine/sql/query/query_types.h"

namespace kolvex {

class TDataQuery;
class TSourceTable;

// A walk along the joins that has gone Depth tables deep: deeper than the
// block has tables, it runs round a ring of joins, and the internal join
// optimisation error is raised.
void CheckJoinWalkDepth(const TDataQuery& Query, std::size_t Depth);

class TJoin {
 public:
  TJoin(TSourceTable* Owner, TJoinType JoinType, TExpToken* NextJoinToken,
        TSourceTable* TargetTable);
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;
  ~TJoin();

  // ANDs a condition (owned from now on) onto the join's and takes its type;
  // a null condition changes nothing.
  void AddJoinTokens(TJoinType JoinType, TExpToken* NextJoinToken);
  // Mirrors every comparison of the condition, through NOT, AND and OR: the
  // join was turned round.
  void FlipJoinTokens();
  // A comparison of the condition reads ParentTable first on one of its
  // sides, or a join of the target depends upon it.
  bool DependsUpon(const TSourceTable& ParentTable) const;

  // The condition as a filter tree for the target, the other tables' values
  // put in as constants linked to the expressions they stand for (nodes of
  // NextToken, listed in OuterValues when given).
  TExpTokenHolder BuildNextJoinFilter(const TExpToken* NextToken, int32_t LocaleID,
                                      std::vector<const TExpToken*>* OuterValues = nullptr) const;
  // Positions the target on its first row for the source's current row:
  // true when there is one, or for a left outer join in any case (the
  // target then reads NULL in every column).
  bool InitializeJoin();
  // Drops the filter from the target's cursor (a new execution builds it
  // again); the memo waits for the next execution's check.
  void DropJoinFilter();

  TSourceTable* FSourceTable;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;
  TExpTokenHolder FJoinTokens;  // null when nothing is left to filter by
  int32_t FJoinFilterHandle = 0;
  TOptimizeLevel FJoinOptimizeLevel = olNone;
  bool FScanTokensGenerated = false;  // the scan conditions' plan lines were written
  TJoinRowMemo FRowMemo;

 private:
  // A column of a source table that one of the filter's outer constants
  // stands for, and its definition, as the filter was built.
  struct TOuterColumn {
    TSourceTable* Table = nullptr;
    TFieldDefinition Field;
  };
  // The columns the filter's outer constants stand for, read from the
  // source rows for the memo's key; found as the filter is built and kept
  // with the memo. None when some outer value is not a column the memo can
  // key: a computed value may hold a function whose every call differs
  // (RAND, the clock), and a BLOB would be read through its cursor.
  std::optional<std::vector<TOuterColumn>> FOuterColumns;
  // What the memo's sets were read under, taken as an execution that may
  // keep them began (with the state proven current then).
  struct TRowMemoBasis {
    const TSourceTable* Target = nullptr;
    TTableState State;
    uint8_t IndexPos = 0;
    TExpTokenHolder JoinTokens;
    std::vector<TExpTokenHolder> TargetFilters;  // in the order they were set
  };
  // Before the first row of an execution: keeps the memo when its basis
  // holds, else forgets it and takes the basis of this execution when the
  // memo may outlast it.
  void CheckKeptRowMemo();
  bool RowMemoBasisHolds(const TRowMemoBasis& Basis, const TTableState& State) const;
  bool MayKeepRowMemo() const;
  std::optional<TRowMemoBasis> FRowMemoBasis;
  bool FRowMemoChecked = false;  // CheckKeptRowMemo ran at this execution
  // Where the key of the source's current row is built, sized with
  // FOuterColumns for the largest key, so that a key costs no allocation;
  // copied into the memo when a set is kept.
  std::vector<uint8_t> FRowKey;
  void BuildJoinFilter();
  // The target's filter set for the source's current row, or its records
  // served from the memo.
  void PositionTarget();
  bool UsesRowMemo() const;
  // The outer values of the source's current row as the memo's key, valid
  // until the next key is built; none when they are not columns the memo
  // can key.
  std::optional<std::span<const uint8_t>> OuterValuesKey();
  static std::optional<std::vector<TOuterColumn>> OuterColumnsOf(
      const std::vector<const TExpToken*>& OuterValues);
  bool DependsUponAt(const TSourceTable& ParentTable, std::size_t Depth) const;
};

}  // namespace kolvex
