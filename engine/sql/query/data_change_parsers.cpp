// The grammar of INSERT, UPDATE and DELETE. Each works on live cursors; the
// first source table is the table changed.
#include <memory>
#include <string>
#include <string_view>

#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// Words after a table of the FROM list of UPDATE or DELETE that are
// clauses, not its correlation name.
constexpr std::string_view kChangeTableEndWords[] = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE"};
// `INSERT INTO t VALUES (1)` has no column list, so without these words VALUES would be read as
// the correlation name of t.
constexpr std::string_view kInsertTargetEndWords[] = {"EXCLUSIVE", "VALUES", "SELECT"};
// Keeps SET from being taken as the target's correlation name in `UPDATE t SET ...`.
constexpr std::string_view kUpdateTargetEndWords[] = {"EXCLUSIVE", "SET"};

}  // namespace

// The changed table with its correlation name and EXCLUSIVE.
void TDataQuery::ParseChangedTable(std::span<const std::string_view> EndWords) {
  // Must run before other tables are added: the changed table has to be the first in
  // FSourceTables, which is what MasterSourceTable returns.
  TExpressionParser& P = Parser();
  TSourceTable& Target = AddSourceTable();
  Target.SetTableName(ParseTableName());
  const std::string Alias = ParseCorrelationName(EndWords);
  if (!Alias.empty()) Target.SetAliasName(Alias);
  if (P.CheckTokenSymbol("EXCLUSIVE")) {
    P.NextToken();
    Target.FExclusive = true;
  }
}

// Reads the target, then an optional column list, then either VALUES or a source query. A missing
// column list is stored as a single "*" field, so FUpdateFields is never empty once the source is
// reached.
void TDataQuery::ParseInsert() {
  TExpressionParser& P = Parser();
  FWantLiveResult = true;
  if (!P.CheckTokenSymbol("INTO")) P.ExpectedExpressionError("INTO");
  P.NextToken();
  ParseChangedTable(kInsertTargetEndWords);

  // "(" SELECT ... ")" reads the source query in parentheses.
  bool SourceInParentheses = false;
  if (P.CheckToken('(')) {
    // The token is saved before the parser looks past "(", because only the next token tells
    // whether a column list or a source query begins here.
    P.MarkSaveToken();
    P.NextToken();
    if (P.CheckTokenSymbol("SELECT")) {
      SourceInParentheses = true;
      AddAllColumnsTarget();
    } else {
      do {
        ParseUpdateField();
      } while (P.SkipToken(','));
      P.ErrorIfNotSkipToken(')');
    }
  } else {
    P.MarkSaveToken();
    AddAllColumnsTarget();
  }

  // After `(SELECT` the VALUES branch is ruled out, as the parser already stands on SELECT.
  if (!SourceInParentheses && P.CheckTokenSymbol("VALUES")) {
    P.NextToken();
    P.ErrorIfNotSkipToken('(');
    do {
      // No pmAllowTableQualifier here, in contrast to the values of UPDATE.
      ParseUpdateValue({pmAllowExtPredicates, pmAllowParameters});
    } while (P.SkipToken(','));
    P.ErrorIfNotSkipToken(')');
  } else {
    if (!P.CheckTokenSymbol("SELECT")) P.ExpectedExpressionError("VALUES or SELECT");
    auto Source = std::make_unique<TDataQuery>(FQueryStatement);
    Source->FWantLiveResult = true;
    Source->FSubSelectType = stInsertSelect;
    // The reference is taken before ownership moves into FSubQueries, after which Source is null.
    // Linking comes before parsing because ParseChildQuery passes on the parent that AddSubQuery
    // sets.
    TDataQuery& Block = *Source;
    AddSubQuery(std::move(Source));
    ParseChildQuery(Block);
    // INSERT consumed the "(" itself, so the child block began at SELECT and leaves the ")" to be
    // matched here.
    if (SourceInParentheses) P.ErrorIfNotSkipToken(')');
  }
  ParseCommitClause();
  CheckEndOfStatement();
}

// Each SET pass appends one field and one value, so entries with the same index belong together:
// `SET a = 1, b = 2` pairs field 1 with value 2. The assignments are parsed before FROM, when only
// the target table is known.
void TDataQuery::ParseUpdate() {
  TExpressionParser& P = Parser();
  FWantLiveResult = true;
  ParseChangedTable(kUpdateTargetEndWords);
  if (!P.CheckTokenSymbol("SET")) P.ExpectedExpressionError("SET");
  P.NextToken();
  do {
    ParseUpdateField();
    P.ErrorIfNotSkipToken('=');
    ParseUpdateValue({pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier});
  } while (P.SkipToken(','));
  if (P.CheckTokenSymbol("FROM")) {
    P.NextToken();
    // The first table here repeats the target; the tables after it are added as sources to read
    // from.
    ParseTableList(kChangeTableEndWords, true);
  }
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptimizeOptions();
  CheckEndOfStatement();
}

// The rows deleted are those of the first table in the list; in `DELETE FROM a JOIN b ON ...` that
// is a, and b only helps to select them.
void TDataQuery::ParseDelete() {
  TExpressionParser& P = Parser();
  FWantLiveResult = true;
  if (!P.CheckTokenSymbol("FROM")) P.ExpectedExpressionError("FROM");
  P.NextToken();
  ParseTableList(kChangeTableEndWords, false);
  ParseWhere();
  ParseCommitClause();
  ParseJoinOptimizeOptions();
  CheckEndOfStatement();
}

// Every column of the target, as one "*" column at the saved token, where
// a column list would have begun.
void TDataQuery::AddAllColumnsTarget() {
  auto Field = std::make_unique<TUpdateField>(this);
  Field->FFieldName = "*";
  Field->FExpressionLiteral = "*";
  Field->FExpressionTokens.reset(Parser().GetNewExpToken());
  Field->FExpressionTokens->FTokenType = etFIELD;
  Field->FExpressionTokens->FFieldName = "*";
  Field->FExpressionTokens->FTokenLiteral = "*";
  FUpdateFields.push_back(std::move(Field));
}

// ParseExpression8 stops ahead of "=", which ParseUpdate then skips. ParseExpression1, which reads
// whole conditions, would take `a = 1` as a comparison. The verifier then insists that the parsed
// node is a column before its names are copied.
void TDataQuery::ParseUpdateField() {
  TExpressionParser& P = Parser();
  auto Field = std::make_unique<TUpdateField>(this);
  P.MarkExpression();
  Field->FExpressionTokens.reset(P.ParseExpression8({pmAllowTableQualifier}));
  Field->FExpressionLiteral = P.ExpressionAsString();
  Verifier().CheckFieldTokenType(Field->FExpressionTokens.get());
  Field->FAliasName = Field->FExpressionTokens->FSourceAlias;
  Field->FFieldName = Field->FExpressionTokens->FFieldName;
  FUpdateFields.push_back(std::move(Field));
}

void TDataQuery::ParseUpdateValue(TParseOptions Options) {
  TExpressionParser& P = Parser();
  auto Value = std::make_unique<TUpdateValue>(this);
  // The mark fixes where the literal text begins; ExpressionAsString reads from it after the
  // parse, so nothing may move the mark in between without restoring it.
  P.MarkExpression();
  Value->FExpressionTokens.reset(P.ParseExpression1(Options));
  Value->FExpressionLiteral = P.ExpressionAsString();
  FUpdateValues.push_back(std::move(Value));
}

}  // namespace kolvex
