// The grammar of the table-level and transaction statements (CREATE, ALTER,
// EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME
// TABLE, CREATE and DROP INDEX, START TRANSACTION, ROLLBACK, COMMIT).
//
// Not built yet: the dispatcher recognises these statements and names them
// in messages, and this parser refuses them at the first token after their
// leading keywords, so that no caller mistakes them for statements that
// were read.
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_parser.h"

namespace kolvex {

void TDataQuery::ParseTableStatement() {
  Verifier().GeneralError(Parser().CurLine(), Parser().GetCurColumn(), "Statement not supported");
}

}  // namespace kolvex
