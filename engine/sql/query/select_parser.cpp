// The SELECT grammar: its clauses in the one order accepted, the
// classification of select items (columns, expressions, aggregates and
// expressions over aggregates) and the set operations.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/base/data_types.h"
#include "engine/core/process/data_engine.h"
#include "engine/expr/eval/expression_evaluator.h"
#include "engine/expr/parse/expression_parser.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// Words after a table of a SELECT's FROM list that are clauses, not its
// correlation name; the source query of an INSERT also ends at the INSERT's
// COMMIT clause.
constexpr std::string_view kSelectTableEndWords[] = {
    "EXCLUSIVE", "LEFT",           "RIGHT",  "INNER",     "JOIN",  "WHERE",
    "ORDER",     "GROUP",          "HAVING", "TOP",       "RANGE", "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT"};
// A clause word added to the list above belongs here too. The two lists differ only in COMMIT, and
// a word left out would be taken for a correlation name.
constexpr std::string_view kInsertSourceTableEndWords[] = {
    "EXCLUSIVE", "LEFT",           "RIGHT",  "INNER",     "JOIN",   "WHERE",
    "ORDER",     "GROUP",          "HAVING", "TOP",       "RANGE",  "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT", "COMMIT"};

bool IsFunction(const TExpToken* Token) {
  return Token != nullptr && Token->FTokenType == etFUNC;
}

bool IsAggregateFunction(const TExpToken* Token) {
  return IsFunction(Token) && IsAggregateOperator(Token->FTokenOperator);
}

// The integer value of a verified integer constant, held to the range of a
// select-item number so that preparation's range check sees a too large one.
uint16_t SelectItemNumber(const TExpToken& Constant) {
  int64_t Value = 0;
  switch (Constant.FDataType) {
    case kDataTypeLargeInt:
      std::memcpy(&Value, Constant.Value(), sizeof Value);
      break;
    // Every type other than the 64-bit one is read as four bytes, so the constant must have passed
    // CheckIntegerTypes first, as it has in ParseItemReference.
    default: {
      int32_t Small = 0;
      std::memcpy(&Small, Constant.Value(), sizeof Small);
      Value = Small;
    }
  }
  // Clamped at both ends before the cast, which would otherwise wrap: -3 gives 0, and 70000 gives
  // 65535 rather than 4464, a number that could name a real item.
  if (Value < 0) return 0;
  return static_cast<uint16_t>(std::min<int64_t>(Value, std::numeric_limits<uint16_t>::max()));
}

struct TAggregateKind {
  TExpOperator Operator;
  TResultCalculation Calculation;
};
// ClassifyAggregate looks an operator up here. One that is missing raises no error and leaves the
// field's calculation type as it was, so a new aggregate operator needs a row.
constexpr TAggregateKind kAggregates[] = {
    {eoSUM, rcSum}, {eoRUNSUM, rcRunSum}, {eoCOUNT, rcCount},   {eoMIN, rcMin},
    {eoMAX, rcMax}, {eoAVG, rcAvg},       {eoSTDDEV, rcStdDev}, {eoLIST, rcList}};

}  // namespace

