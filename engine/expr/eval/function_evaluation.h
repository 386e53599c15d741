// The function nodes (etFUNC) of the evaluator, by operator: aggregates as
// their argument's value, the string, date, time, numeric and choice
// functions, TEXTSEARCH, the clock and random values.
#pragma once

#include <cstdint>

#include "engine/expr/eval/expression_evaluator.h"

namespace kolvex {

// The state of one evaluation that every node case passes on.
struct TEvaluationContext {
  const uint8_t* RecordBuffer;
  void* ClientData;
  int32_t LocaleID;
  pEvaluateFieldCallback* FieldCallback;
  const TEvaluationServices* Services;

  void Evaluate(TExpToken* ExpToken) const {
    EvaluateExpToken(ExpToken, RecordBuffer, ClientData, LocaleID, FieldCallback, Services);
  }
};

void EvaluateFunction(TExpToken& Token, const TEvaluationContext& Context);

}  // namespace kolvex
