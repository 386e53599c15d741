// Cached updates: a private copy of a cursor's visible records, kept in a
// temporary table of an in-memory database that only this cursor's private
// session sees, and the replay of the copy's changes onto a table through a
// change stream.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/table_file/field_definition.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {
namespace {

// Whether every key field of Definition is one of the cursor's FieldCount
// logical fields or a hidden one.
bool KeyFieldsVisible(const TIndexDefinition& Definition, uint16_t FieldCount) {
  for (const uint16_t field : Definition.KeyFields) {
    if (field == 0) break;
    if (field > FieldCount && field != kRecordIDFieldNum && field != kRecordHashFieldNum)
      return false;
  }
  return true;
}

}  // namespace

TDataCursor& TDataCursor::GetCachedUpdatesCursor() {
  const bool created = FCacheDataCursor == nullptr;
  try {
    if (created) {
      FCacheDataSession = GetDataSessions().StartDataSession();
      FCacheDataDirectory =
          &FCacheDataSession->OpenDataDirectory("Memory", "Temp", false, false, false);
      FCacheDataCursor = std::make_unique<TDataCursor>(*FCacheDataDirectory);
    }
    PopulateCachedUpdates();
  } catch (...) {
    // A creation that failed leaves no copy; its own failure is the one
    // reported.
    if (created) {
      try {
        CloseCacheCursor();
      } catch (...) {
      }
    }
    throw;
  }
  return *FCacheDataCursor;
}

void TDataCursor::CreateCacheTable() {
  std::vector<TFieldDefinition> fields;
  uint16_t offset = kRecordHeaderSize;
  for (int32_t position = 1; position <= PhysicalFieldCount(); ++position) {
    TFieldDefinition field = GetPhysicalFieldDefinitionByPos(position);
    if (field.Hidden) continue;
    field.Offset = offset;
    offset = static_cast<uint16_t>(offset + 1 + field.DataSize);
    fields.push_back(field);
  }
  // The primary index first (the automatic one when the copy cannot hold
  // the source's), then the secondary indexes whose keys the copy holds.
  std::vector<TIndexDefinition> indexes(1, AutoPrimaryIndexDefinition());
  bool orderKept = IsPhysicalNavigation();
  for (uint8_t slot = 0; slot <= IndexCount(); ++slot) {
    const TIndexDefinition& definition = GetIndexDefinition(slot);
    if (!KeyFieldsVisible(definition, FFieldCount)) continue;
    if (slot == 0)
      indexes[0] = definition;
    else
      indexes.push_back(definition);
    if (slot == IndexPos()) orderKept = true;
  }
  const std::string tableName = FCacheDataDirectory->GetTempDataTableName();
  TDataTable& table = FCacheDataDirectory->CreateDataTable(
      tableName, LocaleID(), UserMajorVersion(), UserMinorVersion(), false, "", Description(),
      IndexPageSize(), BlobBlockSize(), LastAutoIncID(), fields, indexes, true, true, false);
  TDataCursor& copy = *FCacheDataCursor;
  copy.SetTableName(tableName);
  copy.SetErrorTableName(ProperTableName());
  copy.SetCachedUpdates(true);
  copy.SetTemporary(true);
  copy.SetExclusive(true);
  copy.SetSuppressTriggers(true);
  copy.SetDataTable(&table);
  copy.OpenCursor(true);
  if (orderKept && !IsPhysicalNavigation()) copy.SetIndexName(IndexName());
}

void TDataCursor::PopulateCachedUpdates() {
  if (FCacheDataCursor == nullptr) return;
  std::vector<uint8_t> stream;
  SaveToStream(stream, kStreamWithHeaders);
  // A new temporary table is the emptied copy; the old one goes with the
  // close.
  TDataCursor& copy = *FCacheDataCursor;
  copy.CloseCursor(true);
  CreateCacheTable();
  // Each record keeps its number here (AppendRecord with CopyRecordNo on a
  // cached-updates cursor), its RecordID and its hash.
  copy.LoadFromStream(stream, kStreamWithHeaders);
  copy.SetLastAutoIncID(LastAutoIncID());
  copy.ForceRefresh();
}

void TDataCursor::ApplyCachedUpdatesToCursor(TDataCursor& DestCursor, bool /*SendErrors*/) {
  if (!FCachedUpdates) return;
  std::vector<uint8_t> stream;
  SaveToStream(stream, kStreamChanges);
  DestCursor.LoadFromStream(stream, kStreamChanges);
}

void TDataCursor::CloseCacheCursor() {
  std::exception_ptr failure;
  const auto attempt = [&failure](const auto& Step) {
    try {
      Step();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  if (FCacheDataCursor != nullptr) attempt([this] { FCacheDataCursor->CloseCursor(true); });
  FCacheDataCursor.reset();
  if (FCacheDataDirectory != nullptr)
    attempt([this] { FCacheDataSession->CloseDataDirectory(*FCacheDataDirectory); });
  FCacheDataDirectory = nullptr;
  if (FCacheDataSession != nullptr)
    attempt([this] { GetDataSessions().CloseDataSession(FCacheDataSession); });
  FCacheDataSession = nullptr;
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kolvex
