/*
 * Writes a query block's plan as text, line by line through AddPlanLine, into the statement
 * context that the block belongs to. Each of the four writers returns at once unless that
 * context's FGeneratePlan is set, so a caller need not test it. Header and footer pick their form
 * by whether the block has a parent query, while the two sections between them open with an
 * underlined title. They only read decisions already stored in the query, so those fields must be
 * settled before a section is written.
 */
#include "engine/sql/execute/plan_sections.h"

#include <iomanip>
#include <sstream>
#include <string>

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/query/query_plan.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// The parentheses matter: they select the constructor that repeats C kPlanWidth times, where
// braces would ask for a list of characters.
std::string Rule(char C) {
  return std::string(kPlanWidth, C);
}

// Works on its own copy, so the caller's text is unchanged. Text of nothing but blanks and line
// breaks ends up empty, and the empty() test has to come first because back() needs a character to
// read.
std::string TrimmedRight(std::string Text) {
  while (!Text.empty() &&
         (Text.back() == ' ' || Text.back() == '\t' || Text.back() == '\r' || Text.back() == '\n'))
    Text.pop_back();
  return Text;
}

// The underline takes its length from the title, so "Tables Involved" gets 15 dashes.
void Heading(TStatementContext& Statement, const std::string& Title) {
  AddPlanLine(Statement, Title);
  AddPlanLine(Statement, std::string(Title.size(), '-'));
  AddPlanLine(Statement);
}

// The line that names the index a result is ordered by, for Table.
std::string IndexOrderLine(const TDataCursor& Cursor, uint8_t IndexPos, const std::string& Table) {
  // Position 0 means the primary index, which is described without a name; the cursor's index
  // definitions are read only for a secondary one.
  if (IndexPos == 0)
    return "Result set will be ordered by the primary index for the table " + Table;
  return "Result set will be ordered by the secondary index " +
         Cursor.GetIndexDefinition(IndexPos).IndexName + " for the table " + Table;
}

// Gives an empty string for a value outside the six set operations. WritePlanHeader tests for
// mtNone itself and so does not come here with it.
const char* MergeTypeText(TMergeType MergeType) {
  switch (MergeType) {
    case mtUnion:
      return "UNION";
    case mtUnionAll:
      return "UNION ALL";
    case mtIntersect:
      return "INTERSECT";
    case mtIntersectAll:
      return "INTERSECT ALL";
    case mtExcept:
      return "EXCEPT";
    case mtExceptAll:
      return "EXCEPT ALL";
    default:
      return "";
  }
}

// FieldNum counts from 1, and 0 or a number past the result columns falls back to FieldName. With
// three result columns, 3 reads element 2 and gives its result name, while 4 gives FieldName. The
// test against 0 also keeps the subtraction from indexing before the first element.
std::string ItemName(const TDataQuery& Query, const std::string& FieldName, uint16_t FieldNum) {
  if (FieldNum > 0 && FieldNum <= Query.FResultFields.size())
    return Query.FResultFields[FieldNum - 1]->FResultName;
  return FieldName;
}

}  // namespace

void WritePlanHeader(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  if (!Statement.FGeneratePlan) return;
  if (Query.ParentQuery() == nullptr) {
    AddPlanLine(Statement, Rule('='));
    AddPlanLine(Statement, std::string("SQL statement (Executed with ") + kPlanEngineVersion + ")");
    AddPlanLine(Statement, Rule('='));
  } else {
    AddPlanLine(Statement, Rule('-'));
    // A parented block with mtNone is no set operand and is titled "Sub-query"; one with
    // mtExceptAll becomes "EXCEPT ALL query".
    AddPlanLine(Statement, Query.FMergeType == mtNone
                               ? std::string("Sub-query")
                               : std::string(MergeTypeText(Query.FMergeType)) + " query");
    AddPlanLine(Statement, Rule('-'));
  }
  AddPlanLine(Statement);
  // Trimmed so that line breaks at the end of the statement do not add to the blank line that
  // follows.
  AddPlanLine(Statement, TrimmedRight(Query.StatementText()));
  AddPlanLine(Statement);
}

// Reads each table's row count from its cursor at the moment of the call, so every source table
// needs its cursor by then.
void WriteTablesInvolved(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  if (!Statement.FGeneratePlan) return;
  Heading(Statement, "Tables Involved");
  for (const auto& Table : Query.FSourceTables)
    AddPlanLine(Statement, Table->TableName() + " (" + Table->AliasName() + ") table opened " +
                               (Table->FExclusive ? "exclusive" : "shared") + ", has " +
                               std::to_string(Table->DataCursor()->TotalRecordCount()) + " rows");
  AddPlanLine(Statement);
}

