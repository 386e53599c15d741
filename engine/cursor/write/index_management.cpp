// Index slots as the cursor's user manages them: the structure guards, the
// selection of the order by slot or name, deleting indexes with their pages,
// the rebuilt automatic primary index, and the removal of a record that
// cannot be indexed.
#include <algorithm>
#include <bitset>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/text/locale_compare.h"
#include "engine/core/text/string_routines.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// Selects the slot a scope found selected again when the scope ends, however
// it ends; a cursor still choosing its first index is left as the scope
// leaves it.
class TSelectionKeeper {
 public:
  explicit TSelectionKeeper(TDataCursor& Cursor) : FCursor(Cursor), FIndexPos(Cursor.IndexPos()) {}
  ~TSelectionKeeper() {
    if (FIndexPos == kNoIndexSlot) return;
    try {
      FCursor.SelectIndex(FIndexPos);
    } catch (...) {
      // Only a slot whose definition names a missing field fails to load;
      // the operation's own error, if any, is the one to report.
    }
  }
  TSelectionKeeper(const TSelectionKeeper&) = delete;
  TSelectionKeeper& operator=(const TSelectionKeeper&) = delete;

 private:
  TDataCursor& FCursor;
  uint8_t FIndexPos;
};

}  // namespace

// ---- Guards and counts ----

void TDataCursor::CheckExclusive() const {
  if (!FExclusive) RaiseCursorError(KOLVEX_NEEDEXCLACCESS);
}

void TDataCursor::CheckNotReadOnly() const {
  if (FReadOnly) RaiseCursorError(KOLVEX_OSEACCES);
}

void TDataCursor::CheckTransaction() {
  if (!FResultSet || FSourceTable) FDataDirectory.CheckTransaction();
}

uint8_t TDataCursor::IndexCount() const {
  return Table().IndexCount();
}

void TDataCursor::SetIndexCount(uint8_t Value) {
  Table().SetIndexCount(Value);
}

bool TDataCursor::AutoPrimaryIndex() const {
  return Table().AutoPrimaryIndex();
}

void TDataCursor::RaiseIndexError(uint16_t ErrorCode, const std::string& IndexName) const {
  RaiseEngineError(ErrorCode, {.DatabaseName = ProperDataDirectoryName(),
                               .TableName = ProperTableName(),
                               .IndexName = IndexName});
}

// ---- Selection ----

void TDataCursor::SelectOrder(uint8_t IndexPos) {
  ClearRange();
  ReselectIndex(IndexPos);
  UpdateFiltersInEffect();
}

void TDataCursor::ApplyIndexSelection(uint8_t IndexPos) {
  SelectOrder(IndexPos);
  RefreshRangeAndFilters();
}

void TDataCursor::CheckIndexSlotInUse(int32_t IndexPos) const {
  if ((IndexPos < 0 || IndexPos > IndexCount()) && IndexPos != kTextIndexPos)
    RaiseCursorError(KOLVEX_OUTOFRANGE, std::to_string(IndexPos));
}

void TDataCursor::SetIndexPos(uint8_t Value) {
  if (Value == FIndex.FIndexPos) return;
  if (Value != kPhysicalOrderSlot) CheckIndexSlotInUse(Value);
  ReadLockOrDetectChanges();
  try {
    // The record stood on stays current, now in the new order: an index
    // finds it by its key, physical order by its number.
    const int32_t recordNumber = PhysicalRecordNumber();
    // The records that pass the filters are the same in every order.
    SelectOrder(Value);
    RefreshFiltersForNewOrder();
    RepositionWhenNeeded(recordNumber);
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  ReadUnlockTable();
}

uint8_t TDataCursor::FindIndexSlot(const std::string& Name, bool Trimmed) const {
  const std::string wanted = Trimmed ? TrimStr(Name) : Name;
  TDataTable& table = Table();
  for (int32_t pos = 0; pos <= table.IndexCount(); ++pos) {
    const std::string& slotName = table.GetIndexDefinition(static_cast<uint8_t>(pos)).IndexName;
    if (CompareNoCase(Trimmed ? TrimStr(slotName) : slotName, wanted) == 0)
      return static_cast<uint8_t>(pos);
  }
  RaiseIndexError(KOLVEX_INVALIDINDEXNAME, Name);
}

void TDataCursor::SetIndexName(const std::string& Value) {
  // The same name byte for byte spares the collation's comparison.
  if (!IsPhysicalNavigation() &&
      (Value == FIndex.FIndexName || CompareNoCase(Value, FIndex.FIndexName) == 0))
    return;
  if (IsRemote()) return RemoteSetIndexName(Value, FindIndexSlot(Value, false));
  SetIndexPos(FindIndexSlot(Value, false));
}

// ---- Deleting indexes ----

void TDataCursor::FreeIndexPages(int32_t PageNumber) {
  FreeIndexSubtree(PageNumber, 1);
}

void TDataCursor::FreeIndexSubtree(int32_t PageNumber, int32_t Level) {
  TIndexTree& tree = Tree();
  if (Level > kMaxIndexLevels) tree.RaiseCorruptError();
  std::vector<int32_t> children;
  {
    TPageHold page;
    // Structure changes run on an exclusive table: nothing reports a change.
    if (!tree.GetIndexPage(PageNumber, page)) tree.RaiseCorruptError();
    if (page->NumberOfKeys() == 0) tree.RaiseCorruptError();
    if (page->IsLeaf()) {
      tree.ReleaseIndexPage(*page);
      return;
    }
    for (int32_t entry = 1; entry <= page->NumberOfKeys(); ++entry)
      children.push_back(page->GetRecordNumber(entry));
  }
  for (const int32_t child : children) FreeIndexSubtree(child, Level + 1);
  TPageHold page;
  if (!tree.GetIndexPage(PageNumber, page)) tree.RaiseCorruptError();
  tree.ReleaseIndexPage(*page);
}

void TDataCursor::DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded,
                                   bool AdjustIndexDefinitions) {
  TDataTable& table = Table();
  const bool userPrimary = CurIndexPos == kPrimaryIndexPos && !table.AutoPrimaryIndex();
  const bool secondary = CurIndexPos >= 1 && CurIndexPos <= table.IndexCount();
  TSelectionKeeper keeper(*this);
  if (secondary || userPrimary) {
    SelectIndex(CurIndexPos);
    if (const int32_t root = table.GetRootPageNumber(CurIndexPos); root != 0) FreeIndexPages(root);
  }
  table.DeleteIndex(CurIndexPos, AdjustIndexDefinitions);
  // The slots from CurIndexPos on hold other definitions now.
  DropIndexDescriptions();
  if (userPrimary && AddPrimaryIfNeeded) RebuildPrimaryIndexKeys();
}

