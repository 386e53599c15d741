#include "app/shell/topic_sql_check.h"

#include <exception>

#include "engine/components/kolvex_param_parser.h"
#include "engine/components/kolvex_query.h"
#include "engine/sql/statement/query_statement.h"

namespace kestrova {

namespace {

bool HoldsSeveralStatements(const std::string& sql) {
  kolvex::TSQLTextPosition position;
  kolvex::ParseSQLStatement(sql, position);
  return position.Pos <= static_cast<int32_t>(sql.size());
}

// A SELECT ... INTO writes its result into a table of the database.
bool WritesATable(const kolvex::TKolvexQuery& query) {
  const kolvex::TDataQuery* root = query.StmtHandle()->DataQuery();
  return root != nullptr && !root->FResultTableName.empty();
}

}  // namespace

std::optional<std::string> PrepareSingleSelect(kolvex::TKolvexQuery& query) {
  if (HoldsSeveralStatements(query.SQL().Text())) return "the text holds more than one statement";
  try {
    query.Prepare();
  } catch (const std::exception& error) {
    return error.what();
  }
  std::optional<std::string> reason;
  if (query.SQLStatementType() != kolvex::stSelect)
    reason = "the statement is not a SELECT";
  else if (WritesATable(query))
    reason = "the SELECT writes into a table";
  if (reason) query.UnPrepare();
  return reason;
}

}  // namespace kestrova
