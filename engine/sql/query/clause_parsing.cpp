// The clauses that several statement parsers share: table names and
// correlation names, FROM lists with their joins, WHERE, integer literals,
// the COMMIT clause of data changes, LOCALE and ENCRYPTED, constant texts
// and the end of a statement.
#include <charconv>
#include <span>
#include <string>
#include <system_error>

#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/text/charset_1252.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// Tests the current token without consuming it, so callers can look for a clause word and still
// leave it for that clause's own parser.
bool IsAnyOf(const TExpressionParser& P, std::span<const std::string_view> Words) {
  for (std::string_view Word : Words)
    if (P.CheckTokenSymbol(Word)) return true;
  return false;
}

// The words that make ParseTableList enter ParseJoinClauses and keep its loop running. OUTER is
// absent because it is accepted only after LEFT or RIGHT, inside that loop.
constexpr std::string_view kJoinWords[] = {"JOIN", "INNER", "LEFT", "RIGHT"};
// After a joined table a bare symbol is its correlation name unless it is one of these: in `JOIN b
// ON ...` the ON must not become the name of b.
constexpr std::string_view kJoinedTableEndWords[] = {"EXCLUSIVE", "ON"};

}  // namespace

// Takes one symbol, or two joined by a backslash, and leaves the parser on the token after the
// name. `db\orders` is read as three tokens and returned as one string with the backslash kept.
std::string TDataQuery::ParseTableName() {
  TExpressionParser& P = Parser();
  if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table name");
  std::string Name = P.TokenAsString();
  P.NextToken();
  if (P.CheckToken('\\')) {
    P.NextToken();
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table name");
    Name += "\\" + P.TokenAsString();
    P.NextToken();
  }
  return Name;
}

// EndWords matter only without AS. In `UPDATE t SET ...` the word SET ends the table and the
// result is empty, while after AS the next symbol is taken as the name whatever it is. An empty
// result consumes nothing.
std::string TDataQuery::ParseCorrelationName(std::span<const std::string_view> EndWords) {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("AS")) {
    P.NextToken();
    if (!P.TokenIsSymbol()) P.ExpectedExpressionError("table correlation name");
  } else if (!P.TokenIsSymbol() || IsAnyOf(P, EndWords)) {
    return {};
  }
  std::string Name = P.TokenAsString();
  P.NextToken();
  return Name;
}

// Call this before reading the table's name: the line and column stored for later error messages
// are those of the current token. FOutputOrder counts from 1. The returned reference stays valid
// while the list grows, because the vector holds pointers and not the tables themselves.
TSourceTable& TDataQuery::AddSourceTable() {
  TExpressionParser& P = Parser();
  auto Table = std::make_unique<TSourceTable>(this);
  Table->FOutputOrder = static_cast<uint16_t>(FSourceTables.size() + 1);
  Table->FLine = P.CurLine();
  Table->FColumn = P.GetCurColumn();
  FSourceTables.push_back(std::move(Table));
  return *FSourceTables.back();
}

// Runs after the correlation name has been set, since it compares AliasName() and not the table
// name. The table itself is already in the list, so it is skipped by address. Case is ignored: `a
// T, b t` is a duplicate.
void TDataQuery::CheckDuplicateCorrelationName(const TSourceTable& Table) const {
  for (const auto& Other : FSourceTables)
    if (Other.get() != &Table && SameTextNoCase(Other->AliasName(), Table.AliasName()))
      Verifier().GeneralError(Other->FLine, Other->FColumn,
                              "Duplicate table or table correlation name " + Table.AliasName());
}

// Reads one table per pass and hands over to ParseJoinClauses when a join word follows it. With
// UpdateTarget the first pass adds no source table, because ParseChangedTable has already put the
// target in the list.
void TDataQuery::ParseTableList(std::span<const std::string_view> EndWords, bool UpdateTarget) {
  TExpressionParser& P = Parser();
  int32_t OpenParentheses = 0;  // counted over the whole list
  bool First = true;
  do {
    // A second table after a comma makes the result a joined one, just as a JOIN clause does.
    if (!First) FJoinedResult = true;
    while (P.SkipToken('(')) ++OpenParentheses;
    if (First && UpdateTarget) {
      ParseUpdateTargetRestated(EndWords);
    } else {
      TSourceTable& Table = AddSourceTable();
      Table.SetTableName(ParseTableName());
      const std::string Alias = ParseCorrelationName(EndWords);
      if (!Alias.empty()) Table.SetAliasName(Alias);
      if (P.CheckTokenSymbol("EXCLUSIVE")) {
        P.NextToken();
        Table.FExclusive = true;
      }
      CheckDuplicateCorrelationName(Table);
    }
    First = false;
    if (IsAnyOf(P, kJoinWords)) ParseJoinClauses(OpenParentheses);
  } while (P.SkipToken(','));
}

