// The grammar of the table-level and transaction statements (CREATE, ALTER,
// EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME
// TABLE, CREATE and DROP INDEX, START TRANSACTION, ROLLBACK, COMMIT).
//
// The table-level statements are not built yet: the dispatcher recognises
// them and names them in messages, and this parser refuses them at the first
// token after their leading keywords, so that no caller mistakes them for
// statements that were read.
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

void TDataQuery::ParseTableStatement() {
  TExpressionParser& P = Parser();
  switch (FQueryType) {
    case kQueryStartTransaction:
      // START TRANSACTION [WITH table, ...]: without WITH every table.
      if (P.CheckTokenSymbol("WITH")) {
        FTransactionTables.emplace();
        do {
          P.NextToken();
          FTransactionTables->push_back(ParseTableName());
        } while (P.CheckToken(','));
      }
      break;
    case kQueryRollback:
      if (P.CheckTokenSymbol("WORK")) P.NextToken();
      break;
    case kQueryCommit:
      if (P.CheckTokenSymbol("WORK")) P.NextToken();
      if (P.CheckTokenSymbol("FLUSH")) {
        P.NextToken();
        FCommitFlush = true;
      }
      break;
    default:
      Verifier().GeneralError(P.CurLine(), P.GetCurColumn(), "Statement not supported");
  }
  CheckEndOfStatement();
}

}  // namespace kolvex
