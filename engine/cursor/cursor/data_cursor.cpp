// The cursor object: creation, opening and closing, names, the current index
// and the properties forwarded to the directory and the table.
#include "engine/cursor/cursor/data_cursor.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/path_routines.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

TDataCursor::TDataCursor(TDataDirectory& Owner) : FDataDirectory(Owner) {
  // Every branch below assumes a local session: a cursor is never made on
  // another.
  if (Owner.DataSession().IsRemote()) RaiseRemoteNotAvailable();
  Owner.AddDataCursor(*this);
}

TDataCursor::~TDataCursor() {
  FDataDirectory.RemoveDataCursor(*this);
  // A destructor cannot report: a table that fails to close while its
  // cursor is freed is closed all the same.
  try {
    Reset();
  } catch (...) {
  }
}

void TDataCursor::Reset() {
  CloseCursor(true);
  FFilterBitmap.SetBitCount(0);
  FRangeBitmap.SetBitCount(0);
}

// ---- Open and close ----

void TDataCursor::OpenCursor(bool InitializeOnly) {
  if (FIsOpen) return;
  FFieldDefinitions.clear();
  FIndex = TIndexKeyDescription{};
  if (!InitializeOnly)
    FDataTable = &FDataDirectory.OpenDataTable(FTableName, FErrorTableName, FExclusive, FTemporary,
                                               FResultSet, FSourceTable, FSystemOpen,
                                               !(FRepairing || FAlteringStructure));
  KOLVEX_DEBUG_CHECK(FDataTable != nullptr);
  FIsOpen = true;
  try {
    InitializeCursor();
  } catch (...) {
    // The open's own failure is the one reported, not a second one while
    // the half-open cursor closes.
    try {
      CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

void TDataCursor::InitializeCursor() {
  TDataTable& table = Table();
  // Only a repair opens a table whose records cannot be read, to mend its
  // header before it reads any.
  const bool recordsReadable = table.DataFile().RecordGeometrySound();
  if (!recordsReadable && !FRepairing) RaiseCursorError(KOLVEX_HEADERCORRUPT);
  if (table.ReadOnly()) FReadOnly = true;
  FMarkedReadOnly = table.MarkedReadOnly();
  if (FMarkedReadOnly) FReadOnly = true;
  FLocaleID = table.LocaleID();
  FCharMap = &GetDataEngine().GetLocaleCharMap(FLocaleID);
  FFieldCount = table.FieldCount();
  FRecordSize = static_cast<uint16_t>(table.RecordSize());
  SynchLastUpdateStamps();
  BuildFieldDefinitions();

  FCurrentRecord = table.CreateRecord();
  FLastRecord = table.CreateRecord();
  FScratchRecord = table.CreateRecord();
  FHashRecord = table.CreateRecord();
  FCurrentPage = table.CreatePage(FIndex.FIndexPos);

  FCurKeyCounter = 1;
  FCurrentEntryInRange = false;
  FSequenceNumber = 1;
  FBeginSequenceNumber = 1;
  FEndSequenceNumber = table.RecordCount();
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FFiltersInEffect = false;
  FFilterRecordCount = 0;
  FFilterKeyPos = 0;
  FBOF = false;
  FEOF = false;
  if (table.MissingIndex() && recordsReadable) {
    InitializeAutoIndexes();
    FBeginSequenceNumber = 1;
    FEndSequenceNumber = table.RecordCount();
  }

  // Repair works without an index and without a position.
  if (FRepairing) return;
  SelectIndex(FSourceTable ? kPhysicalOrderSlot : 0);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TDataCursor::CloseCursor(bool FreeIfTemporary) {
  if (!FIsOpen) return;
  // Changed word parameters go to the index file while the table is held;
  // a cursor whose write fails is closed all the same, and the failure
  // reported.
  std::exception_ptr paramsFailure;
  try {
    WriteTextIndexParams();
  } catch (...) {
    paramsFailure = std::current_exception();
  }
  // The cached-updates copy lives no longer than its source's open.
  try {
    CloseCacheCursor();
  } catch (...) {
    if (!paramsFailure) paramsFailure = std::current_exception();
  }
  // The cursor is closed first, so that it is closed also when giving the
  // table back raises.
  TDataTable* table = std::exchange(FDataTable, nullptr);
  ClearCursorState();
  if (table != nullptr)
    FDataDirectory.CloseDataTable(*table, FreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
  if (paramsFailure) std::rethrow_exception(paramsFailure);
}

void TDataCursor::ClearCursorState() {
  FreeAllBlobs(true);
  FreeAllFilters();
  FFiltersInEffect = false;
  ClearFilterKeys();
  FRangeInEffect = false;
  FBeginBuffer.fill(0);
  FEndBuffer.fill(0);
  FCurrentRecord.reset();
  FLastRecord.reset();
  FScratchRecord.reset();
  FHashRecord.reset();
  FCurrentPage.reset();
  FIndexTree.reset();
  FCurKeyCounter = 0;
  FSequenceNumber = 0;
  FCurRecordNumber = 0;
  FBeginSequenceNumber = 0;
  FEndSequenceNumber = 0;
  FFilterRecordCount = 0;
  FBOF = false;
  FEOF = false;
  // The key fields point into the table's definitions.
  FIndex = TIndexKeyDescription{};
  FIndexDescriptions.clear();

  FLocaleID = 0;
  FCharMap = nullptr;
  FreeFieldDefinitions();
  FTextStopWords = TLocaleStringList{};
  FTextSpaceChars = TCharSet{};
  FTextIncludeChars = TCharSet{};
  FTextParamsRead = false;
  FTextParamsDirty = false;
  FFieldCount = 0;
  FRecordSize = 0;
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
  FSteppedProgressCallback = {};
  FLogCallback = {};
  FProgressCallback = {};
  FDataLostCallback = {};
  FCacheErrorCallback = {};
  FIsOpen = false;
}

void TDataCursor::CheckNotOpen() const {
  if (FIsOpen) RaiseCursorError(KOLVEX_TABLEOPEN);
}

// ---- Names ----

std::string TDataCursor::NormalizedTableName(const std::string& Value) {
  return ExtractFileNameNoExt(Value, GetDataEngine().FDataExtension).substr(0, kMaxTableNameLength);
}

void TDataCursor::SetTableName(const std::string& Value) {
  CheckNotOpen();
  if (Value != FTableName) FTableName = NormalizedTableName(Value);
}

void TDataCursor::SetErrorTableName(const std::string& Value) {
  if (Value != FErrorTableName) FErrorTableName = NormalizedTableName(Value);
}

const std::string& TDataCursor::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

void TDataCursor::RaiseCursorError(uint16_t ErrorCode, const std::string& FieldName) const {
  RaiseEngineError(ErrorCode, {.DatabaseName = ProperDataDirectoryName(),
                               .TableName = ProperTableName(),
                               .FieldName = FieldName});
}

// ---- Owner and table ----

TDataSession& TDataCursor::DataSession() const {
  return FDataDirectory.DataSession();
}

std::string TDataCursor::ProperDataDirectoryName() const {
  return FDataDirectory.ProperDataDirectoryName();
}

bool TDataCursor::IsRemote() const {
  return DataSession().IsRemote();
}

uint16_t TDataCursor::ProgressPercent() const {
  return DataSession().ProgressPercent();
}

void TDataCursor::SetDataTable(TDataTable* Value) {
  CheckNotOpen();
  FDataTable = Value;
}

TDataTable& TDataCursor::Table() const {
  KOLVEX_DEBUG_CHECK(FDataTable != nullptr);
  return *FDataTable;
}

bool TDataCursor::InTransaction() const {
  return Table().InTransaction();
}

int32_t TDataCursor::PhysicalRecordsUsed() const {
  return Table().PhysicalRecordsUsed();
}

int32_t TDataCursor::PhysicalPagesUsed() const {
  return Table().PhysicalPagesUsed();
}

int32_t TDataCursor::PhysicalBlocksUsed() const {
  return Table().PhysicalBlocksUsed();
}

uint16_t TDataCursor::PhysicalFieldCount() const {
  return Table().FieldCount();
}

int32_t TDataCursor::PhysicalRecordSize() const {
  return Table().RecordSize();
}

uint16_t TDataCursor::BlobFieldCount() const {
  return Table().BlobFieldCount();
}

// ---- Current index and position ----

void TDataCursor::SelectIndex(uint8_t IndexPos) {
  if (IndexPos == FIndex.FIndexPos) return;
  // Loaded aside, so that a slot that fails to load leaves the current one.
  TIndexKeyDescription description;
  description.LoadIndexDescription(Table(), IndexPos);
  std::unique_ptr<TPage> page = Table().CreatePage(IndexPos);
  FIndexTree.reset();
  FIndex = std::move(description);
  FCurrentPage = std::move(page);
  FCurrentEntryInRange = false;
  // The tree caches the slot's key size: a new slot needs a new tree.
  if (IndexPos != kPhysicalOrderSlot)
    FIndexTree = std::make_unique<TIndexTree>(Table(), FIndex, this);
  UpdateFiltersInEffect();
  if (IndexPos == kPhysicalOrderSlot) CombineFilterBitmaps();
}

void TDataCursor::ClearFilterKeys() {
  FFilterKeys.clear();
  FFilterKeyRemovedAtPos = false;
  FFilterKeyBounded = false;
}

}  // namespace kolvex
