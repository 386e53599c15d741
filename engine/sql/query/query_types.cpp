/*
 * Turns a statement kind's number into its display name by indexing a fixed table.
 */
#include "engine/sql/query/query_types.h"

#include <array>

namespace kolvex {

// The view returned points at a string literal, so it stays valid for the whole program and the
// caller frees nothing.
std::string_view QueryTypeName(uint8_t QueryType) {
  // Position is the key: each name sits at the index equal to its kQuery constant, so
  // kQueryDropTable, 14, finds "DROP TABLE". A new kind needs its name at that index and a larger
  // array size; a slot left without a name would read as an empty view.
  static constexpr std::array<std::string_view, 23> kNames = {"UNKNOWN",
                                                              "SELECT",
                                                              "INSERT",
                                                              "UPDATE",
                                                              "DELETE",
                                                              "CREATE TABLE",
                                                              "ALTER TABLE",
                                                              "EMPTY TABLE",
                                                              "OPTIMIZE TABLE",
                                                              "EXPORT TABLE",
                                                              "IMPORT TABLE",
                                                              "VERIFY TABLE",
                                                              "REPAIR TABLE",
                                                              "UPGRADE TABLE",
                                                              "DROP TABLE",
                                                              "RENAME TABLE",
                                                              "CREATE INDEX",
                                                              "DROP INDEX",
                                                              "START TRANSACTION",
                                                              "ROLLBACK",
                                                              "COMMIT",
                                                              "BACKUP",
                                                              "RESTORE"};
  // The type is unsigned, so one upper bound is enough: 22 gives "RESTORE", while 23 falls back to
  // slot 0.
  return QueryType < kNames.size() ? kNames[QueryType] : kNames[0];
}

}  // namespace kolvex
