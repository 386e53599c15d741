// The values of a cursor's computed fields: each field's expression tree
// evaluated for the record, with the cursor's locale, its columns read from
// the record image by EvaluateFieldValue.
#pragma once

#include <cstdint>

#include "engine/cursor/read/read_cursor.h"
#include "engine/expr/token/exp_token.h"

namespace kolvex {

// The ClientData of EvaluateFieldValue: the cursor and the record image it
// reads (writable, since a BLOB is opened through the image).
struct TCursorRecord {
  TReadCursor* Cursor;
  uint8_t* RecordBuffer;
};

// The field callback over a cursor's record: reads the table's own field
// FFieldNumber of the record into the column node (value, null flag, and
// the size of strings and BLOBs; a BLOB is read whole, a Memo
// zero-terminated). Does nothing while the cursor's calculation mark is set,
// which it sets while it reads, so a read never recurses into computed
// fields; a computed field is seen with its stored value.
bool EvaluateFieldValue(void* ClientData, const uint8_t* RecordBuffer, TExpToken* FieldToken);

// Reads the table's own field FFieldNumber of the record image RecordBuffer
// into the column node Token: value, null flag, and the size of strings
// (length + 1) and BLOBs (read whole; a memo zero-terminated, one byte
// more; a blank memo size 1 and empty, another blank BLOB size 0). A field
// the table lacks reads as NULL.
void ReadPhysicalFieldValue(TReadCursor& Cursor, const uint8_t* RecordBuffer, TExpToken& Token);

class TExpressionFieldEvaluator final : public TExpressionFieldCalculator {
 public:
  const void* CalculateExpressionField(TReadCursor& Cursor, const TFieldDefinition& Field,
                                       uint8_t* RecordBuffer) override;
};

}  // namespace kolvex
