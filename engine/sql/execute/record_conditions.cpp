/*
 * Splits the given conditions into a flat list of conjuncts once, at construction, then tests that
 * list against the master's current record on every call of Hold. Add decides for each conjunct
 * whether the direct float comparison applies; Holds follows that decision and otherwise calls
 * PassesCondition.
 */
#include "engine/sql/execute/record_conditions.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/data_types.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/value_operators.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/sql/execute/where_conditions.h"
#include "engine/sql/query/source_table.h"

namespace kolvex {

namespace {

// A Float constant or parameter with a value.
bool IsFloatNumber(const TExpToken& Token) {
  // The size test guarantees that copying a whole double out of the token's buffer, as Add does,
  // stays inside it.
  return Token.FTokenType == etCONST && !Token.FIsNull && Token.FDataType == kDataTypeFloat &&
         Token.Value() != nullptr && Token.ValueBufferSize() >= static_cast<int32_t>(sizeof(double));
}

}  // namespace

// Constants and parameter values are copied now, so a parameter changed later needs a new object.
// Without a master table every conjunct goes to the evaluator.
TRecordConditions::TRecordConditions(const TDataQuery& Query,
                                     std::span<TExpToken* const> Conditions)
    : FMaster(Query.MasterSourceTable()) {
  for (TExpToken* Condition : Conditions) Add(Condition);
}

void TRecordConditions::Add(TExpToken* Condition) {
  if (Condition == nullptr) return;
  // A AND B holds where both hold, the left one judged first.
  if (Condition->FTokenType == etBINARY && Condition->FTokenOperator == eoAND) {
    Add(Condition->FLeftExpToken);
    Add(Condition->FRightExpToken);
    return;
  }
  TConjunct Conjunct{.Condition = Condition};
  if ((Condition->FTokenType == etBINARY || Condition->FTokenType == etCOMPARE) &&
      IsComparisonOperator(Condition->FTokenOperator) && FMaster != nullptr &&
      Condition->FLeftExpToken != nullptr && Condition->FRightExpToken != nullptr) {
    const TExpToken& Left = *Condition->FLeftExpToken;
    const TExpToken& Right = *Condition->FRightExpToken;
    // When neither side is a column, Right is taken as the column and fails the etFIELD test
    // below; with columns on both sides, IsFloatNumber refuses the second.
    const bool ColumnOnLeft = Left.FTokenType == etFIELD;
    const TExpToken& Column = ColumnOnLeft ? Left : Right;
    const TExpToken& Number = ColumnOnLeft ? Right : Left;
    const TFieldDefinition* Field =
        Column.FTokenType == etFIELD && Column.FDataSource == FMaster
            ? FMaster->DataCursor()->GetPhysicalFieldDefinition(Column.FFieldNumber)
            : nullptr;
    // The stored size must equal a double's because Holds reads the field straight into one.
    if (Field != nullptr && Field->DataType == kDataTypeFloat &&
        Field->DataSize == sizeof(double) &&
        Column.FDataType == kDataTypeFloat && IsFloatNumber(Number)) {
      Conjunct.Column = Field;
      Conjunct.ColumnOnLeft = ColumnOnLeft;
      std::memcpy(&Conjunct.Number, Number.Value(), sizeof Conjunct.Number);
    }
  }
  FConjuncts.push_back(Conjunct);
}

bool TRecordConditions::Holds(const TDataQuery& Query, const TConjunct& Conjunct) const {
  if (Conjunct.Column == nullptr) return PassesCondition(Query, Conjunct.Condition);
  double Value = 0;
  bool IsBlank = false;
  TReadCursor::GetFieldByDefinition(*Conjunct.Column, FMaster->CurRecordBuffer(), &Value, IsBlank);
  // NULL has its own rules, which the evaluator keeps.
  if (IsBlank) return PassesCondition(Query, Conjunct.Condition);
  const TExpOperator Operator = Conjunct.Condition->FTokenOperator;
  // The operands keep their written order, so 5 < column is judged with 5 first and the operator
  // needs no mirroring.
  return Conjunct.ColumnOnLeft ? FloatComparisonHolds(Operator, Value, Conjunct.Number)
                               : FloatComparisonHolds(Operator, Conjunct.Number, Value);
}

// Stops at the first conjunct that fails; an empty list holds for any record.
bool TRecordConditions::Hold(const TDataQuery& Query) const {
  return std::all_of(FConjuncts.begin(), FConjuncts.end(),
                     [&](const TConjunct& Each) { return Holds(Query, Each); });
}

}  // namespace kolvex
