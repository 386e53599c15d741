// A compact, stable text of a parsed statement for the parser's golden
// tables: the kind and flags, then every clause the block holds, child
// blocks in braces. An engine error prints as "error L:C message".
#pragma once

#include <sstream>
#include <string>
#include <string_view>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex::sql_test {

// Turns a parsed query block into one string that parser tests can compare with an expected text.
// ParseAndDump parses the text into a root block and passes it to Dump, which writes the clauses
// in a fixed order and calls itself for sub-queries and merged queries. Most clauses appear only
// when the block holds them, so a change to the order, spacing or labels here changes the expected
// texts. The name helpers use an enum's value as an array index, so their lists must keep the
// order of the enum.
inline const char* MergeName(TMergeType Type) {
  static const char* const kNames[] = {
      "", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
  return kNames[Type];
}

// The same indexing by enum value: a join type added or moved in TJoinType needs its name at the
// same position here.
inline const char* JoinName(TJoinType Type) {
  static const char* const kNames[] = {"", "inner", "left", "right", "full"};
  return kNames[Type];
}

inline const char* CalculationName(TResultCalculation Calculation) {
  static const char* const kNames[] = {"",    "sum",    "runsum",    "min",   "max",
                                       "avg", "stddev", "stddevsum", "count", "list"};
  return kNames[Calculation];
}

// A leading "=" marks an expression, anything else is a column. Column Val of alias g, summed and
// named Total, gives "g.Val[sum] AS Total"; a list calculation adds its separator in quotes after
// "[list]". A result name flagged as automatic is left out.
inline std::string ResultFieldText(const TResultField& Field) {
  std::string Text;
  if (Field.FIsExpression) {
    Text = "=" + Field.FExpressionLiteral;
  } else {
    if (!Field.FAliasName.empty()) Text = Field.FAliasName + ".";
    Text += Field.FFieldName;
  }
  if (Field.FCalculationType != rcNone)
    Text += std::string("[") + CalculationName(Field.FCalculationType) + "]";
  if (Field.FCalculationType == rcList) Text += "'" + Field.FListSeparator + "'";
  if (Field.FIsAggregateExpression) Text += "[aggexpr]";
  if (!Field.FAutoResultName) Text += " AS " + Field.FResultName;
  return Text;
}

// An empty list prints nothing, not even its name. Items are dereferenced before printing, so List
// must hold non-null pointers; two tables a and b give " tables(a, b)".
template <typename Items, typename Print>
void DumpList(std::ostream& Out, std::string_view Name, const Items& List, Print PrintItem) {
  if (List.empty()) return;
  Out << " " << Name << "(";
  bool First = true;
  for (const auto& Item : List) {
    if (!First) Out << ", ";
    First = false;
    PrintItem(*Item);
  }
  Out << ")";
}

// The query type comes first, and each later piece brings its own leading space, so an absent
// clause leaves no gap. The merge type is the exception and is attached directly, as in "<UNION>".
inline std::string Dump(const TDataQuery& Q) {
  std::ostringstream Out;
  Out << QueryTypeName(Q.QueryType());
  if (Q.FMergeType != mtNone) Out << "<" << MergeName(Q.FMergeType) << ">";
  if (Q.FUsingParentheses) Out << " ()";
  if (Q.FIdentityOnly) Out << " @@IDENTITY";
  if (Q.FDistinctResult) Out << " DISTINCT";
  if (Q.FSelectAllColumns) Out << " all-columns";
  DumpList(Out, "items", Q.FResultFields,
           [&](const TResultField& F) { Out << ResultFieldText(F); });
  DumpList(Out, "hidden", Q.FHiddenResultFields,
           [&](const TResultField& F) { Out << ResultFieldText(F); });
  if (!Q.FResultTableName.empty()) Out << " into " << Q.FResultTableName;
  DumpList(Out, "tables", Q.FSourceTables, [&](const TSourceTable& T) {
    if (!T.DirectoryName().empty()) Out << T.DirectoryName() << "|";
    Out << T.TableName();
    // An unaliased table reports its table name as its alias, so only a differing alias is
    // printed.
    if (T.AliasName() != T.TableName()) Out << " " << T.AliasName();
    if (T.FExclusive) Out << " excl";
  });
  if (Q.FJoinedResult) Out << " joined";
  DumpList(Out, "joins", Q.FJoinExpressions, [&](const TJoinExpression& J) {
    std::string Condition;
    // The condition is written back from the token tree, so the dump shows how the parser grouped
    // it.
    ExpTokenToSQLText(J.FJoinTokens.get(), Condition);
    Out << JoinName(J.FJoinType) << " " << J.FTargetTable->AliasName() << " on " << Condition;
  });
  DumpList(Out, "set", Q.FUpdateFields, [&](const TUpdateField& F) {
    Out << (F.FAliasName.empty() ? "" : F.FAliasName + ".") << F.FFieldName;
  });
  DumpList(Out, "values", Q.FUpdateValues,
           [&](const TUpdateValue& V) { Out << V.FExpressionLiteral; });
  if (Q.FHasWhereExpression) {
    std::string Condition;
    ExpTokenToSQLText(Q.FWhereExpressionTokens.get(), Condition);
    Out << " where(" << Condition << ")";
  }
  DumpList(Out, "group", Q.FGroupByFields, [&](const TGroupByField& G) {
    // A nonzero number is a reference by position: 2 prints as "#2". Zero means the field was
    // given by name.
    if (G.FFieldNum != 0)
      Out << "#" << G.FFieldNum;
    else
      Out << (G.FAliasName.empty() ? "" : G.FAliasName + ".") << G.FFieldName;
  });
  if (Q.FHavingResult) {
    std::string Condition;
    ExpTokenToSQLText(Q.FHavingExpressionTokens.get(), Condition);
    Out << " having(" << Condition << ")";
  }
  // The label tells an order flagged FAutoOrderedResult from any other, though both sit in the
  // same list.
  DumpList(Out, Q.FAutoOrderedResult ? "auto-order" : "order", Q.FOrderByFields,
           [&](const TOrderByField& O) {
             if (O.FFieldNum != 0)
               Out << "#" << O.FFieldNum;
             else
               Out << (O.FAliasName.empty() ? "" : O.FAliasName + ".") << O.FFieldName;
             if (O.FDescending) Out << " desc";
           });
  if (Q.FOrderByCaseInsensitive) Out << " nocase";
  // A negative count stands for no limit, so a limit of 0 still prints as "top=0".
  if (Q.FTopRows >= 0) Out << " top=" << Q.FTopRows;
  // The flag decides here, not the value, so a locale id of 0 that was set is still shown.
  if (Q.FLocaleIDSet) Out << " locale=" << Q.FLocaleID;
  if (Q.FEncryptedSet) Out << " encrypted=" << Q.FEncrypted << "'" << Q.FEncryptionPassword << "'";
  if (Q.FNoJoinOptimizations) Out << " nojoinoptimize";
  if (Q.FJoinOptimizeCosts) Out << " joinoptimizecosts";
  if (Q.FCommitIntervalSet) Out << " interval=" << Q.FCommitInterval;
  if (Q.FCommitFlush) Out << " flush";
  // A list that is present but empty prints " with()", which keeps it apart from no list at all.
  if (Q.FTransactionTables) {
    Out << " with(";
    for (std::size_t i = 0; i < Q.FTransactionTables->size(); ++i)
      Out << (i > 0 ? ", " : "") << (*Q.FTransactionTables)[i];
    Out << ")";
  }
  // Sub-queries are wrapped in braces to show where each ends; merged queries follow bare, each
  // opening with its own query type. The recursion stops at blocks without children.
  for (const auto& Sub : Q.FSubQueries) Out << " sub{" << Dump(*Sub) << "}";
  for (const auto& Merge : Q.FMergeQueries) Out << " " << Dump(*Merge);
  return Out.str();
}

// The dump of Text parsed from line LineOffset, or its error.
inline std::string ParseAndDump(std::string_view Text, int32_t LineOffset = 1) {
  // Parsing alone needs no database, hence the null directory. Root refers to Statement, so
  // Statement is declared first and outlives it.
  TStatementContext Statement{nullptr};
  TDataQuery Root(Statement);
  try {
    Statement.ParseStatement(Root, Text, LineOffset, 1);
  } catch (const EKolvexEngineError& e) {
    std::ostringstream Out;
    if (e.ErrorCode != KOLVEX_SQLPARSE) Out << "code " << e.ErrorCode << " ";
    Out << "error " << e.ErrorLine << ":" << e.ErrorColumn << " " << e.ErrorMessage;
    return Out.str();
  }
  return Dump(Root);
}

}  // namespace kolvex::sql_test
