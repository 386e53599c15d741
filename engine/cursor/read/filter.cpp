// The callback filter: its judge and the upkeep of its bitmap. The passes
// over many records and the combination with the cursor's other bitmaps are
// the cursor's.
#include "engine/cursor/read/filter.h"

#include "engine/core/base/error_codes.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

TFilter::TFilter(TReadCursor& Owner, bool UseExisting, void* ClientData, pFilterFunction* Callback)
    : FDataCursor(Owner),
      FClientData(ClientData),
      FCallbackFunction(Callback),
      FIsCallbackFilter(Callback != nullptr),
      FUseExistingBitmaps(UseExisting) {}

TFilter::~TFilter() {
  FDataCursor.FFilterState.FFilterHandles.RemoveObject(*this, false);
}

bool TFilter::JudgeRecord(const uint8_t* RecordBuffer, int32_t RecordNumber) {
  // A filter without a callback judges by what a derived filter knows.
  if (FCallbackFunction == nullptr)
    FDataCursor.CheckError(KOLVEX_INVALIDFILTER, "invalid filter specified");
  return FCallbackFunction(FClientData, FDataCursor.RecordSize(), RecordBuffer, RecordNumber);
}

void TFilter::Update(bool UnderAnd) {
  FOptimizeLevel = olNone;
  FDataCursor.EvaluateFilterRecords(FFilterBitmap, *this, UnderAnd);
}

bool TFilter::VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer) {
  FFilterBitmap.SetBitCount(FDataCursor.PhysicalRecordsUsed());
  FFilterBitmap.SetBit(RecordToVerify);
  return FDataCursor.EvaluateFilterRecord(RecordBuffer, RecordToVerify, *this, FFilterBitmap);
}

void TFilter::UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer) {
  VerifyRecord(RecordToUpdate, RecordBuffer);
}

void TFilter::DeleteRecord(int32_t RecordDeleted) {
  FFilterBitmap.ClearBit(RecordDeleted);
}

}  // namespace kolvex