// Tests for the clauses in sequence, so one written out of place stays unread, and for the
// outermost block CheckEndOfStatement then meets it. FSubSelectType, FMergeType and FParentQuery
// must be set before the call, since they decide which clauses this block may read.
void TDataQuery::ParseSelect() {
  TExpressionParser& P = Parser();
  if (P.CheckToken('@')) {
    P.NextToken();
    P.ErrorIfNotSkipToken('@');
    if (!P.CheckTokenSymbol("IDENTITY")) P.ExpectedExpressionError("IDENTITY");
    P.NextToken();
    FIdentityOnly = true;
    CheckEndOfStatement();
    return;
  }
  if (P.CheckTokenSymbol("ALL")) P.NextToken();
  if (P.CheckTokenSymbol("DISTINCT")) {
    P.NextToken();
    FDistinctResult = true;
  }
  do {
    ParseSelectItem();
  } while (P.SkipToken(','));
  FSelectAllColumns = FResultFields.size() == 1 && FResultFields.front()->FieldName() == "*";

  if (P.CheckTokenSymbol("INTO")) {
    // Only the statement's own result can go to a table.
    if (FParentQuery != nullptr) P.InvalidExpressionError();
    P.NextToken();
    FWantLiveResult = false;
    FResultTableName = ParseTableName();
  }
  if (!P.CheckTokenSymbol("FROM")) P.ExpectedExpressionError("FROM");
  P.NextToken();
  // An operand of a set operation carries its own merge type, so the INSERT is recognised through
  // its parent. One level up is enough, because operands do not parse set operations themselves.
  // The mtNone test comes first and keeps FParentQuery from being followed for a block that has
  // none.
  const bool InsertSource =
      FSubSelectType == stInsertSelect ||
      (FMergeType != mtNone && FParentQuery->FSubSelectType == stInsertSelect);
  if (InsertSource)
    ParseTableList(kInsertSourceTableEndWords, false);
  else
    ParseTableList(kSelectTableEndWords, false);
  ParseWhere();

  if (P.CheckTokenSymbol("GROUP")) {
    P.NextToken();
    if (!P.CheckTokenSymbol("BY")) P.ExpectedExpressionError("BY");
    P.NextToken();
    FGroupedResult = true;
    do {
      auto Item = std::make_unique<TGroupByField>(this);
      P.MarkExpression();
      Item->FExpressionTokens.reset(P.ParseExpression8({pmAllowTableQualifier}));
      Item->FExpressionLiteral = P.ExpressionAsString();
      ParseItemReference(*Item->FExpressionTokens, Item->FAliasName, Item->FFieldName,
                         Item->FFieldNum);
      FGroupByFields.push_back(std::move(Item));
    } while (P.SkipToken(','));
  }
  if (P.CheckTokenSymbol("HAVING")) {
    P.NextToken();
    FHavingExpressionTokens.reset(
        P.ParseExpression1({pmAllowAggregates, pmAllowExtPredicates, pmAllowTableQualifier}));
    FHasHavingExpression = true;
    FHavingResult = true;
  }
  // An operand's rows are ordered with the whole result.
  if (FMergeType == mtNone) ParseOrderBy();
  ParseResultOptions();
  // The closing parenthesis is taken before set operations are looked for, so in (SELECT ...)
  // UNION SELECT ... the UNION applies to the parenthesised block.
  if (FUsingParentheses) P.ErrorIfNotSkipToken(')');
  // A block ordered by its own ORDER BY cannot be combined any more.
  if (FMergeType == mtNone && (!FOrderedResult || FAutoOrderedResult)) ParseSetOperations();
  // Sub-selects and operands end where the text around them goes on, so only the outermost block
  // may insist on the end of the statement.
  if (FSubSelectType == stNone && FMergeType == mtNone) CheckEndOfStatement();
}

// The classification goes from narrow to wide: A is a column, SUM(A) an aggregate, SUM(A) + 1 an
// expression over aggregates, and A + 1 what is left, a plain expression. An aggregate at the root
// is tested first so that SUM(A) gets no hidden field.
void TDataQuery::ParseSelectItem() {
  TExpressionParser& P = Parser();
  FResultFields.push_back(std::make_unique<TResultField>(this));
  TResultField& Field = *FResultFields.back();
  P.MarkExpression();
  Field.FExpressionTokens.reset(P.ParseExpression1(
      {pmAllowAggregates, pmAllowAllFields, pmAllowExtPredicates, pmAllowTableQualifier}));
  const std::string Literal = P.ExpressionAsString();

  const bool Named = P.CheckTokenSymbol("AS");
  if (Named) P.NextToken();
  // Without AS, a symbol after the item is its name unless it is INTO or FROM, which start the
  // next clause; SELECT A B FROM T names the result B.
  if (Named || (P.TokenIsSymbol() && !P.CheckTokenSymbol("INTO") && !P.CheckTokenSymbol("FROM"))) {
    Field.FResultExpressionTokens.reset(P.ParseExpression8({pmAllowTableQualifier}));
    Verifier().CheckFieldTokenType(Field.FResultExpressionTokens.get());
    Field.FResultExpressionLiteral = Field.FResultExpressionTokens->FTokenLiteral;
    Field.FResultName = Field.FResultExpressionTokens->FFieldName;
    // Cleared before the item is classified: ClassifyAggregate erases the result name of an
    // aggregate over a column while this is still true, and a written name must survive.
    Field.FAutoResultName = false;
  }

  TExpToken& Item = *Field.FExpressionTokens;
  if (Item.FTokenType == etFIELD) {
    Field.FExpressionLiteral = Literal;
    Field.FAliasName = Item.FSourceAlias;
    Field.SetFieldName(Item.FFieldName);
  } else if (IsAggregateFunction(&Item)) {
    ClassifyAggregate(Field, Item, Literal);
  } else if (ExpTokenContainsAggregate(&Item)) {
    ExtractHiddenAggregates(&Item);
    Field.FIsExpression = true;
    Field.FIsAggregateExpression = true;
    Field.FExpressionLiteral = Literal;
    FHasExpressions = true;
    FHasAggregateCalcs = true;
  } else {
    Field.FIsExpression = true;
    Field.FExpressionLiteral = Literal;
    FHasExpressions = true;
  }
}

