// The small enumerations of query blocks: what a block is to its parent,
// how a set-operation operand combines, the aggregate of a result column,
// join kinds, and the statement kinds with their names.
#pragma once

#include <cstdint>
#include <string_view>

namespace kolvex {

enum TSubSelectType : uint8_t {
  stNone = 0,          // the root block or a set-operation operand
  stInsertSelect = 1,  // the source query of INSERT ... SELECT
  stSubSelect = 2,     // IN (SELECT ...)
};

enum TMergeType : uint8_t {
  mtNone = 0,
  mtUnion = 1,
  mtUnionAll = 2,
  mtIntersect = 3,
  mtIntersectAll = 4,
  mtExcept = 5,
  mtExceptAll = 6,
};

enum TResultCalculation : uint8_t {
  rcNone = 0,
  rcSum = 1,
  rcRunSum = 2,
  rcMin = 3,
  rcMax = 4,
  rcAvg = 5,
  rcStdDev = 6,
  rcStdDevSum = 7,
  rcCount = 8,
  rcList = 9,
};

enum TJoinType : uint8_t {
  jtNone = 0,  // the implicit join of a comma list
  jtInner = 1,
  jtLeftOuter = 2,
  jtRightOuter = 3,
  jtFullOuter = 4,
};

enum TFieldCharCase : uint8_t {
  fcNoChange = 0,
  fcLowerCase = 1,
  fcUpperCase = 2,
};

enum TIndexCompression : uint8_t {
  icNone = 0,
  icDuplicateByte = 1,
  icTrailingByte = 2,
  icFull = 3,
};

// Statement kinds (TDataQuery::QueryType). The numbers are reported to the
// components and stored with plans, so they are fixed.
inline constexpr uint8_t kQuerySelect = 1;
inline constexpr uint8_t kQueryInsert = 2;
inline constexpr uint8_t kQueryUpdate = 3;
inline constexpr uint8_t kQueryDelete = 4;
inline constexpr uint8_t kQueryCreateTable = 5;
inline constexpr uint8_t kQueryAlterTable = 6;
inline constexpr uint8_t kQueryEmptyTable = 7;
inline constexpr uint8_t kQueryOptimizeTable = 8;
inline constexpr uint8_t kQueryExportTable = 9;
inline constexpr uint8_t kQueryImportTable = 10;
inline constexpr uint8_t kQueryVerifyTable = 11;
inline constexpr uint8_t kQueryRepairTable = 12;
inline constexpr uint8_t kQueryUpgradeTable = 13;
inline constexpr uint8_t kQueryDropTable = 14;
inline constexpr uint8_t kQueryRenameTable = 15;
inline constexpr uint8_t kQueryCreateIndex = 16;
inline constexpr uint8_t kQueryDropIndex = 17;
inline constexpr uint8_t kQueryStartTransaction = 18;
inline constexpr uint8_t kQueryRollback = 19;
inline constexpr uint8_t kQueryCommit = 20;
inline constexpr uint8_t kQueryBackup = 21;   // produced by no SQL text
inline constexpr uint8_t kQueryRestore = 22;  // produced by no SQL text

// "SELECT", "CREATE TABLE", ...; "UNKNOWN" for any other number.
std::string_view QueryTypeName(uint8_t QueryType);

}  // namespace kolvex
