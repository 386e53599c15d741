// The columns of a filter: their types from the table's own fields while a
// filter text is verified, and their values from a record image while it
// is evaluated.
#include "engine/expr/eval/expression_field_calculator.h"
#include "engine/expr/filter/expression_filter.h"

namespace kolvex {

bool GetFilterFieldInfo(void* ClientData, TExpToken* ExpToken) {
  const TReadCursor& cursor = *static_cast<const TReadCursor*>(ClientData);
  // The hidden fields (negative numbers) are no columns of a filter.
  const int32_t number = cursor.GetPhysicalFieldNumber(ExpToken->FFieldName);
  if (number <= 0) return false;
  const TFieldDefinition* field = cursor.GetPhysicalFieldDefinition(number);
  if (field == nullptr) return false;
  ExpToken->FFieldNumber = static_cast<uint16_t>(number);
  ExpToken->FSourceAlias.clear();
  ExpToken->FDataType = field->DataType;
  ExpToken->FSubType = field->SubType;
  ExpToken->SetDataSize(field->DataSize);
  ExpToken->FDataDecimals = static_cast<uint8_t>(field->DataDecimals);
  return true;
}

bool GetFilterFieldValue(void* ClientData, const uint8_t* RecordBuffer, TExpToken* FieldToken) {
  TReadCursor& cursor = *static_cast<TReadCursor*>(ClientData);
  if (FieldToken->FDataSource == nullptr) FieldToken->FDataSource = &cursor;
  ReadPhysicalFieldValue(cursor, RecordBuffer, *FieldToken);
  return true;
}

}  // namespace kolvex
