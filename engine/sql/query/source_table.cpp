#include "engine/sql/query/source_table.h"

#include <algorithm>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/data_file.h"
#include "engine/cursor/cursor/data_cursor.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"

namespace kolvex {

std::string TableNameOf(std::string_view WrittenName) {
  return ExtractFileNameNoExt(WrittenName, GetDataEngine().FDataExtension);
}

TSourceTable::TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}

TSourceTable::~TSourceTable() {
  FDataCursor.reset();
  if (FOwnsDirectoryUse) FDataDirectory->DataSession().CloseDataDirectory(*FDataDirectory);
}

void TSourceTable::SetTableName(std::string_view Value) {
  if (IsOpen()) return;
  std::string Name(Value);
  std::replace(Name.begin(), Name.end(), '/', '\\');
  if (Name == FTableName) return;
  if (ContainsPathInfo(Name)) {
    const std::size_t NamePos = Name.find_last_of("\\:") + 1;
    const std::string Path = Name.substr(0, NamePos);
    FDirectoryName = IsMemoryDatabaseName(Path) ? "Memory" : RemoveTrailingBackslashes(Path);
  } else {
    FDirectoryName.clear();
  }
  FTableName = TableNameOf(Name);
  if (FAliasName.empty()) FAliasName = FTableName;
}

void TSourceTable::SetAliasName(std::string_view Value) {
  if (!IsOpen()) FAliasName = Value;
}

void TSourceTable::Open(bool WantLive) {
  TDataDirectory& Own = *FDataQuery->QueryStatement().DataDirectory();
  if (FDirectoryName.empty()) {
    FDataDirectory = &Own;
  } else {
    const bool Memory = FDirectoryName == "Memory";
    FDataDirectory = &Own.DataSession().OpenDataDirectory(Memory ? FDirectoryName : std::string(),
                                                          Memory ? std::string() : FDirectoryName,
                                                          Own.KeepTablesOpen(), false);
    FOwnsDirectoryUse = true;
  }
  auto Cursor = std::make_unique<TDataCursor>(*FDataDirectory);
  Cursor->SetTableName(FTableName);
  Cursor->SetReadOnly(!WantLive);
  Cursor->SetExclusive(FExclusive);
  Cursor->SetSourceTable(true);
  Cursor->OpenCursor();
  FDataCursor = std::move(Cursor);
  FRecordSize = 0;
  FCurRecordBuffer.clear();
}

void TSourceTable::InitializeCurRecordBuffer() {
  FRecordSize = FDataCursor->RecordSize();
  FCurRecordBuffer.assign(FRecordSize, 0);
}

int32_t TSourceTable::FindField(std::string_view SourceFieldName) const {
  return FDataCursor->GetPhysicalFieldNumber(SourceFieldName);
}

std::string TSourceTable::FindFirstFieldName(int32_t& FieldNumber) const {
  const TFieldDefinition& First = FDataCursor->GetPhysicalFieldDefinitionByPos(1);
  FieldNumber = First.FieldNum;
  return First.FieldName;
}

// Slots that hold no live record are passed over.
void TSourceTable::ReadNext() {
  do {
    FEndOfTable = FDataCursor->GetNextRecord(FCurRecordBuffer.data()) == KOLVEX_EOF;
  } while (!FEndOfTable && FCurRecordBuffer[0] != kRecordLive);
}

void TSourceTable::ReadPrior() {
  do {
    FBeginOfTable = FDataCursor->GetPriorRecord(FCurRecordBuffer.data()) == KOLVEX_BOF;
  } while (!FBeginOfTable && FCurRecordBuffer[0] != kRecordLive);
}

void TSourceTable::FirstRecord() {
  FDataCursor->SetToBegin();
  ReadNext();
}

void TSourceTable::LastRecord() {
  FDataCursor->SetToEnd();
  ReadPrior();
}

void TSourceTable::NextRecord() {
  ReadNext();
}

void TSourceTable::PriorRecord() {
  ReadPrior();
}

void TSourceTable::RefreshRecord() {
  ReadNext();
}

}  // namespace kolvex
