// The append of a row to a private result table. A statement fills such a
// table row by row and reads it only when it is whole; no other process
// sees it, it is never recovered after a crash, and a statement that fails
// empties it. So the row goes in without the undo steps, the triggers, the
// locks and the error hook of a record change, and the cursor finds the row
// in its order only when its position is next read: on an index, standing
// on each appended row at once took about a sixth of a joined row's cost,
// the undo steps another.
#include <array>
#include <cstring>
#include <memory>

#include "engine/core/base/debug_check.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

bool TDataCursor::AppendsPrivateResultRows() const {
  // The cursor's own flags first, then the table's: this is asked for every
  // row appended.
  if (FReadOnly || !FExclusive || !FTemporary || !FResultSet || !FSuppressTriggers ||
      FHasAutoIncFields || FHasValidityChecks || FCachedUpdates || IsRemote())
    return false;
  if (InTransaction() || BlobFieldCount() != 0) return false;
  // The list of text-indexed fields is built only when the definition names any.
  const TIndexDefinition& textIndex = Table().GetIndexDefinition(kTextIndexPos);
  return textIndex.KeyFieldCount == 0 || textIndex.KeyFields[0] == 0 || TextIndexFields().empty();
}

TDataCursor::TResultAppendScope::TResultAppendScope(TDataCursor& Cursor) : FCursor(Cursor) {
  if (FCursor.FResultAppends != nullptr || !FCursor.AppendsPrivateResultRows()) return;
  for (const TIndexKeyDescription& description : FCursor.IndexDescriptions())
    FIndexes.push_back(std::make_unique<TIndexAppends>(FCursor.Table(), description, &FCursor));
  FHashedFieldsEnd = FCursor.HashedFieldsEnd();
  FCursor.FResultAppends = this;
}

TDataCursor::TResultAppendScope::~TResultAppendScope() {
  if (FCursor.FResultAppends != this) return;
  for (const auto& index : FIndexes) index->Path.Release();
  FCursor.FResultAppends = nullptr;
  // What each row's flush would have done, once: on a table held
  // exclusively it moves the header stamps in memory and raises nothing.
  if (FAppended) FCursor.FlushBuffers(false, false, true, true, false);
}

void TDataCursor::AppendResultRecord(uint8_t* RecordBuffer, bool SkipAutoInc) {
  // A live scope was opened for the light way, and the table stays fit for
  // it while only its rows go in.
  if (FResultAppends == nullptr && !AppendsPrivateResultRows())
    return AppendRecord(RecordBuffer, /*RefreshFilter=*/true, /*SetRecordHash=*/true,
                        /*SkipKeyChecks=*/true, SkipAutoInc, /*CopyRecordNo=*/false);
  const int32_t recordNum = GetNextFreeRecordNumber();
  TRecordHold slot;
  if (!PopFreeRecord(slot)) RaiseCursorError(KOLVEX_FILECORRUPT);
  // The row is made in its slot, which the fetch sized to the record.
  KOLVEX_DEBUG_CHECK(slot->Size() == FRecordSize);
  slot->CopyBuffer(RecordBuffer);
  uint8_t* image = slot->Buffer();
  SetRecordID(image, false);
  // A result set without BLOB fields: its digest leaves the hidden fields out.
  PutRecordHash(image, FResultAppends != nullptr
                           ? HashOfUserFields(image, FResultAppends->FHashedFieldsEnd)
                           : CalcRecordHash(image));
  StampSlot(*slot, recordNum);
  IncRecordCount();
  SetRecordID(slot->Buffer(), true);
  ProbeRecordChange("record count");
  // Zeroed over the key's own size only: the buffer holds the largest key,
  // about 4 KB.
  std::array<uint8_t, kKeyBufferSize> key;
  const std::vector<TIndexKeyDescription>& descriptions = IndexDescriptions();
  for (std::size_t index = 0; index < descriptions.size(); ++index) {
    const TIndexKeyDescription& description = descriptions[index];
    std::memset(key.data(), 0, description.FKeySize);
    description.GetKeyValues(slot->Buffer(), key.data());
    if (FResultAppends != nullptr) {
      KOLVEX_DEBUG_CHECK(index < FResultAppends->FIndexes.size());
      TResultAppendScope::TIndexAppends& appends = *FResultAppends->FIndexes[index];
      appends.Tree.AppendKey(key.data(), recordNum, appends.Path);
    } else {
      TIndexTree(Table(), description, this).InsertKey(key.data(), recordNum);
    }
    ProbeRecordChange("index key");
  }
  KeepChangedRecord(*slot, true);
  slot.Release();
  if (FResultAppends != nullptr)
    FResultAppends->FAppended = true;
  else
    FlushBuffers(false, false, true, true, false);

  StandOnChangedRecord();
  FPosition.FCurRecordNumber = recordNum;
  FPosition.FBOF = false;
  FPosition.FEOF = false;
  FPosition.FRepositionPending = true;
  PutRecordNo(RecordBuffer, recordNum);
  RefreshRangeAndFilterUpdate(recordNum, FCurrentRecord->Buffer(), FCurrentRecord->Buffer());
}

}  // namespace kolvex
