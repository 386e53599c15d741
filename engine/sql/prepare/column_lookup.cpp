/*
 * Finds the source table, physical field or result column that a written name stands for, and
 * copies its number and type into the column token. The Find functions search the block's lists
 * and return pointers the block still owns, the Bind functions write into the token, and the
 * Resolve callbacks join the two, differing in which block and which list they search. A bound
 * token shows its kind by its data source: the table for a source field, null for a result column.
 * Field lookup and binding go through the tables, whose cursors must be open when a source field
 * is bound.
 */
#include "engine/sql/prepare/column_lookup.h"

#include "engine/core/database/data_directory.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/text/locale_compare.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/expr/token/exp_token_conditions.h"
#include "engine/expr/token/exp_token_tree.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

namespace {

bool SameName(std::string_view A, std::string_view B) {
  return CompareNoCase(A, B) == 0;
}

// The pointer must have been handed over as a TDataQuery*: the cast from void* checks nothing.
TDataQuery& QueryOf(void* ClientData) {
  return *static_cast<TDataQuery*>(ClientData);
}

// The block whose parse created the token; the verifying block when none.
TDataQuery& OwningQuery(void* ClientData, const TExpToken& Token) {
  return Token.FSourceObject != nullptr ? *static_cast<TDataQuery*>(Token.FSourceObject)
                                        : QueryOf(ClientData);
}

// On failure the token is left as it was.
bool ResolveAmongSourceTables(TDataQuery& Query, TExpToken& Token) {
  int32_t FieldNum = 0;
  TSourceTable* Table =
      FindSourceTable(Query, Token.FSourceAlias, Token.FFieldName, FieldNum, false);
  // A name of "*" finds a table even with AllowStar false, but with field number 0, so it is
  // refused here as a column.
  if (Table == nullptr || FieldNum == 0) return false;
  BindSourceField(Token, *Table, FieldNum);
  return true;
}

// The token takes the result column's number, correlation name, name and
// type.
void BindResultField(TExpToken& Token, const TResultField& Field) {
  Token.FDataSource = nullptr;
  Token.FFieldNumber = Field.FResultNum;
  Token.FSourceAlias = Field.FAliasName;
  Token.FFieldName = Field.FResultName;
  Token.FDataType = Field.FResultDataType;
  Token.FSubType = Field.FResultSubType;
  Token.SetDataSize(Field.FResultDataSize);
  Token.FDataDecimals = Field.FResultDataDecimals;
}

}  // namespace

TSourceTable* FindSourceTableByAlias(const TDataQuery& Query, std::string_view Alias) {
  if (Alias.empty()) return Query.MasterSourceTable();
  for (const auto& Table : Query.FSourceTables)
    if (SameName(Table->AliasName(), Alias)) return Table.get();
  return nullptr;
}

TSourceTable* FindSourceTable(const TDataQuery& Query, std::string_view Alias,
                              std::string_view FieldName, int32_t& FieldNum, bool AllowStar) {
  FieldNum = 0;
  // AllowStar only decides whether an empty name counts as a star; a written "*" is one either
  // way.
  const bool Star = FieldName == "*" || (AllowStar && FieldName.empty());
  if (!Alias.empty() || Star) {
    TSourceTable* Table = FindSourceTableByAlias(Query, Alias);
    if (Table == nullptr || Star) return Table;
    FieldNum = Table->FindField(FieldName);
    return FieldNum > 0 ? Table : nullptr;
  }
  for (const auto& Table : Query.FSourceTables) {
    FieldNum = Table->FindField(FieldName);
    if (FieldNum > 0) return Table.get();
  }
  // Clears what the last table's FindField left in the caller's variable.
  FieldNum = 0;
  return nullptr;
}

// One pass in select-list order, so an earlier column matching by result name wins over a later
// one matching by column name. For SUM(Qty) AS Total without Alias, "Qty" finds the column only
// with IncludeAggregates, while "Total" finds it either way. With Alias the result name is not
// compared at all. ResultNum is left untouched when nothing matches.
TResultField* FindResultField(const TDataQuery& Query, bool IncludeAggregates,
                              std::string_view Name, uint16_t& ResultNum, std::string_view Alias) {
  for (const auto& Field : Query.FResultFields) {
    const bool Aggregate = Field->FCalculationType != rcNone;
    bool Found;
    if (!Alias.empty())
      Found = (IncludeAggregates || !Aggregate) && SameName(Field->FAliasName, Alias) &&
              SameName(Field->FFieldName, Name);
    else
      Found = ((IncludeAggregates || !Aggregate) && SameName(Field->FFieldName, Name)) ||
              SameName(Field->FResultName, Name);
    if (Found) {
      ResultNum = Field->FResultNum;
      return Field.get();
    }
  }
  return nullptr;
}

TResultField* FindResultFieldByExpression(const TDataQuery& Query, const TExpToken* Tree) {
  for (const auto& Field : Query.FResultFields)
    if (CompareExpTokenTrees(Field->FExpressionTokens.get(), Tree)) return Field.get();
  return nullptr;
}

// The database a source table names, as a path with "\" delimiters and no
// trailing one; also before the table is opened.
std::string DatabasePathOf(const TSourceTable& Table) {
  const std::string Written = Table.DirectoryName();
  // A table written without a directory belongs to the statement's own database, so it compares
  // equal to one that names that directory outright.
  const std::string Path =
      Written.empty() ? Table.FDataQuery->QueryStatement().DataDirectory()->Directory() : Written;
  return RemoveTrailingBackslashes(ToBackslashPath(Path));
}

