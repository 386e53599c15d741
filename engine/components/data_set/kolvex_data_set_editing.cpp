// TKolvexDataSet: new records, edits, posts, cancels and deletes through the
// cursor, and the provider hooks.
#include <cstring>

#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

// Moves record buffers between the base dataset and the cursor in FHandle as records are created,
// edited, posted, cancelled and deleted. FOldRecordBuffer keeps the image from before a change:
// DoOnNewRecord, InternalEdit and DoBeforeDelete each fill it. InternalEdit reads the record with
// a lock, which InternalPost gives up through UnlockIt. The provider hooks at the end let
// OnUpdateRecord take over an update and turn engine errors into EUpdateError.
void TKolvexDataSet::InitRecord(TRecordBuffer buffer) {
  TKolvexBaseDataSet::InitRecord(buffer);
  SetBookmarkFlag(buffer, bfInserted);
  SetRecordNumber(buffer, 0);
}

void TKolvexDataSet::InternalInitRecord(TRecordBuffer buffer) {
  FHandle->InitRecord(buffer);
}

void TKolvexDataSet::DoOnNewRecord() {
  TRecordBuffer recBuf = nullptr;
  if (CopyOnAppend && GetActiveRecBuf(recBuf)) {
    // CloneCurrentRecord works from the cursor's current record, so the cursor must first be
    // brought to the dataset's own position.
    UpdateCursorPos();
    FHandle->CheckError(FHandle->CloneCurrentRecord(recBuf), {});
    std::memcpy(FOldRecordBuffer.data(), recBuf, static_cast<size_t>(FRecordSize));
  } else {
    FHandle->ClearRecord(FOldRecordBuffer.data());
  }
  TKolvexBaseDataSet::DoOnNewRecord();
}

void TKolvexDataSet::InternalEdit() {
  TRecordBuffer buffer = ActiveBuffer();
  const uint16_t code = FHandle->GetCurrentRecord(buffer, /*LockIt=*/true);
  std::memcpy(FOldRecordBuffer.data(), buffer, static_cast<size_t>(FRecordSize));
  // The code is checked only after the copy, so the old image matches the active buffer even when
  // the read or lock failed.
  FHandle->CheckError(code, {});
}

void TKolvexDataSet::InternalPost() {
  TKolvexBaseDataSet::InternalPost();
  if (State() == dsEdit)
    FHandle->ModifyRecord(ActiveBuffer(), /*UnlockIt=*/true, /*RefreshFilter=*/true,
                          /*SkipKeyChecks=*/false);
  else if (State() == dsInsert)
    InternalAddRecord(ActiveBuffer(), /*append=*/true);
}

void TKolvexDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  FHandle->AppendRecord(buffer, /*RefreshFilter=*/true, /*SetRecordHash=*/true,
                        /*SkipKeyChecks=*/false, /*SkipAutoInc=*/false, /*CopyRecordNo=*/false);
}

void TKolvexDataSet::InternalCancel() {
  // Only an edit went through the locking read in InternalEdit, so an insert has no CancelRecord
  // to make. The BLOBs are cancelled in either state, and InternalDelete relies on that too.
  if (State() == dsEdit) FHandle->CancelRecord();
  FHandle->CancelAllBlobs(ActiveBuffer());
}

void TKolvexDataSet::DoBeforeDelete() {
  std::memcpy(FOldRecordBuffer.data(), ActiveBuffer(), static_cast<size_t>(FRecordSize));
  TKolvexBaseDataSet::DoBeforeDelete();
}

void TKolvexDataSet::InternalDelete() {
  InternalCancel();
  FreeFieldBuffers();
  FHandle->DeleteRecord(ActiveBuffer(), /*RefreshFilter=*/true);
}

void TKolvexDataSet::InternalRefresh() {
  if (!FCachingUpdates) return FHandle->Refresh();
  // While updates are cached FHandle is the private copy, so the table's cursor is refreshed first
  // and the copy is then populated again from it.
  FCachedHandle->Refresh();
  FCachedHandle->PopulateCachedUpdates();
  CursorPosChanged();
  UpdateCursorPos();
}

// ---- Provider hooks --------------------------------------------------------------

void TKolvexDataSet::PSReset() {
  TKolvexBaseDataSet::PSReset();
  FHandle->Refresh();
}

bool TKolvexDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta) {
  if (!OnUpdateRecord) return false;
  // A handler that leaves the action alone counts as uaFail, and anything but uaApplied returns
  // false, the same answer as having no handler.
  TUpdateAction updateAction = uaFail;
  OnUpdateRecord(delta, updateKind, updateAction);
  return updateAction == uaApplied;
}

std::exception_ptr TKolvexDataSet::PSGetUpdateException(std::exception_ptr e,
                                                        const EUpdateError* prev) {
  try {
    // Rethrowing is the way to learn the type behind an exception_ptr. Other types fall through to
    // the base class.
    std::rethrow_exception(e);
  } catch (const EKolvexEngineError& engineError) {
    return std::make_exception_ptr(EUpdateError(engineError.what(), {}, engineError.ErrorCode,
                                                prev != nullptr ? prev->ErrorCode() : 0, e));
  } catch (...) {
  }
  return TKolvexBaseDataSet::PSGetUpdateException(e, prev);
}

}  // namespace kolvex