// Serves both written items and the hidden copies made by ExtractHiddenAggregates. Field takes on
// the calculation, while the query-wide flags are only ever raised here, so one AVG among many
// items is enough to set FHasAvgs.
void TDataQuery::ClassifyAggregate(TResultField& Field, TExpToken& Function,
                                   const std::string& Literal) {
  TExpToken* const Argument = Function.GetArgumentExpToken(0);
  if (ExpTokenContainsAggregate(Argument))
    Verifier().GeneralError(Function.FLine, Function.FColumn,
                            "Invalid nesting of aggregate functions");
  for (const TAggregateKind& Kind : kAggregates)
    if (Kind.Operator == Function.FTokenOperator) Field.FCalculationType = Kind.Calculation;
  FHasRunSums |= Field.FCalculationType == rcRunSum;
  FHasAvgs |= Field.FCalculationType == rcAvg;
  FHasStdDevs |= Field.FCalculationType == rcStdDev;
  if (Field.FCalculationType == rcList) {
    Field.FListSeparator = ",";
    if (TExpToken* Separator = Function.GetArgumentExpToken(1)) {
      // The separator is one value for the whole result.
      Field.FListSeparator = ConstantExpressionText(*Separator);
    }
  }
  if (Argument == nullptr) return;
  if (Argument->FTokenType == etFIELD) {
    Field.FExpressionLiteral = Literal;
    Field.FAliasName = Argument->FSourceAlias;
    Field.SetFieldName(Argument->FFieldName);
    // The column named the result only by default: preparation names an
    // aggregate's result itself.
    if (Field.FAutoResultName) Field.FResultName.clear();
  } else {
    // FIsAggregateExpression stays unset for SUM(A + B): here the expression lies inside the
    // aggregate, not around it as in SUM(A) + 1.
    Field.FIsExpression = true;
    Field.FExpressionLiteral = Literal;
    FHasExpressions = true;
  }
}

// Walks the item's tree and gives each aggregate it meets a hidden result field. The walk stops at
// an aggregate, so columns in its argument are accepted, while a column reached outside one is an
// error.
void TDataQuery::ExtractHiddenAggregates(TExpToken* Token) {
  if (Token == nullptr) return;
  switch (Token->FTokenType) {
    case etUNARY:
      ExtractHiddenAggregates(Token->FLeftExpToken);
      return;
    case etBINARY:
      ExtractHiddenAggregates(Token->FLeftExpToken);
      ExtractHiddenAggregates(Token->FRightExpToken);
      return;
    case etFIELD:
      Verifier().GeneralError(Token->FLine, Token->FColumn,
                              "Invalid use of non-aggregated column in expression");
    case etFUNC:
      if (IsAggregateOperator(Token->FTokenOperator)) {
        FHiddenResultFields.push_back(std::make_unique<TResultField>(this));
        TResultField& Hidden = *FHiddenResultFields.back();
        Hidden.FIsHidden = true;
        Hidden.FExpressionTokens.reset(CopyExpTokenTree(Token));
        std::string Literal;
        ExpTokenToSQLText(Token, Literal);
        ClassifyAggregate(Hidden, *Hidden.FExpressionTokens, Literal);
        // Links the node in the item's tree to its hidden field. The address stays good while
        // FHiddenResultFields grows, since that holds pointers to the fields. The same aggregate
        // written twice gets two fields.
        Token->FDataSource = &Hidden;
        return;
      }
      [[fallthrough]];
    case etEXTBINARY:
      for (TExpToken* Argument : Token->FArgumentExpTokens) ExtractHiddenAggregates(Argument);
      return;
    default:  // comparisons, constants and value lists
      return;
  }
}

// A column fills AliasName and FieldName and leaves FieldNum alone; a constant, as in ORDER BY 2,
// fills FieldNum only. The kind check must come first, as whatever is not a column is then read as
// a constant.
void TDataQuery::ParseItemReference(TExpToken& Item, std::string& AliasName, std::string& FieldName,
                                    uint16_t& FieldNum) const {
  Verifier().CheckFieldConstantTokenType(&Item);
  if (Item.FTokenType == etFIELD) {
    AliasName = Item.FSourceAlias;
    FieldName = Item.FFieldName;
    return;
  }
  Verifier().CheckIntegerTypes(&Item, false);
  FieldNum = SelectItemNumber(Item);
}