// The first table of UPDATE ... FROM names the target again: same table,
// same correlation name when one is written. A mismatch is reported where
// the name begins.
void TDataQuery::ParseUpdateTargetRestated(std::span<const std::string_view> EndWords) {
  TExpressionParser& P = Parser();
  TSourceTable& Target = *MasterSourceTable();
  // The position is saved before each name is parsed, since parsing moves the parser past it and
  // the error would then point at the following token.
  int32_t Line = P.CurLine();
  int32_t Column = P.GetCurColumn();
  const std::string Name = ParseTableName();
  if (!SameTextNoCase(TableNameOf(Name), Target.TableName()))
    Verifier().GeneralError(Line, Column, "Expected UPDATE table name but instead found " + Name);
  Line = P.CurLine();
  Column = P.GetCurColumn();
  const std::string Alias = ParseCorrelationName(EndWords);
  if (!Alias.empty() && !SameTextNoCase(Alias, Target.AliasName()))
    Verifier().GeneralError(Line, Column,
                            "Expected UPDATE table correlation name but instead found " + Alias);
  if (P.CheckTokenSymbol("EXCLUSIVE")) {
    P.NextToken();
    // EXCLUSIVE may stand at either mention of the target; this one adds the flag and its absence
    // here clears nothing.
    Target.FExclusive = true;
  }
}

// Parses consecutive joins, each adding one source table and one join expression. The parenthesis
// count comes from the caller by reference, because the "(" stand before the first table and the
// ")" after a join condition. In `((a JOIN b ON x) JOIN c ON y)` it goes from 2 to 1 after x and
// to 0 after y.
void TDataQuery::ParseJoinClauses(int32_t& OpenParentheses) {
  TExpressionParser& P = Parser();
  while (IsAnyOf(P, kJoinWords)) {
    // A plain JOIN and INNER JOIN both keep this default.
    TJoinType JoinType = jtInner;
    if (!P.CheckTokenSymbol("JOIN")) {
      if (P.CheckTokenSymbol("LEFT")) JoinType = jtLeftOuter;
      if (P.CheckTokenSymbol("RIGHT")) JoinType = jtRightOuter;
      P.NextToken();
      // OUTER is optional noise after LEFT or RIGHT. After INNER it is not skipped, so `INNER
      // OUTER JOIN` fails at the check for JOIN below.
      if (JoinType != jtInner && P.CheckTokenSymbol("OUTER")) P.NextToken();
      if (!P.CheckTokenSymbol("JOIN")) P.ExpectedExpressionError("JOIN");
    }
    P.NextToken();
    FJoinedResult = true;
    TSourceTable& Table = AddSourceTable();
    Table.SetTableName(ParseTableName());
    const std::string Alias = ParseCorrelationName(kJoinedTableEndWords);
    if (!Alias.empty()) Table.SetAliasName(Alias);
    if (P.CheckTokenSymbol("EXCLUSIVE")) {
      P.NextToken();
      Table.FExclusive = true;
    }
    CheckDuplicateCorrelationName(Table);
    if (!P.CheckTokenSymbol("ON")) P.ExpectedExpressionError("ON");
    P.NextToken();
    // Unlike WHERE, the ON condition is parsed without pmAllowSubSelects.
    TExpToken* Condition =
        P.ParseExpression1({pmAllowExtPredicates, pmAllowParameters, pmAllowTableQualifier});
    FJoinExpressions.push_back(
        std::make_unique<TJoinExpression>(this, JoinType, Condition, &Table));
    while (OpenParentheses > 0 && P.SkipToken(')')) --OpenParentheses;
  }
  // There is no full outer join.
  if (P.CheckTokenSymbol("FULL")) P.InvalidExpressionError();
  // A parenthesis opened in the list must be closed by the time its joins end. The loop above
  // stops at a count of 0, so a surplus ")" is left for an enclosing parenthesised query.
  if (OpenParentheses > 0) P.ExpectedExpressionError(")");
}

// WHERE is optional: without it nothing is consumed and FHasWhereExpression stays false. The flag
// is set only once the condition has parsed.
void TDataQuery::ParseWhere() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("WHERE")) return;
  P.NextToken();
  FWhereExpressionTokens.reset(P.ParseExpression1(
      {pmAllowExtPredicates, pmAllowParameters, pmAllowSubSelects, pmAllowTableQualifier}));
  FHasWhereExpression = true;
}

bool TDataQuery::CurrentTokenIsAnyOf(std::span<const std::string_view> Words) const {
  return IsAnyOf(Parser(), Words);
}

