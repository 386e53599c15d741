/*
 * Fills a computed field by evaluating its expression tree against one record image, and feeds
 * that evaluation its column values. CalculateExpressionField packs cursor and image into a
 * TCursorRecord, the evaluator hands it back to EvaluateFieldValue as ClientData, and the column
 * is then read by ReadPhysicalFieldValue, which passes BLOBs on to ReadBlobValue. The calculation
 * mark on the cursor is the shared state: it is set during a column read, so a callback arriving
 * in that time returns at once and leaves its token alone.
 */
#include "engine/expr/eval/expression_field_calculator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/expr/eval/expression_evaluator.h"

namespace kolvex {

namespace {

// Sets the cursor's calculation mark for its lifetime.
class TCalculationMark {
 public:
  explicit TCalculationMark(TReadCursor& Cursor) : FCursor(Cursor) {
    FCursor.SetExpressionCalculationRunning(true);
  }
  ~TCalculationMark() { FCursor.SetExpressionCalculationRunning(false); }
  TCalculationMark(const TCalculationMark&) = delete;
  TCalculationMark& operator=(const TCalculationMark&) = delete;

 private:
  TReadCursor& FCursor;
};

void ReadBlobValue(TReadCursor& Cursor, uint16_t FieldNum, const uint8_t* RecordBuffer,
                   TExpToken& Token) {
  const bool Memo = Token.FSubType == kSubTypeMemo;
  bool IsBlank = false;
  Cursor.GetPhysicalField(FieldNum, RecordBuffer, nullptr, IsBlank);
  Token.FIsNull = IsBlank;
  if (IsBlank) {
    // A blank memo keeps one byte for its terminator; another BLOB has none.
    Token.SetDataSize(Memo ? 1 : 0);
    if (Memo) Token.Value()[0] = 0;
    return;
  }
  // Opening a value writes its handle into the image: a copy takes it, so
  // that the record read stays as it was.
  std::vector<uint8_t> Image(RecordBuffer, RecordBuffer + Cursor.RecordSize());
  int32_t Size = 0;
  Cursor.OpenBlob(FieldNum, Image.data(), TReadCursor::kBlobOpenRead, true, false, Size);
  try {
    Token.SetDataSize(Size + (Memo ? 1 : 0));
    int32_t Read = 0;
    if (Size > 0) Cursor.GetBlob(FieldNum, Image.data(), 0, Token.Value(), Size, Read, true);
    // Read starts at 0, so an empty memo gets its terminator at index 0.
    if (Memo) Token.Value()[Read] = 0;
  } catch (...) {
    // The open handle sits in Image, so it has to be freed before Image goes out of scope, on
    // failure too.
    Cursor.FreeBlob(FieldNum, Image.data(), true);
    throw;
  }
  Cursor.FreeBlob(FieldNum, Image.data(), true);
}

}  // namespace

bool EvaluateFieldValue(void* ClientData, const uint8_t*, TExpToken* FieldToken) {
  const TCursorRecord& Record = *static_cast<const TCursorRecord*>(ClientData);
  TReadCursor& Cursor = *Record.Cursor;
  if (Cursor.ExpressionCalculationRunning()) return true;
  // The mark's destructor clears it unconditionally, even on an exception, so the test above must
  // come before a second mark could be set.
  const TCalculationMark Mark(Cursor);
  ReadPhysicalFieldValue(Cursor, Record.RecordBuffer, *FieldToken);
  return true;
}

void ReadPhysicalFieldValue(TReadCursor& Cursor, const uint8_t* RecordBuffer, TExpToken& Token) {
  const TFieldDefinition* Field = Cursor.GetPhysicalFieldDefinition(Token.FFieldNumber);
  // A field the table does not hold (another computed field) has no value
  // to read here.
  Token.FIsNull = Field == nullptr;
  if (Field == nullptr) return;
  if (Field->DataType == kDataTypeBlob) {
    ReadBlobValue(Cursor, Token.FFieldNumber, RecordBuffer, Token);
    return;
  }
  Token.SetDataSize(std::max<int32_t>(Token.DataSize(), Field->DataSize));
  bool IsBlank = false;
  Cursor.GetPhysicalField(Token.FFieldNumber, RecordBuffer, Token.Value(), IsBlank);
  Token.FIsNull = IsBlank;
  if (Field->DataType == kDataTypeString) {
    const char* Text = reinterpret_cast<const char*>(Token.Value());
    // Bounded, because a text filling the whole field has no terminator. 'abc' in a field of 10
    // bytes gives length 3 and size 4.
    const auto Length = strnlen(Text, Field->DataSize);
    Token.SetDataSize(static_cast<int32_t>(Length) + 1);
    Token.Value()[Length] = 0;
  }
}

const void* TExpressionFieldEvaluator::CalculateExpressionField(TReadCursor& Cursor,
                                                                const TFieldDefinition& Field,
                                                                uint8_t* RecordBuffer) {
  TCursorRecord Record{&Cursor, RecordBuffer};
  EvaluateExpToken(Field.ExpressionTokens, RecordBuffer, &Record, Cursor.LocaleID(),
                   &EvaluateFieldValue);
  // This points into the tree's root node, so the next evaluation of the same tree overwrites it.
  return Field.ExpressionTokens->FIsNull ? nullptr : Field.ExpressionTokens->Value();
}

}  // namespace kolvex
