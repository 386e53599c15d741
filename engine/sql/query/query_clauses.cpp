/*
 * Names a select item's column; a result name once set is kept.
 */
#include "engine/sql/query/query_clauses.h"

namespace kolvex {

void TResultField::SetFieldName(const std::string& Value) {
  if (Value == FFieldName) return;
  FFieldName = Value;
  if (FResultName.empty() && Value != "*") FResultName = Value;
}

}  // namespace kolvex
