// The statement kinds a query reports, and the map from the engine's
// statement byte to them.
//
// The kinds are numbered in their own order, not in the engine's: from
// ALTER TABLE to DROP INDEX the byte and the kind's number differ, so the
// map is a table of its own and never an offset or a cast.
#pragma once

#include <cstdint>

namespace kolvex {

enum TSQLStatementType : uint8_t {
  stUnknown,
  stSelect,
  stInsert,
  stUpdate,
  stDelete,
  stCreateTable,
  stCreateIndex,
  stAlterTable,
  stEmptyTable,
  stOptimizeTable,
  stExportTable,
  stImportTable,
  stVerifyTable,
  stRepairTable,
  stUpgradeTable,
  stDropIndex,
  stDropTable,
  stRenameTable,
  stStartTransaction,
  stRollbackTransaction,
  stCommitTransaction,
  stBackup,
  stRestore,
};

// The kind of the engine's statement byte (TQueryStatement::StatementType);
// stUnknown for 0 and for every byte no statement has.
TSQLStatementType SQLStatementTypeOf(uint8_t StatementByte);

}  // namespace kolvex