// Does not advance the parser. The conversion must use up the whole token and fit in 32 bits:
// 2147483647 passes, 2147483648 returns false. Value is meaningful only when the result is true.
bool TDataQuery::CurrentIntegerValue(int32_t& Value) const {
  const TExpressionParser& P = Parser();
  if (!P.CheckToken(TExpressionParser::kTokenInteger)) return false;
  const std::string Text = P.TokenAsString();
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size();
}

// The range is checked before the token is consumed, so the error is raised at the literal itself.
int32_t TDataQuery::ParseIntegerLiteral(int32_t Minimum) {
  int32_t Value = 0;
  if (!CurrentIntegerValue(Value) || Value < Minimum) Parser().ExpectedExpressionError("Integer");
  Parser().NextToken();
  return Value;
}

// Accepts INTERVAL n, FLUSH, or INTERVAL n FLUSH in that order. A bare COMMIT is an error, because
// the second branch demands FLUSH when INTERVAL is missing.
void TDataQuery::ParseCommitClause() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("COMMIT")) return;
  P.NextToken();
  if (P.CheckTokenSymbol("INTERVAL")) {
    P.NextToken();
    // Rows per transaction: 0 would never commit and divides the row count.
    FCommitInterval = ParseIntegerLiteral(1);
    FCommitIntervalSet = true;
  } else if (!P.CheckTokenSymbol("FLUSH")) {
    P.ExpectedExpressionError("INTERVAL and/or FLUSH");
  }
  if (P.CheckTokenSymbol("FLUSH")) {
    P.NextToken();
    FCommitFlush = true;
  }
}

// Both forms validate the token before it is consumed, and the shared NextToken at the end steps
// over the code or the constant. FLocaleID therefore changes only for a locale the engine accepts.
void TDataQuery::ParseLocaleClause() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("LOCALE")) return;
  P.NextToken();
  const TDataEngine& Engine = GetDataEngine();
  if (P.CheckTokenSymbol("CODE")) {
    P.NextToken();
    int32_t LocaleID = 0;
    if (!CurrentIntegerValue(LocaleID) || !Engine.IsValidLocale(LocaleID))
      P.ExpectedExpressionError("locale code");
    FLocaleID = LocaleID;
  } else {
    if (!P.TokenIsSymbol() || !Engine.IsValidLocaleConstant(P.TokenAsString()))
      P.ExpectedExpressionError("locale constant");
    FLocaleID = Engine.ConvertLocaleConstantToID(P.TokenAsString());
  }
  P.NextToken();
  FLocaleIDSet = true;
}

void TDataQuery::ParseEncryptionClause() {
  TExpressionParser& P = Parser();
  if (!P.CheckTokenSymbol("ENCRYPTED")) return;
  P.NextToken();
  if (!P.CheckTokenSymbol("WITH")) P.ExpectedExpressionError("WITH");
  P.NextToken();
  if (!P.TokenIsString()) P.ExpectedExpressionError("String");
  FEncryptionPassword = P.TokenAsString();
  FEncrypted = !FEncryptionPassword.empty();
  // Records that the clause was written, separately from FEncrypted: an empty password leaves
  // FEncrypted false but still counts as a given option.
  FEncryptedSet = true;
  P.NextToken();
}

// The order is fixed: columns are rejected first, then the tree is verified, and only then
// evaluated, with no row behind it. The value ends up in Tree and is converted to a string through
// a temporary token, so a number or date also comes back as text.
std::string TDataQuery::ConstantExpressionText(TExpToken& Tree) {
  // One value for the whole statement: no column may stand in it.
  if (TExpToken* Column = FindFirstFieldExpToken(&Tree))
    Verifier().ExpectedTokenTypesError(Column, ExpTokenTypeBit(etCONST));
  Verifier().VerifyExpression(&Tree, false, false);
  EvaluateExpToken(&Tree, nullptr, this, FLocaleID, nullptr);
  TExpToken Text;
  Text.FDataType = kDataTypeString;
  Text.SetDataSize(kMaxStringValueSize);
  AssignConvertedValue(Text, Tree);
  return Text.FIsNull ? std::string() : std::string(reinterpret_cast<const char*>(Text.Value()));
}

// Both options may be given, but only in this order.
void TDataQuery::ParseJoinOptimizeOptions() {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("NOJOINOPTIMIZE")) {
    P.NextToken();
    FNoJoinOptimizations = true;
  }
  if (P.CheckTokenSymbol("JOINOPTIMIZECOSTS")) {
    P.NextToken();
    FJoinOptimizeCosts = true;
  }
}

// Accepts a semicolon or the end of the text. What follows a semicolon is not looked at here.
void TDataQuery::CheckEndOfStatement() {
  TExpressionParser& P = Parser();
  if (!P.SkipToken(';') && !P.CheckToken(TExpressionParser::kTokenEnd))
    P.ExpectedExpressionError("end of statement");
}

}  // namespace kolvex
