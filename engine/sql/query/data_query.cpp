/*
 * Builds, parses and tears down one query block. ParseQuery recognises the statement kind from its
 * leading words, sets the error context and hands the remaining text to the parser for that kind.
 * Nested SELECTs go through ParseChildQuery, which limits the depth and uses TChildParse to put
 * the shared parser and verifier back as the enclosing block left them. A child must be linked to
 * its parent by AddSubQuery or AddMergeQuery before it is parsed. The destructor releases members
 * in a fixed order, because descriptors, cursors and trees refer to one another.
 */
#include "engine/sql/query/data_query.h"

#include <cctype>
#include <string>
#include <utility>

#include "engine/core/database/data_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

// The block keeps a reference to the statement context and uses its parser and verifier, so the
// context must outlive the block.
TDataQuery::TDataQuery(TStatementContext& Statement) : FQueryStatement(Statement) {}

// Descriptors and join expressions name source tables and hidden result
// fields, and trees may name child blocks: those go first, the tables after
// them, the child blocks last.
TDataQuery::~TDataQuery() {
  FJoinExpressions.clear();
  FResultFields.clear();
  FHiddenResultFields.clear();
  FUpdateFields.clear();
  FUpdateValues.clear();
  FCreateFields.clear();
  FCreateIndexes.clear();
  FCreateTextIndex.reset();
  FOrderByFields.clear();
  FGroupByFields.clear();
  FWhereExpressionTokens.reset();
  FHavingExpressionTokens.reset();
  FScanExpressionTokens.reset();
  FTempScanExpressionTokens.reset();
  // A join drops its filter from its target's cursor: every join goes
  // before any table.
  for (const auto& Table : FSourceTables) Table->FJoins.clear();
  FSourceTables.clear();
  FExtraTables.clear();
  // May point at FCannedResultTable or at the master table's own cursor, so it is cleared as a
  // plain link and never freed.
  FResultTable = nullptr;
  FCannedResultTable.reset();
  // Gives back the block's one use of the database, after the cursors above are gone. It is null
  // when no result database was opened.
  if (FResultDataDirectory != nullptr)
    FResultDataDirectory->DataSession().CloseDataDirectory(*FResultDataDirectory);
  FSubQueries.clear();
  FMergeQueries.clear();
}

TExpressionParser& TDataQuery::Parser() const {
  return FQueryStatement.FParser;
}
TExpressionVerifier& TDataQuery::Verifier() const {
  return FQueryStatement.FVerifier;
}

// Takes ownership and sets the parent link. Callers that still need the child keep a reference to
// it, as the passed pointer is empty afterwards.
void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> NewSubQuery) {
  NewSubQuery->FParentQuery = this;
  FSubQueries.push_back(std::move(NewSubQuery));
}

void TDataQuery::AddMergeQuery(std::unique_ptr<TDataQuery> NewMergeQuery) {
  NewMergeQuery->FParentQuery = this;
  FMergeQueries.push_back(std::move(NewMergeQuery));
}

// Restores what a child block's parse changes in the shared parser and
// verifier (object context, statement start, error contexts), however the
// parse ends.
class TDataQuery::TChildParse {
 public:
  // Copies the current state before the child changes it, and counts one more open child parse.
  // The error contexts are copied, not moved, so the parser and verifier keep valid ones until the
  // child sets its own.
  explicit TChildParse(TStatementContext& Statement)
      : FStatement(Statement),
        FObjectContext(Statement.FParser.FObjectContext),
        FStatementMark(Statement.FParser.StatementMark()),
        FParserContext(Statement.FParser.FErrorContext),
        FVerifierContext(Statement.FVerifier.FErrorContext) {
    ++Statement.FQueryNesting;
  }
  TChildParse(const TChildParse&) = delete;
  TChildParse& operator=(const TChildParse&) = delete;
  // Runs on normal return and when an error is thrown, so the nesting count cannot drift. The
  // statement mark matters for the enclosing block's FStatementText, which would otherwise start
  // at the child's SELECT.
  ~TChildParse() {
    --FStatement.FQueryNesting;
    FStatement.FParser.FObjectContext = FObjectContext;
    FStatement.FParser.RestoreStatementMark(FStatementMark);
    FStatement.FParser.FErrorContext = std::move(FParserContext);
    FStatement.FVerifier.FErrorContext = std::move(FVerifierContext);
  }

 private:
  TStatementContext& FStatement;
  void* const FObjectContext;
  const std::size_t FStatementMark;
  std::string FParserContext;
  std::string FVerifierContext;
};

// The depth is tested before TChildParse raises the count, so a refused child leaves it unchanged.
// The limit bounds the recursion through ParseQuery that nested SELECTs cause.
void TDataQuery::ParseChildQuery(TDataQuery& Child) {
  TStatementContext& Statement = Child.FQueryStatement;
  if (Statement.FQueryNesting >= TStatementContext::kMaxQueryNesting)
    Statement.FVerifier.GeneralError(Statement.FParser.CurLine(), Statement.FParser.GetCurColumn(),
                                     "Query nested deeper than " +
                                         std::to_string(TStatementContext::kMaxQueryNesting) +
                                         " levels");
  // Must be created before the object context is replaced, or it would save the child as the
  // context to restore.
  TChildParse Restore(Statement);
  Child.Parser().FObjectContext = &Child;
  Child.ParseQuery(Child.FParentQuery);
}

