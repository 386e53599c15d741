// The grammar of the statements that work on a table or index as a whole
// (EMPTY, OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, DROP and RENAME
// TABLE, DROP INDEX) and of the transaction statements (START TRANSACTION,
// ROLLBACK, COMMIT). CREATE TABLE, ALTER TABLE and CREATE INDEX are in
// table_definition_parsers.cpp. The target table's name always goes to
// FResultTableName; whether it exists is checked when the statement runs.
#include "engine/core/base/data_types.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

// Reads one table, index or transaction statement from the parser and stores its parts in the
// query block's fields. FQueryType must be set beforehand, since the switch on it picks the
// grammar; the CREATE and ALTER kinds go on to parsers of their own. A branch reads strictly left
// to right and leaves the parser on the first token it does not take, so optional clauses are
// recognised only in the order tested here. The helpers below keep the same rule, which lets the
// closing CheckEndOfStatement see whatever was left over.
void TDataQuery::ParseTableStatement() {
  TExpressionParser& P = Parser();
  switch (FQueryType) {
    case kQueryCreateTable:
      ParseCreateTable();
      break;
    case kQueryAlterTable:
      ParseAlterTable();
      break;
    case kQueryCreateIndex:
      ParseCreateIndex();
      break;
    case kQueryEmptyTable:
    case kQueryVerifyTable:
    case kQueryUpgradeTable:
    case kQueryDropTable:
      ParseIfExists(FOnlyIfExists);
      FResultTableName = ParseTableName();
      break;
    case kQueryOptimizeTable:
      ParseIfExists(FOnlyIfExists);
      FResultTableName = ParseTableName();
      FResultIndexName.clear();  // physical order
      // OPTIMIZE TABLE t ON i NOBACKUP stores i as the index name and sets FNoBackups; without ON
      // the name stays empty.
      if (P.CheckTokenSymbol("ON")) {
        P.NextToken();
        if (!P.TokenIsSymbol()) P.ExpectedExpressionError("index name");
        FResultIndexName = P.TokenAsString();
        P.NextToken();
      }
      if (P.CheckTokenSymbol("NOBACKUP")) {
        P.NextToken();
        FNoBackups = true;
      }
      break;
    case kQueryExportTable:
    case kQueryImportTable: {
      ParseIfExists(FOnlyIfExists);
      FResultTableName = ParseTableName();
      if (P.CheckTokenSymbol("EXCLUSIVE")) {
        P.NextToken();
        FResultExclusive = true;
      }
      // Direction is both the keyword to match and the word named in the error, so an EXPORT
      // written with FROM is told that TO was expected.
      const std::string_view Direction = FQueryType == kQueryExportTable ? "TO" : "FROM";
      if (!P.CheckTokenSymbol(Direction)) P.ExpectedExpressionError(Direction);
      P.NextToken();
      // A quoted string is a value, not a name: file names are written as
      // names, [bracketed] when they hold blanks or path characters.
      if (!P.TokenIsSymbol()) P.ExpectedExpressionError("file name");
      FResultFile = P.TokenAsString();
      P.NextToken();
      ParseTransferOptions();
      break;
    }
    case kQueryRepairTable:
      ParseIfExists(FOnlyIfExists);
      FResultTableName = ParseTableName();
      if (P.CheckTokenSymbol("FORCEINDEXREBUILD")) {
        P.NextToken();
        FForceIndexRebuild = true;
      }
      break;
    case kQueryRenameTable:
      ParseIfExists(FOnlyIfExists);
      FResultTableName = ParseTableName();
      if (!P.CheckTokenSymbol("TO")) P.ExpectedExpressionError("TO");
      P.NextToken();
      FNewResultTableName = ParseTableName();
      break;
    case kQueryDropIndex:
      // IF EXISTS applies to the index; the table must exist.
      ParseIfExists(FOnlyIfExists);
      FResultTableName = ParseTableName();
      // The text t.i gives table t and index i. Without the dot only the table name is stored and
      // FResultIndexName is left as it was.
      if (P.SkipToken('.')) {
        if (!P.TokenIsSymbol()) P.ExpectedExpressionError("index name");
        FResultIndexName = P.TokenAsString();
        P.NextToken();
      }
      break;
    case kQueryStartTransaction:
      // START TRANSACTION [WITH table, ...]: without WITH every table.
      if (P.CheckTokenSymbol("WITH")) {
        // An engaged optional marks that WITH was given; it stays empty of a list otherwise.
        FTransactionTables.emplace();
        do {
          // Steps over WITH on the first round and over a comma on later ones, because CheckToken
          // only looks. For WITH a, b the loop reads a, sees the comma, steps over it and reads b.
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
      // Tested whether or not WORK came first, so COMMIT FLUSH and COMMIT WORK FLUSH both set the
      // flag.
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

// Without IF nothing is consumed and Flag keeps the caller's value. Once IF is read, EXISTS must
// follow, and Flag is set only after both words.
void TDataQuery::ParseIfExists(bool& Flag) {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("IF")) return;
  P.NextToken();
  if (!P.CheckTokenSymbol("EXISTS")) P.ExpectedExpressionError("EXISTS");
  P.NextToken();
  Flag = true;
}

void TDataQuery::ParseIfNotExists(bool& Flag) {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("IF")) return;
  P.NextToken();
  if (!P.CheckTokenSymbol("NOT")) P.ExpectedExpressionError("NOT");
  P.NextToken();
  if (!P.CheckTokenSymbol("EXISTS")) P.ExpectedExpressionError("EXISTS");
  P.NextToken();
  Flag = true;
}

// Each option may be left out, but those present must follow the order of the tests below. If DATE
// is written before DELIMITER, DELIMITER is no longer looked for and stays unread for the caller's
// end-of-statement check.
void TDataQuery::ParseTransferOptions() {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("DELIMITER")) {
    P.NextToken();
    FDelimiter = ParseOneCharacterConstant({pmAllowTableQualifier});
  }
  if (P.CheckTokenSymbol("WITH")) {
    P.NextToken();
    if (!P.CheckTokenSymbol("HEADERS")) P.ExpectedExpressionError("HEADERS");
    P.NextToken();
    FHeaders = true;
  }
  if (P.CheckTokenSymbol("COLUMNS")) {
    P.NextToken();
    P.ErrorIfNotSkipToken('(');
    do {
      // SkipToken consumes the comma, so each round begins on a name. At least one name is needed:
      // an empty pair of parentheses fails here, as does a comma with no name after it.
      if (!P.TokenIsSymbol()) P.ExpectedExpressionError("column name");
      FFields.push_back(P.TokenAsString());
      P.NextToken();
    } while (P.SkipToken(','));
    P.ErrorIfNotSkipToken(')');
  }
  if (P.CheckTokenSymbol("DATE")) {
    P.NextToken();
    // Unlike the file name, a format must be a quoted string. Its content is stored as written,
    // without a check at this point.
    if (!P.TokenIsString()) P.ExpectedExpressionError("date format string");
    FDateFormat = P.TokenAsString();
    P.NextToken();
  }
  if (P.CheckTokenSymbol("TIME")) {
    P.NextToken();
    if (!P.TokenIsString()) P.ExpectedExpressionError("time format string");
    FTimeFormat = P.TokenAsString();
    P.NextToken();
  }
  if (P.CheckTokenSymbol("DECIMAL")) {
    P.NextToken();
    FDecSeparator = ParseOneCharacterConstant({});
  }
}

// Parses a whole expression rather than a single token, then lets the verifier require a string
// constant before its text is taken.
char TDataQuery::ParseOneCharacterConstant(TParseOptions Options) {
  TExpTokenHolder Constant(Parser().ParseExpression8(Options));
  Verifier().CheckConstantTokenType(Constant.get());
  Verifier().CheckTypes(Constant.get(), {kDataTypeString}, {kSubTypeNone}, false);
  const std::string Text = ConstantExpressionText(*Constant);
  // Longer text is not refused: ';,' yields the semicolon. Empty text yields the zero character,
  // which also avoids calling front() on an empty string.
  return Text.empty() ? '\0' : Text.front();
}

}  // namespace kolvex
