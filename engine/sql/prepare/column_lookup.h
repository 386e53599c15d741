// Lookups of a query block's source tables and result columns by the names
// a statement writes, and the routines through which the statement's
// verifier resolves column names (pVerifyFieldCallback, client data: the
// block being verified). Each resolver answers false for a column it cannot
// resolve, which the verifier reports at the column's position.
//
// Names compare without regard to case. An unqualified column found in
// several source tables is taken from the first of them in FROM order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/core/table_file/field_definition.h"
#include "engine/sql/query/data_query.h"

namespace kolvex {

// The source table of a column. With Alias, the table of that correlation
// name; without, the first table that has the column. A FieldName of "*"
// (or an empty one with AllowStar) asks for the table alone: the named
// table, or the master table without Alias; FieldNum is then 0. Otherwise
// FieldNum is the column's physical field number, and nullptr comes back
// when the table has no such column.
TSourceTable* FindSourceTable(const TDataQuery& Query, std::string_view Alias,
                              std::string_view FieldName, int32_t& FieldNum, bool AllowStar);
// The table of that correlation name; the master table for an empty one.
TSourceTable* FindSourceTableByAlias(const TDataQuery& Query, std::string_view Alias);

// The first result column with that correlation name and column name; or,
// without Alias, whose column name or result name is Name. Aggregate
// columns match by column name only with IncludeAggregates. ResultNum gets
// the column's FResultNum.
TResultField* FindResultField(const TDataQuery& Query, bool IncludeAggregates,
                              std::string_view Name, uint16_t& ResultNum, std::string_view Alias);
// The first result column whose tree equals Tree.
TResultField* FindResultFieldByExpression(const TDataQuery& Query, const TExpToken* Tree);
// A source table of Query is the same table as Table: the same name in the
// same database, as written (the tables need not be open).
bool SourceTableInQuery(const TDataQuery& Query, const TSourceTable& Table);

// Binds a column token to its source table's physical field: table (as the
// token's data source), field number, canonical correlation name and type.
void BindSourceField(TExpToken& Token, TSourceTable& Table, int32_t FieldNum);

// The fields of Table's records that a star stands for: every field but the
// hidden ones, in field order.
std::vector<const TFieldDefinition*> VisibleFields(const TSourceTable& Table);
// A new column node of Query on the field Field of Table, bound to it, at
// Line and Column (where the star it stands for was written).
TExpToken* NewColumnNode(TDataQuery& Query, TSourceTable& Table, const TFieldDefinition& Field,
                         int32_t Line, int32_t Column);

// Makes Call, an aggregate call, a column node on the result column Column
// that computes it: number, correlation name, name and type; the call's
// arguments are freed.
void MakeResultColumnNode(TExpToken& Call, const TResultField& Column);

// Select list and UPDATE values: the column among the source tables of the
// block that created the token.
bool ResolveSourceField(void* ClientData, TExpToken* ExpToken);
// WHERE, JOIN ... ON and scan conditions: as ResolveSourceField, and the
// value of an IN (SELECT ...) other than the block's own is the sub-query's
// first result column.
bool ResolveConditionField(void* ClientData, TExpToken* ExpToken);
// HAVING, first pass: only the direct arguments of aggregate calls.
bool ResolveHavingAggregateField(void* ClientData, TExpToken* ExpToken);
// HAVING, second pass: a column of the result, aggregates included.
bool ResolveResultColumnField(void* ClientData, TExpToken* ExpToken);

}  // namespace kolvex