namespace {

struct TLeadingWord {
  std::string_view Word;
  uint8_t QueryType;
};

// Words that must be followed by TABLE, with their kinds.
constexpr TLeadingWord kTableWords[] = {
    {"ALTER", kQueryAlterTable},       {"EMPTY", kQueryEmptyTable},
    {"OPTIMIZE", kQueryOptimizeTable}, {"EXPORT", kQueryExportTable},
    {"IMPORT", kQueryImportTable},     {"VERIFY", kQueryVerifyTable},
    {"REPAIR", kQueryRepairTable},     {"UPGRADE", kQueryUpgradeTable},
    {"RENAME", kQueryRenameTable}};

// Words that are a whole statement kind by themselves.
constexpr TLeadingWord kSingleWords[] = {{"SELECT", kQuerySelect},     {"INSERT", kQueryInsert},
                                         {"UPDATE", kQueryUpdate},     {"DELETE", kQueryDelete},
                                         {"ROLLBACK", kQueryRollback}, {"COMMIT", kQueryCommit}};

std::string UpperAscii(std::string Text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 127 can have.
  for (char& C : Text) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Text;
}

}  // namespace

// Works in three steps: find the kind from the leading words, build the error context from those
// words, then dispatch. A block that is already open returns at once, leaving the parser where it
// is.
void TDataQuery::ParseQuery(TDataQuery* CallingQuery) {
  if (FIsOpen) return;
  FParentQuery = CallingQuery;
  TExpressionParser& P = Parser();
  if (P.CheckToken('(')) {
    P.NextToken();
    FUsingParentheses = true;
  }
  // Both marks are set after an opening parenthesis, so the statement text and the error context
  // begin at the keyword.
  P.MarkStatement();
  P.MarkExpression();
  // A child block is always a query: the source of INSERT, a sub-select or
  // an operand of a set operation.
  if (FUsingParentheses || CallingQuery != nullptr) {
    if (!P.CheckTokenSymbol("SELECT")) P.ExpectedExpressionError("SELECT");
    FQueryType = kQuerySelect;
  } else {
    // These words are only recognised here; the shared NextToken after the branches consumes them.
    for (const TLeadingWord& Leading : kSingleWords)
      if (P.CheckTokenSymbol(Leading.Word)) FQueryType = Leading.QueryType;
    for (const TLeadingWord& Leading : kTableWords) {
      if (!P.CheckTokenSymbol(Leading.Word)) continue;
      // Moves on to TABLE, which is again left for the shared NextToken. No later entry of the
      // list matches TABLE, so the loop ends without a second hit.
      P.NextToken();
      if (!P.CheckTokenSymbol("TABLE")) P.ExpectedExpressionError("TABLE");
      FQueryType = Leading.QueryType;
    }
    if (P.CheckTokenSymbol("CREATE")) {
      P.NextToken();
      // Set in advance because INDEX, UNIQUE and NOCASE all lead to an index; only TABLE overrides
      // it.
      FQueryType = kQueryCreateIndex;
      if (P.CheckTokenSymbol("TABLE"))
        FQueryType = kQueryCreateTable;
      else if (P.CheckTokenSymbol("UNIQUE"))
        FUniqueIndex = true;
      else if (P.CheckTokenSymbol("NOCASE"))
        FNoCaseIndex = true;
      else if (!P.CheckTokenSymbol("INDEX"))
        P.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE");
    } else if (P.CheckTokenSymbol("DROP")) {
      P.NextToken();
      if (P.CheckTokenSymbol("TABLE"))
        FQueryType = kQueryDropTable;
      else if (P.CheckTokenSymbol("INDEX"))
        FQueryType = kQueryDropIndex;
      else
        P.ExpectedExpressionError("TABLE or INDEX");
    } else if (P.CheckTokenSymbol("START")) {
      P.NextToken();
      if (!P.CheckTokenSymbol("TRANSACTION")) P.ExpectedExpressionError("TRANSACTION");
      FQueryType = kQueryStartTransaction;
    }
    // Zero is the initial value, so it still means that no leading word matched.
    if (FQueryType == 0)
      P.ExpectedExpressionError(
          "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
          "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT");
  }
  P.NextToken();
  // The expression mark still stands at the first keyword, so this yields the words consumed so
  // far: `alter table t ...` gives "ALTER TABLE SQL statement". Both shared objects need it, as
  // either may raise the error.
  const std::string Context = UpperAscii(P.ExpressionAsString()) + " SQL statement";
  P.FErrorContext = Context;
  Verifier().FErrorContext = Context;
  switch (FQueryType) {
    case kQuerySelect:
      ParseSelect();
      break;
    case kQueryInsert:
      ParseInsert();
      break;
    case kQueryUpdate:
      ParseUpdate();
      break;
    case kQueryDelete:
      ParseDelete();
      break;
    // The remaining kinds, covering table, index and transaction statements, share one entry point
    // that tells them apart itself.
    default:
      ParseTableStatement();
      break;
  }
  // Reached only after a successful parse; after an error the text is not set.
  FStatementText = P.StatementAsString();
}

}  // namespace kolvex
