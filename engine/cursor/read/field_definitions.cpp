// The cursor's own copies of the field definitions: built from the table at
// open, or mapped by a result set, with computed fields laid out after the
// physical record.
#include <algorithm>
#include <utility>

#include "engine/core/base/data_types.h"
#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

void TCursorCore::BuildFieldDefinitions() {
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
  TDataTable& table = Table();
  FFieldDefinitions.clear();
  FFieldDefinitions.reserve(table.FieldCount());
  for (int32_t position = 1; position <= table.FieldCount(); ++position) {
    const TFieldDefinition* field = table.GetFieldDefinitionByPos(position);
    KOLVEX_DEBUG_CHECK(field != nullptr);
    FFieldDefinitions.push_back(*field);
    if (field->DataType == kDataTypeInteger && field->SubType == kSubTypeAutoInc)
      FHasAutoIncFields = true;
    if (field->Required || !field->Minimum.empty() || !field->Maximum.empty())
      FHasValidityChecks = true;
    if (!field->Default.empty()) FHasDefaultValues = true;
  }
  FillFieldOrigins();
}

void TCursorCore::FreeFieldDefinitions() {
  FFieldDefinitions.clear();
}

void TCursorCore::FillFieldOrigins() {
  if (FResultSet) {
    if (FSourceTable) return;
    for (TFieldDefinition& field : FFieldDefinitions) field.OriginFieldNum = field.FieldNum;
    return;
  }
  // A server reports its databases by name, not by its own paths.
  const std::string database =
      DataSession().IsServer() ? FDataDirectory.Name() : FDataDirectory.Directory();
  for (TFieldDefinition& field : FFieldDefinitions) {
    field.FieldOrigin = CutName(FTableName + "." + field.FieldName, kMaxFieldTextLength);
    field.OriginFieldNum = field.FieldNum;
    field.FieldDatabaseOrigin = CutName(database, kMaxFieldTextLength);
  }
}

void TCursorCore::SetFieldMapping(std::span<const TFieldDefinition> NewFieldDefinitions) {
  if (NewFieldDefinitions.size() > kMaxFieldCount) RaiseCursorError(KOLVEX_FLDLIMIT);
  ApplyFieldLayout({NewFieldDefinitions.begin(), NewFieldDefinitions.end()});
}

void TCursorCore::SetDefaultFieldMapping() {
  ApplyFieldLayout(FFieldDefinitions);
  FillFieldOrigins();
}

void TCursorCore::ApplyFieldLayout(std::vector<TFieldDefinition> Definitions) {
  // Laid out from the physical record on each time, so that mapping again
  // does not move the computed fields further out.
  int32_t recordSize = Table().RecordSize();
  bool hasExpressionFields = false;
  for (TFieldDefinition& field : Definitions) {
    if (!field.ExpressionField) continue;
    // A computed field takes its null flag and its value.
    if (recordSize + 1 + field.DataSize > kMaxRecordLength) RaiseCursorError(KOLVEX_RECTOOBIG);
    field.Offset = static_cast<uint16_t>(recordSize);
    recordSize += field.DataSize + 1;
    hasExpressionFields = true;
  }
  FFieldDefinitions = std::move(Definitions);
  FFieldCount = static_cast<uint16_t>(FFieldDefinitions.size());
  FRecordSize = static_cast<uint16_t>(recordSize);
  FHasExpressionFields = hasExpressionFields;
}

const TFieldDefinition* TCursorCore::GetFieldDefinition(int32_t FieldNum) const {
  if (FAlteringStructure) {
    const auto found = std::find_if(
        FFieldDefinitions.begin(), FFieldDefinitions.end(),
        [FieldNum](const TFieldDefinition& Field) { return Field.FieldNum == FieldNum; });
    return found != FFieldDefinitions.end() ? &*found : nullptr;
  }
  if (FieldNum < 1 || FieldNum > static_cast<int32_t>(FFieldDefinitions.size())) return nullptr;
  return &FFieldDefinitions[FieldNum - 1];
}

const TFieldDefinition* TCursorCore::GetPhysicalFieldDefinition(int32_t FieldNum) const {
  return FAlteringStructure ? Table().GetFieldDefinitionByNumber(FieldNum)
                            : Table().GetFieldDefinitionByPos(FieldNum);
}

}  // namespace kolvex
