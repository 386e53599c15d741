/*
 * Turns a parsed INSERT, UPDATE or DELETE into a block whose target columns, values and conditions
 * are bound to open tables. FUpdateFields and FUpdateValues are parallel lists paired by index:
 * stars are expanded and the counts compared before values are checked against columns. The order
 * of steps matters: tables are opened first because binding reads their cursors, INSERT ... SELECT
 * builds its values before the counts are compared, and WHERE is verified before its parts are
 * made joins.
 */
#include "engine/sql/prepare/data_change_preparation.h"

#include <string>

#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/expr/verify/expression_verifier.h"
#include "engine/sql/prepare/column_lookup.h"
#include "engine/sql/prepare/join_analysis.h"
#include "engine/sql/prepare/select_preparation.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

// One value per visible column of the source query, in order: a copy of a
// live column's tree, or a column node on a canned result's column.
void BuildInsertSelectValues(TDataQuery& Query) {
  // The source query must be prepared by now, as its result columns, their types and its live or
  // canned state are read here.
  TDataQuery& Source = *Query.FSubQueries.front();
  for (const auto& Column : Source.FResultFields) {
    if (Column->FIsHidden) continue;
    auto Value = std::make_unique<TUpdateValue>(&Query);
    Value->FExpressionLiteral = Column->FExpressionLiteral;
    const TExpToken& Tree = *Column->FExpressionTokens;
    if (Source.FLiveResult) {
      // A copy, because the result column goes on owning its tree and the value frees its own.
      Value->FExpressionTokens.reset(CopyExpTokenTree(&Tree));
    } else {
      auto* Node = new TExpToken();
      // Owned before it is filled in, so that an error on the way does not leak it.
      Value->FExpressionTokens.reset(Node);
      Node->FTokenLiteral = Column->FResultName;
      Node->FSourceObject = &Source;
      Node->FLine = Tree.FLine;
      Node->FColumn = Tree.FColumn;
      MakeResultColumnNode(*Node, *Column);
    }
    Query.FUpdateValues.push_back(std::move(Value));
  }
}

// Binds a target column to the target's field.
void BindUpdateField(TUpdateField& Field, TSourceTable& Target, int32_t FieldNum) {
  const TFieldDefinition& Definition = *Target.DataCursor()->GetPhysicalFieldDefinition(FieldNum);
  Field.FSourceTable = &Target;
  Field.FFieldName = Definition.FieldName;
  Field.FFieldNum = Definition.FieldNum;
  Field.FAliasName = Target.AliasName();
  Field.FDataType = Definition.DataType;
  Field.FSubType = Definition.SubType;
  Field.FDataSize = Definition.DataSize;
  Field.FDataDecimals = Definition.DataDecimals;
  BindSourceField(*Field.FExpressionTokens, Target, FieldNum);
}

// "*" of INSERT: one target column per visible field of the target.
void ExpandAllColumnsTarget(TDataQuery& Query, std::size_t Position) {
  TSourceTable& Target = *Query.MasterSourceTable();
  // The position is read before the erase, which frees the star's token; errors on an expanded
  // column then point at the star.
  const int32_t Line = Query.FUpdateFields[Position]->FExpressionTokens->FLine;
  const int32_t Column = Query.FUpdateFields[Position]->FExpressionTokens->FColumn;
  Query.FUpdateFields.erase(Query.FUpdateFields.begin() + static_cast<std::ptrdiff_t>(Position));
  for (const TFieldDefinition* Definition : VisibleFields(Target)) {
    auto Field = std::make_unique<TUpdateField>(&Query);
    Field->FExpressionTokens.reset(NewColumnNode(Query, Target, *Definition, Line, Column));
    Field->FExpressionLiteral = Definition->FieldName;
    BindUpdateField(*Field, Target, Definition->FieldNum);
    Query.FUpdateFields.insert(Query.FUpdateFields.begin() + static_cast<std::ptrdiff_t>(Position),
                               std::move(Field));
    // Keeps the fields in order: a star at 0 over three visible fields becomes entries 0, 1 and 2.
    // Position is a copy, so the caller's own index still stands at the first of them.
    ++Position;
  }
}

