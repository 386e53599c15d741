/*
 * Ties the evaluator's field callbacks to the cursor and record buffer that hold a node's value,
 * and supplies the function that turns an opaque data source into a cursor.
 */
#include "engine/sql/query/field_values.h"

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/eval/expression_field_calculator.h"
#include "engine/sql/query/source_table.h"

namespace kolvex {

bool ReadSourceFieldValue(void*, const uint8_t*, TExpToken* FieldToken) {
  auto* Table = static_cast<TSourceTable*>(FieldToken->FDataSource);
  // A node without a source table is reported as unread, and its value is not written.
  if (Table == nullptr) return false;
  ReadPhysicalFieldValue(*Table->DataCursor(), Table->CurRecordBuffer(), *FieldToken);
  return true;
}

bool ReadResultFieldValue(void* ClientData, const uint8_t* RecordBuffer, TExpToken* FieldToken) {
  ReadPhysicalFieldValue(*static_cast<TDataCursor*>(ClientData), RecordBuffer, *FieldToken);
  return true;
}

const TEvaluationServices& SourceTableServices() {
  // Built on the first call and shared afterwards.
  static const TEvaluationServices Services = [] {
    TEvaluationServices Result;
    Result.DataSourceCursor = [](void* DataSource) -> TReadCursor* {
      return static_cast<TSourceTable*>(DataSource)->DataCursor();
    };
    return Result;
  }();
  return Services;
}

}  // namespace kolvex
