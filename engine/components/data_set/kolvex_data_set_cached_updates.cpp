// TKolvexDataSet: cached updates on a private copy of the cursor's records,
// and the errors of their apply.
#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/components/data_set/kolvex_record.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {
// The cache-error answer that passes the record over.
constexpr uint8_t kCacheResponseSkip = 3;
}  // namespace

void TKolvexDataSet::BeginCachedUpdates() {
  CheckActive();
  if (FCachingUpdates) return;
  FCachedHandle = FHandle;
  bool filtersSaved = false;
  try {
    FHandle = &FCachedHandle->GetCachedUpdatesCursor();
    FCachingUpdates = true;
    SaveFilterState();
    filtersSaved = true;
    LayOutBuffersForCursor();
    CursorPosChanged();
    UpdateCursorPos();
    Resync(0);
  } catch (...) {
    if (FCachingUpdates) {
      EndCachedUpdates();
      if (Active()) LayOutBuffersForCursor();
    }
    FCachedHandle = nullptr;
    if (filtersSaved) RestoreFilterState();
    throw;
  }
}

void TKolvexDataSet::EndCachedUpdates() {
  if (!FCachingUpdates) return;
  // The apply's buffers are gone: an edit a retry left open must not reach
  // them.
  if (FCachedUpdateErrorRecord) FCachedUpdateErrorRecord->UnbindRecord();
  FCachedUpdateErrorRecord.reset();
  FHandle = FCachedHandle;
  FCachedHandle = nullptr;
  FCachingUpdates = false;
  FHandle->CloseCacheCursor();
}

void TKolvexDataSet::ApplyCachedUpdates() {
  if (!FCachingUpdates) return;
  const bool reportErrors = static_cast<bool>(OnCachedUpdateError);
  try {
    CheckBrowseMode();
    if (reportErrors) FCachedHandle->SetCacheErrorCallback(this, &CachedUpdateErrorCallback);
    FHandle->ApplyCachedUpdatesToCursor(*FCachedHandle, /*SendErrors=*/false);
  } catch (...) {
    if (reportErrors) FCachedHandle->SetCacheErrorCallback(nullptr, nullptr);
    CancelCachedUpdates();
    throw;
  }
  if (reportErrors) FCachedHandle->SetCacheErrorCallback(nullptr, nullptr);
  CancelCachedUpdates();
}

bool TKolvexDataSet::CachedUpdateErrorCallback(void* ClientData, int32_t RecordNumber,
                                               uint16_t /*RecordSize*/, uint8_t* RecordBuffer,
                                               uint8_t* OldRecordBuffer, const std::exception& E,
                                               uint8_t OperationType, bool Retrying,
                                               uint8_t& Response) {
  auto& dataSet = *static_cast<TKolvexDataSet*>(ClientData);
  Response = TDataCursor::kCacheResponseFail;
  if (!dataSet.OnCachedUpdateError) return true;
  if (!dataSet.FCachedUpdateErrorRecord)
    dataSet.FCachedUpdateErrorRecord = std::make_unique<TKolvexRecord>();
  TKolvexRecord& record = *dataSet.FCachedUpdateErrorRecord;
  // The table's cursor reports the failure; the buffers are its records.
  TDataCursor& cursor = *dataSet.FCachedHandle;
  if (!Retrying) {
    // The handler reads the table's current record's BLOBs from copies; the
    // cursor gives them back after the callback.
    if (cursor.BlobFieldCount() > 0)
      cursor.CreateBlobCopies(OldRecordBuffer, /*UsePhysicalFields=*/false);
    // An edit a retry left open ends before the next record.
    record.FinishRecordEdit();
    record.BindRecord(&cursor, RecordNumber, RecordBuffer, OldRecordBuffer,
                      /*PhysicalFields=*/false);
    record.EditRecord();
  }
  TUpdateAction action = uaFail;
  dataSet.OnCachedUpdateError(&dataSet, &record, E, static_cast<TUpdateType>(OperationType),
                              action);
  switch (action) {
    case uaFail:
      Response = TDataCursor::kCacheResponseFail;
      break;
    case uaAbort:
      Response = TDataCursor::kCacheResponseAbort;
      break;
    case uaRetry:
      Response = TDataCursor::kCacheResponseRetry;
      break;
    case uaSkip:
    case uaApplied:
      Response = kCacheResponseSkip;
      break;
  }
  // A retry goes on with the record as the handler left it, still in edit.
  if (action != uaRetry) record.FinishRecordEdit();
  return true;
}

void TKolvexDataSet::CancelCachedUpdates() {
  if (!FCachingUpdates) return;
  if (State() == dsEdit || State() == dsInsert) Cancel();
  ClearFilters();
  EndCachedUpdates();
  LayOutBuffersForCursor();
  RestoreFilterState();
  FHandle->Refresh();
  CursorPosChanged();
  UpdateCursorPos();
  Resync(0);
}

}  // namespace kolvex
