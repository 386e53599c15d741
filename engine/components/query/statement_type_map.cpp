/*
 * Translates the engine's one-byte statement code into the kind that queries and SQL triggers
 * report, by scanning a constant table from front to back and returning at the first row whose
 * byte matches.
 */
#include "engine/components/query/statement_type_map.h"

#include <array>
#include <utility>

#include "engine/sql/query/query_types.h"

namespace kolvex {

namespace {

// The size must follow the rows. One row more than 22 does not compile, while one fewer leaves a
// zero-filled pair at the end, which maps byte 0 to stUnknown just as the fall-through does.
constexpr std::array<std::pair<uint8_t, TSQLStatementType>, 22> kStatementTypeByByte{{
    {kQuerySelect, stSelect},
    {kQueryInsert, stInsert},
    {kQueryUpdate, stUpdate},
    {kQueryDelete, stDelete},
    {kQueryCreateTable, stCreateTable},
    {kQueryAlterTable, stAlterTable},
    {kQueryEmptyTable, stEmptyTable},
    {kQueryOptimizeTable, stOptimizeTable},
    {kQueryExportTable, stExportTable},
    {kQueryImportTable, stImportTable},
    {kQueryVerifyTable, stVerifyTable},
    {kQueryRepairTable, stRepairTable},
    {kQueryUpgradeTable, stUpgradeTable},
    {kQueryDropTable, stDropTable},
    {kQueryRenameTable, stRenameTable},
    {kQueryCreateIndex, stCreateIndex},
    {kQueryDropIndex, stDropIndex},
    {kQueryStartTransaction, stStartTransaction},
    {kQueryRollback, stRollbackTransaction},
    {kQueryCommit, stCommitTransaction},
    {kQueryBackup, stBackup},
    {kQueryRestore, stRestore},
}};

}  // namespace

TSQLStatementType SQLStatementTypeOf(uint8_t StatementByte) {
  for (const auto& [statementByte, statementType] : kStatementTypeByByte) {
    if (statementByte == StatementByte) return statementType;
  }
  return stUnknown;
}

}  // namespace kolvex