void VerifyUpdateFields(TDataQuery& Query, bool AllowStar) {
  TExpressionVerifier& Verifier = Query.Verifier();
  // The index advances only past a bound column. After a star is expanded, the loop goes on at the
  // same index and visits the new columns like written ones.
  for (std::size_t Position = 0; Position < Query.FUpdateFields.size();) {
    TUpdateField& Field = *Query.FUpdateFields[Position];
    TExpToken* Token = Field.FExpressionTokens.get();
    int32_t FieldNum = 0;
    if (Field.FFieldName == "*") {
      if (!AllowStar) Verifier.ExpectedExpressionError(Token, "column name");
      ExpandAllColumnsTarget(Query, Position);
      continue;
    }
    TSourceTable* Table =
        FindSourceTable(Query, Field.FAliasName, Field.FFieldName, FieldNum, false);
    // The verifier's error calls are relied on not to return: Table is dereferenced below.
    if (Table == nullptr) Verifier.ExpectedExpressionError(Token, "column name");
    // The lookup covers joined tables too, but only the master table is written to.
    if (Table != Query.MasterSourceTable())
      Verifier.GeneralError(Token,
                            "Only columns from the table being updated can be assigned a "
                            "value");
    BindUpdateField(Field, *Table, FieldNum);
    ++Position;
  }
  const std::size_t Columns = Query.FUpdateFields.size();
  const std::size_t Values = Query.FUpdateValues.size();
  // With no target columns there is no token to report at, and the check is skipped.
  if (Columns != Values && Columns > 0) {
    // With two columns and three values the error points at the last column; with three columns
    // and one value it points at entry 1, the first column left without a value.
    TExpToken* At = Values > Columns ? Query.FUpdateFields.back()->FExpressionTokens.get()
                                     : Query.FUpdateFields[Values]->FExpressionTokens.get();
    Verifier.GeneralError(At, "The number of columns must match match the number of values");
  }
  for (const auto& Field : Query.FUpdateFields)
    if (Field->FDataType == kDataTypeBlob) Query.FHasBlobFields = true;
}

// The target and the tables UPDATE and DELETE join it to, opened, with
// their joins built.
void OpenTarget(TDataQuery& Query) {
  OpenSourceTables(Query);
  InitializeRecordBuffers(Query);
  if (Query.FSourceTables.size() > 1) BuildJoins(Query);
}

// The WHERE condition verified, and its cross-table parts made joins.
void PrepareWhere(TDataQuery& Query) {
  if (Query.FWhereExpressionTokens)
    VerifyCondition(Query, Query.FWhereExpressionTokens.get(), ResolveConditionField);
  if (Query.FSourceTables.size() > 1) PlaceJoinConditions(Query);
}

}  // namespace

void VerifyUpdateValues(TDataQuery& Query) {
  TExpressionVerifier& Verifier = Query.Verifier();
  const bool InsertSelect = Query.QueryType() == kQueryInsert && !Query.FSubQueries.empty();
  if (!InsertSelect) {
    // UPDATE values may read columns of the block's tables, so they get a resolver; INSERT ...
    // VALUES gets none.
    Verifier.SetFieldCallback(&Query,
                              Query.QueryType() == kQueryUpdate ? ResolveSourceField : nullptr);
    for (const auto& Value : Query.FUpdateValues)
      Verifier.VerifyExpression(Value->FExpressionTokens.get(), false, true);
  }
  // Indexes the values by column, which holds because VerifyUpdateFields has refused differing
  // counts.
  for (std::size_t i = 0; i < Query.FUpdateFields.size(); ++i) {
    TExpToken* Column = Query.FUpdateFields[i]->FExpressionTokens.get();
    TExpToken* Value = Query.FUpdateValues[i]->FExpressionTokens.get();
    Verifier.VerifyDateTimeLiteral(Column, Value);
    Verifier.CheckArgumentTypes(Column, Value, true);
  }
}

void PrepareInsert(TDataQuery& Query) {
  OpenTarget(Query);
  // Must come before VerifyUpdateFields, which would otherwise count no values and refuse the
  // statement.
  if (!Query.FSubQueries.empty()) BuildInsertSelectValues(Query);
  VerifyUpdateFields(Query, true);
  VerifyUpdateValues(Query);
  OpenExtraTables(Query);
}

void PrepareUpdate(TDataQuery& Query) {
  OpenTarget(Query);
  // A star is refused here: an assignment needs one named column.
  VerifyUpdateFields(Query, false);
  VerifyUpdateValues(Query);
  PrepareWhere(Query);
  OpenExtraTables(Query);
}

void PrepareDelete(TDataQuery& Query) {
  OpenTarget(Query);
  PrepareWhere(Query);
  OpenExtraTables(Query);
}

}  // namespace kolvex
