// A filter of a cursor: a judge of records with a bitmap of the physical
// records that pass it.
//
// A filter is made inactive and lives in its cursor's filter list, under a
// handle of the cursor (1..kMaxFilters); the cursor owns it and frees it when
// it is dropped or the cursor closes. While active, its bitmap takes part in
// the cursor's combined bitmap; the cursor rebuilds the bitmap as a whole
// (Update) and keeps it current record by record (VerifyRecord, UpdateRecord,
// DeleteRecord) as records change.
//
// This class is the callback filter: a routine of the caller judges each
// record buffer. Filters on conditions derive from it and judge by their
// condition, answering their bitmap from the indexes where they can.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/base/data_bitmap.h"
#include "engine/core/base/handle_objects.h"
#include "engine/cursor/read/optimize_level.h"
#include "engine/core/database/table_state.h"

namespace kolvex {

class TReadCursor;

// The judge of a callback filter: true when the record passes. RecordBuffer
// holds RecordSize bytes of record RecordNumber; ClientData is the caller's.
using pFilterFunction = bool(void* ClientData, int32_t RecordSize, const uint8_t* RecordBuffer,
                             int32_t RecordNumber);

// Keys of index slot IndexPos between which (inclusive, compared over the
// index's key fields) lies the key of every record that passes a filter: the
// range of an index scan that the filter's condition requires. Low and High
// are key buffers (kKeyBufferSize bytes).
struct TFilterKeyBound {
  uint8_t IndexPos = 0;
  std::vector<uint8_t> Low;
  std::vector<uint8_t> High;
};

class TFilter : public THandleObject {
 public:
  // An inactive filter of Owner with an empty bitmap; not yet in Owner's
  // list (TReadCursor::InsertFilter puts it there). Callback null: a filter
  // on a condition, which the derived class judges.
  TFilter(TReadCursor& Owner, bool UseExisting, void* ClientData = nullptr,
          pFilterFunction* Callback = nullptr);
  // Gives the handle back to the cursor.
  ~TFilter() override;

  TReadCursor& DataCursor() const { return FDataCursor; }
  bool IsActive() const { return FIsActive; }
  bool IsCallbackFilter() const { return FIsCallbackFilter; }
  TOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
  // Starts from the bitmaps of the active filters before it in the list.
  bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
  bool Rewritten() const { return FRewritten; }
  int32_t RemoteID() const { return FRemoteID; }
  // Bit n set: physical record n passes (as of the last rebuild and the
  // upkeep since).
  const TDataBitmap& FilterBitmap() const { return FFilterBitmap; }
  TDataBitmap& FilterBitmap() { return FFilterBitmap; }
  // The key ranges that hold every passing record, as of the last rebuild;
  // the upkeep keeps them true, since a record passes only with its key
  // inside each. Empty when the condition requires none (a callback filter).
  const std::vector<TFilterKeyBound>& KeyBounds() const { return FKeyBounds; }
  // The last rebuild judged only the records of the cursor's range: the
  // bitmap says nothing of the others, so that a change of range or order
  // needs a rebuild. Without a range the bitmap holds for any order.
  bool BuiltWithinRange() const { return FBuiltWithinRange; }
  void SetBuiltWithinRange(bool Value) { FBuiltWithinRange = Value; }
  // The table's state (table_state.h) taken as the last rebuild began, while
  // the bitmap holds exactly that rebuild's judgements: empty during a
  // rebuild, after one cut short and once the upkeep changed a bit.
  const std::optional<TTableState>& BuiltAt() const { return FBuiltAt; }
  void SetBuiltAt(const std::optional<TTableState>& Value) { FBuiltAt = Value; }

  // A remote cursor's filter as the server made it: its number there and
  // its rating of the condition (a remote filter is not rated here).
  void TakeServerFilter(int32_t RemoteID, TOptimizeLevel Level) {
    FRemoteID = RemoteID;
    FOptimizeLevel = Level;
  }

  void Activate() { FIsActive = true; }
  void Deactivate() { FIsActive = false; }

  // Whether the record in RecordBuffer, number RecordNumber, passes. A
  // callback filter asks its callback.
  virtual bool JudgeRecord(const uint8_t* RecordBuffer, int32_t RecordNumber);
  // Recomputes the bitmap from the candidates the cursor has put in it.
  // UnderAnd: an AND is above, so only the set bits are candidates; else
  // every record is. A callback filter judges record by record.
  virtual void Update(bool UnderAnd);

  // Re-judges one record: the bitmap sized to the table's record slots, the
  // record's bit set and cleared again when it fails. VerifyRecord answers
  // whether it passed.
  bool VerifyRecord(int32_t RecordToVerify, const uint8_t* RecordBuffer);
  void UpdateRecord(int32_t RecordToUpdate, const uint8_t* RecordBuffer);
  // The record is gone: its bit is cleared.
  void DeleteRecord(int32_t RecordDeleted);

 protected:
  TReadCursor& FDataCursor;
  void* FClientData = nullptr;
  pFilterFunction* FCallbackFunction = nullptr;
  TDataBitmap FFilterBitmap;
  std::vector<TFilterKeyBound> FKeyBounds;
  bool FIsActive = false;
  bool FBuiltWithinRange = false;
  std::optional<TTableState> FBuiltAt;
  bool FIsCallbackFilter = false;
  TOptimizeLevel FOptimizeLevel = olNone;
  bool FUseExistingBitmaps = false;
  // The server's number of the filter of a remote cursor; 0 for a local one.
  int32_t FRemoteID = 0;
  // The optimiser reordered the condition.
  bool FRewritten = false;
};

}  // namespace kolvex
