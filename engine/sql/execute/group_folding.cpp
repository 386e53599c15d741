#include "engine/sql/execute/group_folding.h"

#include <algorithm>
#include <cstring>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/execute/aggregates.h"
#include "engine/sql/execute/result_rows.h"

namespace kolvex {

namespace {

// Bytes of group records held in memory before they are written.
constexpr std::size_t kGroupMemoryBytes = 4u << 20;

bool HoldsBlobColumns(const TDataCursor& Result) {
  for (uint16_t Pos = 1; Pos <= Result.FieldCount(); ++Pos)
    if (Result.GetFieldDefinitionByPos(Pos).DataType == kDataTypeBlob) return true;
  return false;
}

}  // namespace

TGroupFolder::TGroupFolder(const TDataQuery& Query)
    : FQuery(Query),
      FResult(*Query.FResultTable),
      FKey(FResult.IndexDescription()),
      FRecordSize(static_cast<std::size_t>(FResult.RecordSize())),
      FFound(FRecordSize) {
  FInMemory = FKey.FLocaleID == 0 && !HoldsBlobColumns(FResult);
  FMaxGroups = std::max<std::size_t>(1, kGroupMemoryBytes / FRecordSize);
}

void TGroupFolder::Fold(uint8_t* Row) {
  if (!FInMemory) {
    FoldIntoTable(Row);
    return;
  }
  FKeyBytes.assign(static_cast<std::size_t>(FKey.FKeySize), '\0');
  FKey.GetKeyValues(Row, reinterpret_cast<uint8_t*>(FKeyBytes.data()));
  // A non-unique key ends in the RecordID, which is no part of the group.
  FKeyBytes.resize(static_cast<std::size_t>(FKey.KeyFieldsSize()));
  const auto [Entry, Added] = FGroupOfKey.try_emplace(FKeyBytes, FGroupOfKey.size());
  const std::size_t At = Entry->second * FRecordSize;
  if (Added) {
    FGroups.insert(FGroups.end(), Row, Row + FRecordSize);
    if (FGroupOfKey.size() >= FMaxGroups) Flush();
    return;
  }
  // Groups are numbered in the order their records were stored.
  KOLVEX_DEBUG_CHECK(At + FRecordSize <= FGroups.size());
  AccumulateAggregates(FQuery, Row, FGroups.data() + At);
}

void TGroupFolder::Flush() {
  for (std::size_t At = 0; At < FGroups.size(); At += FRecordSize)
    FoldIntoTable(FGroups.data() + At);
  FGroups.clear();
  FGroupOfKey.clear();
}

// A group's row folds into the table's record of its group, or is
// appended as the group's first.
void TGroupFolder::FoldIntoTable(uint8_t* Row) {
  if (FResult.ExactFind(Row, FFound.data())) {
    FResult.GetCurrentRecord(FFound.data(), true);
    AccumulateAggregates(FQuery, Row, FFound.data());
    DiscardRowBlobs(FResult, Row);
    RewriteResultRow(FResult, FFound.data());
  } else {
    AppendResultRow(FResult, Row, false);
  }
}

}  // namespace kolvex
