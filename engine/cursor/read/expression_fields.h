// The values of a cursor's computed (expression) fields. Their expression
// trees belong to the expression layer, above the cursor, which supplies a
// calculator; the cursor holds one and asks it for each computed field's
// value when it calculates them.
#pragma once

#include <cstdint>

namespace kolvex {

class TReadCursor;
struct TFieldDefinition;

class TExpressionFieldCalculator {
 public:
  virtual ~TExpressionFieldCalculator() = default;
  // The value of the computed field Field (its ExpressionTokens) for the
  // record image RecordBuffer of Cursor: an image of the field's type, valid
  // until the next call, or null when the value is NULL.
  virtual const void* CalculateExpressionField(TReadCursor& Cursor, const TFieldDefinition& Field,
                                               uint8_t* RecordBuffer) = 0;
};

}  // namespace kolvex