void TDataQuery::ParseOrderBy() {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("ORDER")) {
    P.NextToken();
    if (!P.CheckTokenSymbol("BY")) P.ExpectedExpressionError("BY");
    P.NextToken();
    // An ORDER BY after the operands of a sub-select replaces its automatic
    // ordering.
    if (FAutoOrderedResult) FOrderByFields.clear();
    FOrderedResult = true;
    FAutoOrderedResult = false;
    do {
      auto Item = std::make_unique<TOrderByField>(this);
      P.MarkExpression();
      Item->FExpressionTokens.reset(P.ParseExpression8({pmAllowTableQualifier}));
      if (P.CheckTokenSymbol("DESC") || P.CheckTokenSymbol("DESCENDING")) {
        Item->FDescending = true;
        P.NextToken();
      } else if (P.CheckTokenSymbol("ASC") || P.CheckTokenSymbol("ASCENDING")) {
        P.NextToken();
      }
      Item->FExpressionLiteral = P.ExpressionAsString();
      ParseItemReference(*Item->FExpressionTokens, Item->FAliasName, Item->FFieldName,
                         Item->FFieldNum);
      FOrderByFields.push_back(std::move(Item));
    } while (P.SkipToken(','));
    // Read once after the last item, so it covers the whole ordering and not a single column.
    if (P.CheckTokenSymbol("NOCASE")) {
      P.NextToken();
      FOrderByCaseInsensitive = true;
    }
  } else if (FSubSelectType == stSubSelect && !FOrderedResult) {
    // FOrderedResult is already true when this runs again after set operands, which keeps a second
    // automatic item from being added.
    AddAutomaticOrderBy();
  }
}

// A sub-select's rows are kept ordered by their first column, so that IN
// can find a value by search.
void TDataQuery::AddAutomaticOrderBy() {
  auto Item = std::make_unique<TOrderByField>(this);
  Item->FExpressionLiteral = "1";
  Item->FFieldNum = 1;
  Item->FExpressionTokens.reset(new TExpToken);
  Item->FExpressionTokens->FTokenLiteral = "1";
  const int32_t One = 1;
  SetConstantValue(*Item->FExpressionTokens, kDataTypeInteger, &One, sizeof One);
  FOrderByFields.push_back(std::move(Item));
  FOrderedResult = true;
  // Marks the order as not written in the statement, so ParseSelect still allows set operations
  // after the block and ParseOrderBy may replace the item.
  FAutoOrderedResult = true;
}

void TDataQuery::ParseResultOptions() {
  TExpressionParser& P = Parser();
  if (P.CheckTokenSymbol("TOP")) {
    P.NextToken();
    FTopRows = ParseIntegerLiteral(0);
  }
  ParseLocaleClause();
  ParseEncryptionClause();
  ParseJoinOptimizeOptions();
}

// Adds the operands to this block side by side, in written order: A UNION B EXCEPT C gives this
// block two merge queries, B and C, and INTERSECT gets no precedence here.
void TDataQuery::ParseSetOperations() {
  TExpressionParser& P = Parser();
  bool Combined = false;
  while (P.CheckTokenSymbol("UNION") || P.CheckTokenSymbol("INTERSECT") ||
         P.CheckTokenSymbol("EXCEPT")) {
    TMergeType MergeType = P.CheckTokenSymbol("UNION")       ? mtUnion
                           : P.CheckTokenSymbol("INTERSECT") ? mtIntersect
                                                             : mtExcept;
    P.NextToken();
    if (P.CheckTokenSymbol("ALL")) {
      MergeType = static_cast<TMergeType>(MergeType + 1);  // the ALL form follows each
      P.NextToken();
    } else if (P.CheckTokenSymbol("DISTINCT")) {
      P.NextToken();
    }
    auto Operand = std::make_unique<TDataQuery>(FQueryStatement);
    Operand->FWantLiveResult = true;
    // Must be set before ParseChildQuery: ParseSelect reads it to leave ORDER BY and further set
    // operations to this block.
    Operand->FMergeType = MergeType;
    TDataQuery& Block = *Operand;
    AddMergeQuery(std::move(Operand));
    ParseChildQuery(Block);
    Combined = true;
  }
  // ORDER BY and the options after the last operand belong to the whole.
  if (Combined) {
    ParseOrderBy();
    ParseResultOptions();
  }
}

}  // namespace kolvex
