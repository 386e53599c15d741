// The rows a SELECT gives on a database component, as the SQL tests write
// them ("1; 2; 3"), for tests that check what a component call stored.
#pragma once

#include <string>

#include "engine/components/session/database.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/rows_text.h"

namespace kolvex::components_test {

inline std::string SelectedRows(TKolvexDatabase& Database, const std::string& Sql) {
  TQueryStatement statement(*Database.Handle());
  statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, false, plan);
  return sql_test::RowsText(*result);
}

}  // namespace kolvex::components_test