void TDataCursor::DeleteIndex(const std::string& DeleteIndexName) {
  CheckExclusive();
  CheckNotReadOnly();
  const uint8_t slot = FindIndexSlot(DeleteIndexName, true);
  if (IsRemote()) return RemoteDeleteIndex(DeleteIndexName, slot);
  ClearRange();
  DeleteIndexByPos(slot, true, true);
  ApplyIndexSelection(kPrimaryIndexPos);
  SetToBegin();
}

void TDataCursor::DeleteAllIndexes() {
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteDeleteAllIndexes();
  ClearRange();
  for (int32_t slot = IndexCount(); slot >= 0; --slot)
    DeleteIndexByPos(static_cast<uint8_t>(slot), true, true);
  ApplyIndexSelection(kPrimaryIndexPos);
  SetToBegin();
}

// ---- The automatic primary index ----

void TDataCursor::RebuildPrimaryIndexKeys() {
  TSelectionKeeper keeper(*this);
  ReselectIndex(kPrimaryIndexPos);
  TIndexTree& tree = Tree();
  TDataTable& table = Table();
  table.SetRecordCount(0);
  std::vector<uint8_t> key(FIndex.FKeySize);
  const int32_t records = table.PhysicalRecordsUsed();
  for (int32_t recordNum = 1; recordNum <= records; ++recordNum) {
    TRecordHold record;
    // Under the write lock (or exclusive use) no fetch reports a change.
    if (!GetRecord(recordNum, true, kReadForward, record, false)) tree.RaiseCorruptError();
    if (record->Status() != kRecordLive) continue;
    table.IncRecordCount();
    FIndex.GetKeyValues(record->Buffer(), key.data());
    record.Release();
    tree.InsertKey(key.data(), recordNum);
  }
}

void TDataCursor::InitializeAutoIndexes() {
  TDataTable& table = Table();
  // The table reports its recreated index file for as long as it is open:
  // a cursor that opens it later finds the keys, or the user's own primary
  // index, there already.
  if (!table.AutoPrimaryIndex() || table.GetRootPageNumber(kPrimaryIndexPos) != 0) return;
  WriteLockTable();
  try {
    table.SetIndexDefinition(kPrimaryIndexPos, AutoPrimaryIndexDefinition());
    RebuildPrimaryIndexKeys();
    table.SetIndexDefinition(kTextIndexPos, EmptyTextIndexDefinition());
    // The flush writes the definitions, which the two slots changed.
    FlushBuffers(true, false, false, true, false);
  } catch (...) {
    WriteUnlockTable();
    throw;
  }
  WriteUnlockTable();
}

// ---- Dropping a record ----

void TDataCursor::DropRecord(int32_t RecordNumber, const std::bitset<kIndexSlotCount>& KeySlots) {
  TSelectionKeeper keeper(*this);
  std::vector<uint8_t> image;
  {
    TRecordHold record;
    if (!GetRecord(RecordNumber, false, kReadNoDirection, record, true))
      RaiseCursorError(KOLVEX_INDEXCORRUPT);
    image.assign(record->Buffer(), record->Buffer() + record->Size());
  }
  std::vector<uint8_t> key;
  for (int32_t slot = 0; slot <= IndexCount(); ++slot) {
    if (!KeySlots.test(static_cast<std::size_t>(slot))) continue;
    SelectIndex(static_cast<uint8_t>(slot));
    key.assign(FIndex.FKeySize, 0);
    FIndex.GetKeyValues(image.data(), key.data());
    Tree().DeleteKey(key.data());
  }
  DecRecordCount();
  if (BlobFieldCount() > 0) {
    DeleteAllBlobs(image.data());
    DeleteTextIndexKeys(image.data());
    UpdateBlobSignatures(image.data());
    WriteDirtyBlobs();
    UpdateBlobBlocks(image.data(), false);
    FreeAllBlobs(false);
  } else {
    DeleteTextIndexKeys(image.data());
  }
  TRecordHold record;
  if (!GetRecord(RecordNumber, false, kReadNoDirection, record, false))
    RaiseCursorError(KOLVEX_INDEXCORRUPT);
  std::copy(image.begin(), image.end(), record->Buffer());
  PushFreeRecord(*record);
  record->SetIsDirty(true);
}

}  // namespace kolvex
