/*
 * Checks the translation of an engine statement byte into the component's statement kind. A loop
 * runs the whole byte range through SQLStatementTypeOf and compares each result with a table, and
 * then a few kinds are pinned to their numbers. The two numberings differ, so a plain cast would
 * not do: creating an index is byte 16 but kind 6.
 */
#include "engine/components/query/statement_type_map.h"

#include <gtest/gtest.h>

#include <map>

namespace kolvex {
namespace {

// Every byte: the 22 statements by their engine numbers (written out here,
// not taken from the engine's constants, so a renumbering on either side
// shows), everything else unknown.
TEST(StatementTypeMapTest, EveryByteMapsToItsKindOrUnknown) {
  // The values are enumerators, not numbers, so this table checks the pairing only; the kinds' own
  // numbers are checked after the loop.
  const std::map<int, TSQLStatementType> expected{{1, stSelect},
                                                  {2, stInsert},
                                                  {3, stUpdate},
                                                  {4, stDelete},
                                                  {5, stCreateTable},
                                                  {6, stAlterTable},
                                                  {7, stEmptyTable},
                                                  {8, stOptimizeTable},
                                                  {9, stExportTable},
                                                  {10, stImportTable},
                                                  {11, stVerifyTable},
                                                  {12, stRepairTable},
                                                  {13, stUpgradeTable},
                                                  {14, stDropTable},
                                                  {15, stRenameTable},
                                                  {16, stCreateIndex},
                                                  {17, stDropIndex},
                                                  {18, stStartTransaction},
                                                  {19, stRollbackTransaction},
                                                  {20, stCommitTransaction},
                                                  {21, stBackup},
                                                  {22, stRestore}};
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int statementByte = 0; statementByte <= 255; ++statementByte) {
    const auto found = expected.find(statementByte);
    // Byte 0 and the bytes 23 to 255 have no entry and must give stUnknown.
    const TSQLStatementType want = found != expected.end() ? found->second : stUnknown;
    EXPECT_EQ(SQLStatementTypeOf(static_cast<uint8_t>(statementByte)), want)
        << "statement byte " << statementByte;
  }
  // The kinds keep their own numbering, which callers store.
  EXPECT_EQ(stCreateIndex, 6);
  // Dropping a table is byte 14 for the engine but kind 16 here.
  EXPECT_EQ(stDropTable, 16);
  EXPECT_EQ(stRestore, 22);
}

}  // namespace
}  // namespace kolvex
