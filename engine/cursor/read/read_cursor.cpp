// The cursor object: creation, opening and closing, names, the current index
// and the properties forwarded to the directory and the table.
#include "engine/cursor/read/read_cursor.h"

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

TReadCursor::TReadCursor(TDataDirectory& Owner, bool NoRemoteCall) : TRangeFindCursor(Owner) {
  // The server's cursor is made before registering: when the server refuses, the constructor
  // raises and no destructor runs, so an entry already in the directory would point to a cursor
  // that never came to be.
  if (Owner.IsRemote() && !NoRemoteCall) CreateRemoteCursor();
  Owner.AddDataCursor(*this);
}

TReadCursor::~TReadCursor() {
  FDataDirectory.RemoveDataCursor(*this);
  // A destructor cannot report: a table that fails to close while its
  // cursor is freed is closed all the same.
  try {
    // The derived writing side is already destroyed here, so virtual calls stop at this class:
    // CloseWritingSide is the empty one.
    Reset();
  } catch (...) {
  }
}

void TReadCursor::Reset() {
  // Returns at once on a closed cursor, so the lines below run also for one that was never opened.
  // The server's cursor is closed here before it is freed.
  CloseCursor(true);
  if (IsRemote()) FreeRemoteCursor();
  FFilterState.FFilterBitmap.SetBitCount(0);
  FFilterState.FRangeBitmap.SetBitCount(0);
}

// ---- Open and close ----

void TReadCursor::OpenCursor(bool InitializeOnly) {
  OpenWith(InitializeOnly, [this] {
    if (IsRemote())
      OpenRemoteCursor();
    else
      InitializeCursor();
  });
}

void TReadCursor::OpenWith(bool InitializeOnly, const std::function<void()>& SetUp) {
  if (FIsOpen) return;
  FFieldDefinitions.clear();
  FIndex = TIndexKeyDescription{};
  // A failure here needs no undoing: FIsOpen is still false and no table is held yet.
  if (!InitializeOnly)
    FDataTable = &FDataDirectory.OpenDataTable(FTableName, FErrorTableName, FExclusive, FTemporary,
                                               FResultSet, FSourceTable, FSystemOpen,
                                               !(FRepairing || FAlteringStructure));
  KOLVEX_DEBUG_CHECK(FDataTable != nullptr);
  // Set before SetUp runs, because CloseCursor does nothing while FIsOpen is false: a failed
  // set-up would otherwise keep its table.
  FIsOpen = true;
  try {
    SetUp();
  } catch (...) {
    // The open's own failure is the one reported, not a second one while
    // the half-open cursor closes.
    try {
      // This gives back the table also when the caller supplied it through SetDataTable.
      CloseCursor(true);
    } catch (...) {
    }
    throw;
  }
}

void TReadCursor::InitializeCursor() {
  TDataTable& table = Table();
  // Only a repair opens a table whose records cannot be read, to mend its
  // header before it reads any.
  const bool recordsReadable = table.DataFile().RecordGeometrySound();
  if (!recordsReadable && !FRepairing) RaiseCursorError(KOLVEX_HEADERCORRUPT);
  TakeTableLayout();
  // The stamps are noted before anything is positioned, so that a change made from here on shows
  // as a moved stamp.
  SynchLastUpdateStamps();
  FCurrentPage = table.CreatePage(FIndex.FIndexPos);

  FPosition.FCurKeyCounter = 1;
  FPosition.FCurrentEntryInRange = false;
  FPosition.FSequenceNumber = 1;
  FRange.FBeginSequenceNumber = 1;
  FRange.FEndSequenceNumber = table.RecordCount();
  FRange.FRangeInEffect = false;
  // Buffers and byte counts are reset together: StoreRangeKey clears only the bytes the count says
  // were used. After a 12-byte key, storing an 8-byte one zeroes bytes 8 to 11 and nothing
  // further.
  FRange.FBeginBuffer.fill(0);
  FRange.FEndBuffer.fill(0);
  FRange.FBeginBytes = FRange.FEndBytes = 0;
  FRange.FLeafSides = {};
  FFilterState.FFiltersInEffect = false;
  FFilterState.FFilterRecordCount = 0;
  FFilterState.FFilterKeyPos = 0;
  FPosition.FBOF = false;
  FPosition.FEOF = false;
  if (table.MissingIndex() && recordsReadable) {
    InitializeAutoIndexes();
    // Both ends are set again from the record count as it stands once the automatic indexes are
    // written.
    FRange.FBeginSequenceNumber = 1;
    FRange.FEndSequenceNumber = table.RecordCount();
  }

  // Repair works without an index and without a position.
  if (FRepairing) return;
  // The order matters: the range and filters are worked out for the selected index, and the first
  // position depends on both.
  SelectIndex(FSourceTable ? kPhysicalOrderSlot : 0);
  RefreshRangeAndFilters();
  SetToBegin();
}

