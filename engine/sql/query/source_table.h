// TSourceTable: one table a query block reads or changes, as the statement
// names it: the table of FROM or of a JOIN clause, or the target of INSERT,
// UPDATE or DELETE. TJoinExpression: one parsed JOIN ... ON clause.
//
// Names: a table is written as name, database\name or a whole path; "/"
// counts as "\". The table name never carries the engine's data-file
// extension, and the correlation name (alias) defaults to the table name.
//
// Ownership: a block owns its source tables and join expressions; a join
// expression owns its condition and links to its target table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/parse/grammar_nodes.h"
#include "engine/sql/query/query_types.h"

namespace kolvex {

class TDataQuery;

// The table part of a written name: the text after the last "\", "/" or ":",
// less the engine's data-file extension.
std::string TableNameOf(std::string_view WrittenName);

class TSourceTable {
 public:
  explicit TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  const std::string& TableName() const { return FTableName; }
  const std::string& AliasName() const { return FAliasName; }
  const std::string& DirectoryName() const { return FDirectoryName; }
  // Splits a written name into its database path (when it holds one) and
  // table name; while no alias is set the table name serves as one.
  void SetTableName(std::string_view Value);
  void SetAliasName(std::string_view Value) { FAliasName = Value; }

  TDataQuery* FDataQuery;
  uint16_t FOutputOrder = 0;  // 1-based position in the FROM list, joined tables included
  bool FExclusive = false;
  int32_t FLine = 0;  // position of the table's name, for messages
  int32_t FColumn = 0;

 private:
  std::string FDirectoryName;  // the path written with the name; empty for the statement's own
  std::string FTableName;
  std::string FAliasName;
};

class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* Owner, TJoinType JoinType, TExpToken* JoinTokens,
                  TSourceTable* TargetTable)
      : FDataQuery(Owner),
        FJoinType(JoinType),
        FTargetTable(TargetTable),
        FJoinTokens(JoinTokens) {}

  TDataQuery* FDataQuery;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;   // the table the clause joins
  TExpTokenHolder FJoinTokens;  // the ON condition
};

}  // namespace kolvex
