/*
 * Fills a record image's computed fields in definition order, passing each value from the
 * calculator to PutField.
 */
#include "engine/cursor/read/expression_fields.h"

#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

void TCursorCore::CalculateExpressionFields(uint8_t* RecordBuffer) {
  if (!FHasExpressionFields || FExpressionFieldCalculator == nullptr ||
      FExpressionCalculationRunning)
    return;
  for (std::size_t i = 0; i < FFieldDefinitions.size(); ++i) {
    const TFieldDefinition& Field = FFieldDefinitions[i];
    if (!Field.ExpressionField || Field.ExpressionTokens == nullptr) continue;
    const void* Value =
        FExpressionFieldCalculator->CalculateExpressionField(Whole(), Field, RecordBuffer);
    // Index 0 goes in as field 1; without the first true, PutFieldByDefinition would skip a
    // computed field, and a null Value clears the null flag.
    PutField(static_cast<int32_t>(i + 1), RecordBuffer, Value, true, Value == nullptr);
  }
}

}  // namespace kolvex