void TCursorCore::TakeTableLayout() {
  TDataTable& table = Table();
  // The table can only turn FReadOnly on, here or by its mark below. A cursor the caller made
  // read-only stays so on a writable table.
  if (table.ReadOnly()) FReadOnly = true;
  FMarkedReadOnly = table.MarkedReadOnly();
  if (FMarkedReadOnly) FReadOnly = true;
  FLocaleID = table.LocaleID();
  FCharMap = &GetDataEngine().GetLocaleCharMap(FLocaleID);
  FFieldCount = table.FieldCount();
  FRecordSize = static_cast<uint16_t>(table.RecordSize());
  BuildFieldDefinitions();
  FCurrentRecord = table.CreateRecord();
  FLastRecord = table.CreateRecord();
  FScratchRecord = table.CreateRecord();
  FHashRecord = table.CreateRecord();
}

void TReadCursor::CloseCursor(bool FreeIfTemporary) {
  if (!FIsOpen) return;
  // What the writing side keeps goes while the table is held; a cursor
  // whose writing side fails to close is closed all the same, and the
  // failure reported.
  std::exception_ptr writingFailure;
  try {
    CloseWritingSide();
  } catch (...) {
    writingFailure = std::current_exception();
  }
  // The cursor is closed first, so that it is closed also when giving the
  // table back raises.
  TDataTable* table = std::exchange(FDataTable, nullptr);
  // FDataTable is null from here on, so nothing called while closing may go through Table().
  if (IsRemote()) CloseRemoteCursor();
  ClearCursorState();
  if (table != nullptr)
    FDataDirectory.CloseDataTable(*table, FreeIfTemporary, FResultSet, FSourceTable, FSystemOpen);
  // Raised last, with the table already given back. When CloseDataTable itself raises, that
  // failure goes out and this one is dropped.
  if (writingFailure) std::rethrow_exception(writingFailure);
}

void TReadCursor::ClearCursorState() {
  FreeAllBlobs(true, /*NoRemoteCall=*/true);
  FreeAllFilters();
  FFilterState.FFiltersInEffect = false;
  ClearFilterKeys();
  FFilterState.FFilterKeysPending = false;
  FFilterState.FFilterRecordCount = 0;
  FRange = {};
  FCurrentRecord.reset();
  FLastRecord.reset();
  FScratchRecord.reset();
  FHashRecord.reset();
  FCurrentPage.reset();
  // The tree was built over FIndex, so it goes before FIndex is reset; SelectIndex keeps the same
  // order.
  FIndexTree.reset();
  FPosition = {};
  // The key fields point into the table's definitions.
  FIndex = TIndexKeyDescription{};
  FIndexDescriptions.clear();

  FLocaleID = 0;
  FCharMap = nullptr;
  FreeFieldDefinitions();
  FTextParams = {};
  FFieldCount = 0;
  FRecordSize = 0;
  FHasValidityChecks = false;
  FHasDefaultValues = false;
  FHasExpressionFields = false;
  FHasAutoIncFields = false;
  // Callbacks last for one open: a caller that reopens the cursor has to set them again.
  FSteppedProgressCallback = {};
  FLogCallback = {};
  FProgressCallback = {};
  FDataLostCallback = {};
  FCacheErrorCallback = {};
  FIsOpen = false;
}

void TCursorCore::CheckNotOpen() const {
  if (FIsOpen) RaiseCursorError(KOLVEX_TABLEOPEN);
}

// ---- Names ----

std::string TCursorCore::NormalizedTableName(const std::string& Value) {
  // A name that is too long is cut without an error, so two names that differ only past
  // kMaxTableNameLength end up the same.
  return ExtractFileNameNoExt(Value, GetDataEngine().FDataExtension).substr(0, kMaxTableNameLength);
}

void TCursorCore::SetTableName(const std::string& Value) {
  CheckNotOpen();
  if (Value != FTableName) FTableName = NormalizedTableName(Value);
}

// Unlike SetTableName, this is allowed on an open cursor, and errors raised afterwards carry the
// new name at once.
void TCursorCore::SetErrorTableName(const std::string& Value) {
  if (Value != FErrorTableName) FErrorTableName = NormalizedTableName(Value);
}

const std::string& TCursorCore::ProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

void TCursorCore::RaiseCursorError(uint16_t ErrorCode, const std::string& FieldName) const {
  RaiseEngineError(ErrorCode, {.DatabaseName = ProperDataDirectoryName(),
                               .TableName = ProperTableName(),
                               .FieldName = FieldName});
}

// ---- Owner and table ----

TDataSession& TCursorCore::DataSession() const {
  return FDataDirectory.DataSession();
}

void TCursorCore::SetCallbackRecordObject(std::unique_ptr<TCallbackObject> Value) {
  FCallbackRecordObject = std::move(Value);
}

std::string TCursorCore::ProperDataDirectoryName() const {
  return FDataDirectory.ProperDataDirectoryName();
}

uint16_t TCursorCore::ProgressPercent() const {
  return DataSession().ProgressPercent();
}

// Meant to precede OpenCursor with InitializeOnly. CloseCursor sets the pointer back to null, so
// it has to be set again before each such open.
void TCursorCore::SetDataTable(TDataTable* Value) {
  CheckNotOpen();
  FDataTable = Value;
}