void WriteResultSetGeneration(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  if (!Statement.FGeneratePlan) return;
  Heading(Statement, "Result Set Generation");
  // Live results and orders by an index have a master table.
  const TSourceTable* Master = Query.MasterSourceTable();
  // A live result is described completely here and returns, so the grouping, distinct, temporary
  // index and merge lines below belong to canned results alone.
  if (Query.FLiveResult) {
    AddPlanLine(Statement, "Result set will be live");
    AddPlanLine(Statement);
    AddPlanLine(Statement, "Result set will consist of one or more rows");
    AddPlanLine(Statement);
    // For a live result any ORDER BY is described as an index order from FOrderByIndexPos, without
    // asking FOrderByExistingIndex as the canned branch does.
    if (Query.FOrderByFields.empty())
      AddPlanLine(Statement, "Result set will be in physical record order for the table " +
                                 Master->TableName());
    else
      AddPlanLine(Statement, IndexOrderLine(*Master->DataCursor(), Query.FOrderByIndexPos,
                                            Master->TableName()));
    AddPlanLine(Statement);
    return;
  }
  AddPlanLine(Statement, "Result set will be canned");
  AddPlanLine(Statement);
  // Tested before FGroupedResult, so a block with both flags set is described as one grouped row
  // and lists no grouping columns.
  if (Query.FSingleRowResult) {
    AddPlanLine(Statement, "Result set will consist of one grouped row");
    AddPlanLine(Statement);
  } else if (Query.FGroupedResult) {
    AddPlanLine(Statement, "Result set will consist of one or more grouped rows");
    AddPlanLine(Statement);
    AddPlanLine(Statement,
                "Result set will be grouped by the following column(s) using a temporary index:");
    AddPlanLine(Statement);
    for (const auto& Group : Query.FGroupByFields)
      AddPlanLine(Statement, ItemName(Query, Group->FFieldName, Group->FFieldNum));
    AddPlanLine(Statement);
    if (Query.FHavingExpressionTokens) {
      AddPlanLine(Statement, "The expression:");
      AddPlanLine(Statement);
      std::string Text;
      // The condition is rendered back to SQL from its token tree, so the plan shows the
      // expression as the tree now holds it.
      ExpTokenToSQLText(Query.FHavingExpressionTokens.get(), Text);
      AddPlanLine(Statement, Text);
      AddPlanLine(Statement);
      AddPlanLine(Statement,
                  "will be applied to each grouped row in the result set after the result set is "
                  "generated");
      AddPlanLine(Statement);
    }
  } else if (Query.FDistinctResult) {
    AddPlanLine(Statement, "Result set will consist of one or more distinct rows");
    AddPlanLine(Statement);
    AddPlanLine(Statement,
                "Duplicate result set rows will be removed using a temporary index on all of the "
                "result set columns");
    AddPlanLine(Statement);
  } else {
    AddPlanLine(Statement, "Result set will consist of one or more rows");
    AddPlanLine(Statement);
  }
  if (!Query.FOrderByFields.empty()) {
    // An existing index is named as a whole; otherwise the sort columns are listed one by one,
    // each with its direction.
    if (Query.FOrderByExistingIndex) {
      AddPlanLine(Statement, IndexOrderLine(*Master->DataCursor(), Query.FOrderByIndexPos,
                                            Master->TableName()));
    } else {
      AddPlanLine(Statement,
                  std::string("Result set will be ordered by the following column(s) "
                              "using a ") +
                      (Query.FOrderByCaseInsensitive ? "case-insensitive" : "case-sensitive") +
                      " temporary index:");
      AddPlanLine(Statement);
      for (const auto& Order : Query.FOrderByFields)
        AddPlanLine(Statement, ItemName(Query, Order->FFieldName, Order->FFieldNum) +
                                   (Order->FDescending ? " DESC" : " ASC"));
    }
    AddPlanLine(Statement);
  } else if (Query.FGroupedResult && !Query.FSingleRowResult) {
    // Without an ORDER BY, grouped rows keep the order of the grouping index. A single-row result
    // is left out, matching the branch above that mentions no such index for it.
    AddPlanLine(Statement,
                "Result set will be ordered by the temporary index created for the grouping");
    AddPlanLine(Statement);
  }
  // Stands apart from the ordering choice above, so a merged result gets this line in addition to
  // its ordering line.
  if (!Query.FMergeQueries.empty()) {
    AddPlanLine(Statement,
                "Result set will be merged with another result set by the UNION, INTERSECT, or "
                "EXCEPT operations, and any distinct merging will use a temporary index");
    AddPlanLine(Statement);
  }
}

// FRowsAffected and FExecutionTime are read here, so both must be set before the call.
void WritePlanFooter(TDataQuery& Query) {
  TStatementContext& Statement = Query.QueryStatement();
  if (!Statement.FGeneratePlan) return;
  // A block with a parent closes with a rule and a blank line, and leaves before the totals.
  if (Query.ParentQuery() != nullptr) {
    AddPlanLine(Statement, Rule('-'));
    AddPlanLine(Statement);
    return;
  }
  AddPlanLine(Statement, Rule('='));
  // A stream prints 0.5 as "0.5", where std::to_string would pad it to "0.500000".
  std::ostringstream Seconds;
  Seconds << Query.FExecutionTime;
  AddPlanLine(Statement, ">>>>> " + std::to_string(Query.FRowsAffected) + " rows affected in " +
                             Seconds.str() + " seconds");
  AddPlanLine(Statement, Rule('='));
}

}  // namespace kolvex
