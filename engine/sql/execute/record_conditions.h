// The conditions a walk over the master's records tests on each record it
// reads (the probe of a MIN or MAX column from its index's end): the
// conjuncts of each condition given, in their order, each judged as the
// evaluator judges it. A conjunct that compares a Float column of the master
// with a Float constant or parameter is judged from the column's value
// without the evaluator's walk of its tokens, which is most of a probe's
// time; a NULL value and every other conjunct go to the evaluator.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/expr/token/exp_token.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

class TRecordConditions {
 public:
  TRecordConditions() = default;
  TRecordConditions(const TDataQuery& Query, std::span<TExpToken* const> Conditions);

  // Every condition holds on the master's current record.
  bool Hold(const TDataQuery& Query) const;

 private:
  struct TConjunct {
    TExpToken* Condition = nullptr;
    // For a column against a number; null otherwise.
    const TFieldDefinition* Column = nullptr;
    bool ColumnOnLeft = true;
    double Number = 0;
  };
  void Add(TExpToken* Condition);
  bool Holds(const TDataQuery& Query, const TConjunct& Conjunct) const;

  TSourceTable* FMaster = nullptr;
  std::vector<TConjunct> FConjuncts;
};

}  // namespace kolvex