bool SourceTableInQuery(const TDataQuery& Query, const TSourceTable& Table) {
  for (const auto& Source : Query.FSourceTables)
    if (SameName(Source->TableName(), Table.TableName()) &&
        SameName(DatabasePathOf(*Source), DatabasePathOf(Table)))
      return true;
  return false;
}

// FieldNum must be a field the cursor knows, as its definition is dereferenced unchecked.
// FFieldName is not touched: the token keeps the name as written. The data source set here is what
// the join analysis compares to tell which table a column belongs to.
void BindSourceField(TExpToken& Token, TSourceTable& Table, int32_t FieldNum) {
  const TFieldDefinition& Field = *Table.DataCursor()->GetPhysicalFieldDefinition(FieldNum);
  Token.FDataSource = &Table;
  Token.FFieldNumber = static_cast<uint16_t>(FieldNum);
  Token.FSourceAlias = Table.AliasName();
  Token.FDataType = Field.DataType;
  Token.FSubType = Field.SubType;
  Token.SetDataSize(Field.DataSize);
  Token.FDataDecimals = Field.DataDecimals;
}

// The pointers refer to the cursor's own definitions and are good only as long as those are.
std::vector<const TFieldDefinition*> VisibleFields(const TSourceTable& Table) {
  std::vector<const TFieldDefinition*> Fields;
  const TDataCursor& Cursor = *Table.DataCursor();
  for (uint16_t Index = 1; Index <= Cursor.PhysicalFieldCount(); ++Index) {
    const TFieldDefinition& Field = Cursor.GetPhysicalFieldDefinitionByPos(Index);
    if (!Field.Hidden) Fields.push_back(&Field);
  }
  return Fields;
}

// The caller owns the new node. Query is recorded as its source object, so a later verification
// looks the column up in Query even when another block is being verified.
TExpToken* NewColumnNode(TDataQuery& Query, TSourceTable& Table, const TFieldDefinition& Field,
                         int32_t Line, int32_t Column) {
  auto* Token = new TExpToken();
  Token->FTokenType = etFIELD;
  Token->FTokenLiteral = Field.FieldName;
  Token->FFieldName = Field.FieldName;
  Token->FSourceObject = &Query;
  Token->FLine = Line;
  Token->FColumn = Column;
  BindSourceField(*Token, Table, Field.FieldNum);
  return Token;
}

// The node is rewritten in place, so its parent link and the slot holding it stay valid. It also
// serves a fresh node without arguments, as INSERT ... SELECT passes.
void MakeResultColumnNode(TExpToken& Call, const TResultField& Column) {
  for (TExpToken*& Argument : Call.FArgumentExpTokens) FreeExpTokenTree(Argument);
  Call.FArgumentExpTokens.clear();
  Call.FTokenType = etFIELD;
  Call.FTokenOperator = eoNOTDEFINED;
  Call.FFunctionDefinition = nullptr;
  // This also sets the correlation name, which is cleared again below: with one, FindResultField
  // would compare the token's name with FFieldName, whereas the token now holds the result name.
  BindResultField(Call, Column);
  // Found again by its result name, which no other column of the block has.
  Call.FSourceAlias.clear();
}

bool ResolveSourceField(void* ClientData, TExpToken* ExpToken) {
  return ResolveAmongSourceTables(OwningQuery(ClientData, *ExpToken), *ExpToken);
}

bool ResolveConditionField(void* ClientData, TExpToken* ExpToken) {
  TDataQuery& Owner = OwningQuery(ClientData, *ExpToken);
  // The special case needs a column created by another block, and that block must be an IN
  // sub-query with its result columns already there; other columns resolve in their owner's
  // tables.
  if (&Owner == &QueryOf(ClientData) || Owner.FSubSelectType != stSubSelect ||
      Owner.FResultFields.empty())
    return ResolveAmongSourceTables(Owner, *ExpToken);
  // The value of IN (SELECT ...): the sub-query's first column.
  const TResultField& First = *Owner.FResultFields.front();
  // A canned sub-query has a result to read the value from, so the token takes the result column's
  // number. A live one is read through its source table: the token is renamed to the column behind
  // the result and looked up there.
  if (!Owner.FLiveResult) {
    BindResultField(*ExpToken, First);
    return true;
  }
  ExpToken->FSourceAlias = First.FAliasName;
  ExpToken->FFieldName = First.FFieldName;
  return ResolveAmongSourceTables(Owner, *ExpToken);
}

// True for a column outside an aggregate call means "leave it for now", not "bound": it keeps its
// old binding until the second pass looks it up in the result. In HAVING SUM(Qty) > 5 AND City =
// 'Rome', Qty is bound here and City is passed over.
bool ResolveHavingAggregateField(void* ClientData, TExpToken* ExpToken) {
  const TExpToken* Parent = ExpToken->FUpperExpToken;
  if (Parent == nullptr || Parent->FTokenType != etFUNC ||
      !IsAggregateOperator(Parent->FTokenOperator))
    return true;
  return ResolveSourceField(ClientData, ExpToken);
}

// Searches the block being verified, not the token's owner. ResultNum is only there to satisfy the
// call, since BindResultField takes the number from the column itself.
bool ResolveResultColumnField(void* ClientData, TExpToken* ExpToken) {
  uint16_t ResultNum = 0;
  const TResultField* Field = FindResultField(QueryOf(ClientData), true, ExpToken->FFieldName,
                                              ResultNum, ExpToken->FSourceAlias);
  if (Field == nullptr) return false;
  BindResultField(*ExpToken, *Field);
  return true;
}

}  // namespace kolvex
