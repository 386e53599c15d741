// Setting and removing a range on the current index. The range's keys are
// kept whole (FKeySize bytes) and compared over the key fields, so that a
// non-unique index's range takes every duplicate of its end values.
#include <array>
#include <cstring>

#include "engine/core/database/data_table.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {
namespace {

// KeySize bytes of Key (none: KeySize 0) into Buffer, zeroed past them,
// whose first Bytes bytes alone may have been other than zero; Bytes
// becomes KeySize. A range set again on the same index clears nothing.
void StoreRangeKey(std::array<uint8_t, kKeyBufferSize>& Buffer, int32_t& Bytes,
                   const uint8_t* Key, int32_t KeySize) {
  if (Bytes > KeySize) std::memset(Buffer.data() + KeySize, 0, Bytes - KeySize);
  if (KeySize > 0) std::memcpy(Buffer.data(), Key, KeySize);
  Bytes = KeySize;
}

}  // namespace

void TRangeFindCursor::SetBeginKey(const uint8_t* Key) {
  FPosition.FCurrentEntryInRange = false;
  FRange.FLeafSides = {};
  FRange.FEndEntries = {};
  StoreRangeKey(FRange.FBeginBuffer, FRange.FBeginBytes, Key, FIndex.FKeySize);
}

void TRangeFindCursor::SetEndKey(const uint8_t* Key) {
  FPosition.FCurrentEntryInRange = false;
  FRange.FLeafSides = {};
  FRange.FEndEntries = {};
  StoreRangeKey(FRange.FEndBuffer, FRange.FEndBytes, Key, FIndex.FKeySize);
}

void TRangeFindCursor::ClearRange() {
  FPosition.FCurrentEntryInRange = false;
  FRange.FLeafSides = {};
  FRange.FEndEntries = {};
  StoreRangeKey(FRange.FBeginBuffer, FRange.FBeginBytes, nullptr, 0);
  StoreRangeKey(FRange.FEndBuffer, FRange.FEndBytes, nullptr, 0);
  FRange.FBeginSequenceNumber = 1;
  FRange.FEndSequenceNumber = Table().RecordCount();
  FRange.FRangeInEffect = false;
}

void TRangeFindCursor::BuildRangeKey(bool KeyProvided, const uint8_t* Buffer, int32_t FieldCount,
                                     bool High, uint8_t* Key) {
  std::memset(Key, 0, FIndex.FKeySize);
  // No buffer: the key of zero bytes, as it stands.
  if (Buffer == nullptr) return;
  if (KeyProvided)
    std::memcpy(Key, Buffer, FIndex.FKeySize);
  else
    FIndex.GetKeyValues(Buffer, Key);
  const int32_t keyFields = FIndex.FKeyFieldCount;
  const bool leadingFields = FieldCount >= 1 && FieldCount < keyFields;
  if (!leadingFields && FIndex.FKeyUnique) return;
  const int32_t length = LeadingKeyFieldsLength(FIndex, leadingFields ? FieldCount : keyFields);
  if (High)
    PadSelectedKeyHigh(Whole(), Key, length);
  else
    PadSelectedKeyLow(Whole(), Key, length);
}

void TRangeFindCursor::SetRange(bool KeysProvided, const uint8_t* BeginBuffer,
                                int32_t BeginFieldCount, const uint8_t* EndBuffer,
                                int32_t EndFieldCount) {
  if (IsRemote())
    return RemoteSetRange(KeysProvided, BeginBuffer, BeginFieldCount, EndBuffer, EndFieldCount);
  UnderReadLock(*this, [&] {
    // The record stood on stays current, or the next one by key inside the
    // range, found when needed: a scan of the range that starts from one
    // of its ends never looks for it.
    const int32_t recordNumber = PhysicalRecordNumber();
    std::array<uint8_t, kKeyBufferSize> key;  // FKeySize bytes used
    BuildRangeKey(KeysProvided, BeginBuffer, BeginFieldCount, false, key.data());
    SetBeginKey(key.data());
    BuildRangeKey(KeysProvided, EndBuffer, EndFieldCount, true, key.data());
    SetEndKey(key.data());
    SetRangeInEffect(true);
    RefreshRangeAndFilters();
    RepositionWhenNeeded(recordNumber);
  });
}

void TRangeFindCursor::ResetRange() {
  if (IsRemote()) return RemoteResetRange();
  UnderReadLock(*this, [this] {
    const int32_t recordNumber = PhysicalRecordNumber();
    ClearRange();
    RefreshRangeAndFilters();
    RepositionWhenNeeded(recordNumber);
  });
}

}  // namespace kolvex