TDataTable& TCursorCore::Table() const {
  KOLVEX_DEBUG_CHECK(FDataTable != nullptr);
  return *FDataTable;
}

bool TCursorCore::InTransaction() const {
  return Table().InTransaction();
}

int32_t TCursorCore::PhysicalRecordsUsed() const {
  return Table().PhysicalRecordsUsed();
}

int32_t TCursorCore::PhysicalPagesUsed() const {
  return Table().PhysicalPagesUsed();
}

int32_t TCursorCore::PhysicalBlocksUsed() const {
  return Table().PhysicalBlocksUsed();
}

uint16_t TCursorCore::PhysicalFieldCount() const {
  return Table().FieldCount();
}

int32_t TCursorCore::PhysicalRecordSize() const {
  return Table().RecordSize();
}

uint16_t TCursorCore::BlobFieldCount() const {
  return Table().BlobFieldCount();
}

// ---- Current index and position ----

void TPositionedCursor::SelectIndex(uint8_t IndexPos) {
  CheckLocalOperation();
  // Selecting the current slot keeps its page, tree and position. ReselectIndex is the way to
  // force a reload.
  if (IndexPos == FIndex.FIndexPos) return;
  // Loaded aside, so that a slot that fails to load leaves the current one.
  TIndexKeyDescription description;
  description.LoadIndexDescription(Table(), IndexPos);
  std::unique_ptr<TPage> page = Table().CreatePage(IndexPos);
  // Nothing is left to load at this point; the old tree goes before the description it was built
  // over is replaced.
  FIndexTree.reset();
  FIndex = std::move(description);
  FCurrentPage = std::move(page);
  StartSelectedIndex();
}

void TPositionedCursor::StartSelectedIndex() {
  FPosition.FCurrentEntryInRange = false;
  // The tree caches the slot's key size: a new slot needs a new tree.
  if (FIndex.FIndexPos != kPhysicalOrderSlot)
    FIndexTree = std::make_unique<TIndexTree>(Table(), FIndex, this);
  UpdateFiltersInEffect();
  // Physical order has no tree; SelectIndex has already dropped the one of the slot before.
  if (FIndex.FIndexPos == kPhysicalOrderSlot) CombineFilterBitmaps();
}

void TPositionedCursor::ReselectIndex(uint8_t IndexPos) {
  // Marks the slot as kNoIndexSlot, so that SelectIndex does not take IndexPos for the current
  // slot and return early.
  DropIndexDescriptions();
  SelectIndex(IndexPos);
}

void TPositionedCursor::RestartSelectedIndex() {
  if (FIndex.FIndexPos == kNoIndexSlot || FCurrentPage == nullptr) {
    // The slot is passed by value, so it survives the drop inside ReselectIndex. When it is
    // kNoIndexSlot, SelectIndex finds it equal and loads nothing: the cursor stays without an
    // index.
    ReselectIndex(FIndex.FIndexPos);
    return;
  }
  CheckLocalOperation();
  // The page object and FIndex are reused without reloading, so this suits only an index whose
  // definition has not changed; otherwise ReselectIndex is needed.
  FCurrentPage->Initialize(FIndex.FIndexPos);
  StartSelectedIndex();
}

void TCursorCore::DropIndexDescriptions() {
  FIndex.FIndexPos = kNoIndexSlot;
  FIndexDescriptions.clear();
}

const std::vector<TIndexKeyDescription>& TCursorCore::IndexDescriptions() {
  TDataTable& table = Table();
  // One more than the index count: with IndexCount 3 there are 4 descriptions, for slots 0 to 3.
  const std::size_t slots = std::size_t{table.IndexCount()} + 1;
  // Only a changed number of slots rebuilds the list. A definition altered under the same count
  // needs DropIndexDescriptions first; the check below compares key sizes alone.
  if (FIndexDescriptions.size() != slots) {
    std::vector<TIndexKeyDescription> descriptions(slots);
    for (std::size_t slot = 0; slot < slots; ++slot)
      descriptions[slot].LoadIndexDescription(table, static_cast<uint8_t>(slot));
    // Moved in only when every slot has loaded, so a failure part-way keeps the former list.
    FIndexDescriptions = std::move(descriptions);
  }
  for (std::size_t slot = 0; slot < slots; ++slot)
    KOLVEX_DEBUG_CHECK(FIndexDescriptions[slot].FKeySize ==
                       table.GetIndexDefinition(static_cast<uint8_t>(slot)).KeySize);
  return FIndexDescriptions;
}

// Slot must not exceed the table's IndexCount, as the access is unchecked. The tree is built over
// an entry of FIndexDescriptions, so use it before that list is dropped or rebuilt.
TIndexTree TCursorCore::IndexTreeOf(uint8_t Slot) {
  return TIndexTree(Table(), IndexDescriptions()[Slot], this);
}

// FFilterKeysPending is left as it is; ClearCursorState resets it separately.
void TFilteredCursor::ClearFilterKeys() {
  FFilterState.FFilterKeys.clear();
  FFilterState.FFilterKeyRemovedAtPos = false;
  FFilterState.FFilterKeyBounded = false;
}

}  // namespace kolvex
