// The table's key buffers: editing them in dsSetKey, searches by key and
// key ranges.
#include <array>

#include "engine/components/table/kolvex_table.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/key/index_key_description.h"
#include "engine/cursor/read/key_range.h"
#include "engine/cursor/read/key_range_index.h"
#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/errors.h"

namespace kolvex {

namespace {

// A key built from a key buffer's record image: the current index's key
// fields, each its flag byte and image.
using TTableKey = std::array<uint8_t, kKeyBufferSize>;

// The key of one end of a range: the buffer's key fields, or for a buffer
// never modified (an open end) the index's lowest or highest key. The
// cursor takes a missing key as a key of zeros, which as an end would hold
// only NULL keys: an open end would make the range empty.
void BuildRangeKey(TDataCursor& cursor, const TKeyBuffer& buffer, bool high, TTableKey& key) {
  if (buffer.Modified)
    cursor.IndexDescription().GetKeyValues(buffer.Data.data(), key.data());
  else if (high)
    SetHighestKey(TKeyRangeIndex::SelectedIndexOf(cursor), key.data());
  else
    SetLowestKey(TKeyRangeIndex::SelectedIndexOf(cursor), key.data());
}

bool SameKeyBuffer(const TKeyBuffer& a, const TKeyBuffer& b) {
  return a.Modified == b.Modified && a.FieldCount == b.FieldCount && a.Data == b.Data;
}

}  // namespace

// ---- Editing a key buffer -----------------------------------------------------

void TKolvexTable::SetKeyBuffer(TKeyIndex KeyIndex, bool Clear) {
  CheckBrowseMode();
  FKeyBuffer = &FKeyBuffers[KeyIndex];
  FKeyBuffers[kiSave] = *FKeyBuffer;
  if (Clear) InitKeyBuffer(*FKeyBuffer);
  SetState(dsSetKey);
  SetModified(FKeyBuffer->Modified);
  DataEvent(deDataSetChange, 0);
}

void TKolvexTable::PostKeyBuffer(bool Commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (Commit)
    FKeyBuffer->Modified = Modified();
  else
    *FKeyBuffer = FKeyBuffers[kiSave];
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TKolvexTable::SetKey() { SetKeyBuffer(kiLookup, /*Clear=*/true); }
void TKolvexTable::EditKey() { SetKeyBuffer(kiLookup, /*Clear=*/false); }
void TKolvexTable::SetRangeStart() { SetKeyBuffer(kiRangeStart, /*Clear=*/true); }
void TKolvexTable::SetRangeEnd() { SetKeyBuffer(kiRangeEnd, /*Clear=*/true); }
void TKolvexTable::EditRangeStart() { SetKeyBuffer(kiRangeStart, /*Clear=*/false); }
void TKolvexTable::EditRangeEnd() { SetKeyBuffer(kiRangeEnd, /*Clear=*/false); }

void TKolvexTable::Post() {
  if (State() == dsSetKey) return PostKeyBuffer(/*Commit=*/true);
  TKolvexDBDataSet::Post();
}

void TKolvexTable::Cancel() {
  if (State() == dsSetKey) return PostKeyBuffer(/*Commit=*/false);
  TKolvexDBDataSet::Cancel();
}

TKeyBuffer& TKolvexTable::EditedKeyBuffer() {
  if (State() != dsSetKey || FKeyBuffer == nullptr)
    DatabaseError("Table is not in edit or insert mode", this);
  return *FKeyBuffer;
}

int TKolvexTable::KeyFieldCount() { return EditedKeyBuffer().FieldCount; }
void TKolvexTable::SetKeyFieldCount(int Value) { EditedKeyBuffer().FieldCount = Value; }

void TKolvexTable::FillKeyBuffer(TKeyIndex KeyIndex, int Count,
                                 const std::function<Variant(int)>& ValueOf) {
  if (FIndexFieldCount == 0) DatabaseError("No fields defined for the current index", this);
  TKeyBuffer& buffer = FKeyBuffers[KeyIndex];
  TKeyBuffer* const edited = FKeyBuffer;
  const TDataSetState state = SetTempState(dsSetKey);
  FKeyBuffer = &buffer;
  try {
    InitKeyBuffer(buffer);
    for (int i = 0; i < Count; ++i) GetIndexField(i)->SetAsVariant(ValueOf(i));
  } catch (...) {
    FKeyBuffer = edited;
    RestoreState(state);
    throw;
  }
  FKeyBuffer = edited;
  RestoreState(state);
  buffer.FieldCount = Count;
  // Whether values were written, not the dataset's Modified: a flag left
  // over from an earlier edit would turn an empty range end into a key of
  // NULLs instead of an open end.
  buffer.Modified = Count > 0;
}

void TKolvexTable::SetKeyFields(TKeyIndex KeyIndex, const std::vector<Variant>& Values) {
  FillKeyBuffer(KeyIndex, static_cast<int>(Values.size()),
                [&Values](int i) { return Values[static_cast<size_t>(i)]; });
}

// ---- Searches -----------------------------------------------------------------

bool TKolvexTable::FindLookupKey(bool IsSoftSeek) {
  const TKeyBuffer& lookup = FKeyBuffers[kiLookup];
  TTableKey key{};
  FHandle->IndexDescription().GetKeyValues(lookup.Data.data(), key.data());
  return FHandle->Find(/*KeyProvided=*/true, key.data(), lookup.FieldCount, IsSoftSeek,
                       /*PartialLength=*/0, /*NewRecordBuffer=*/nullptr);
}

bool TKolvexTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (!FindLookupKey(/*IsSoftSeek=*/false)) return false;
  try {
    Resync(rmExact | rmCenter);
  } catch (const EKolvexEngineError& e) {
    if (e.ErrorCode == KOLVEX_NOCURRREC) return false;
    throw;
  }
  DoAfterScroll();
  return true;
}

void TKolvexTable::GotoNearest() {
  CheckBrowseMode();
  CursorPosChanged();
  FindLookupKey(/*IsSoftSeek=*/true);
  Resync(rmCenter);
  DoAfterScroll();
}

bool TKolvexTable::FindKey(const std::vector<Variant>& Values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, Values);
  return GotoKey();
}

void TKolvexTable::FindNearest(const std::vector<Variant>& Values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, Values);
  GotoNearest();
}

// ---- Ranges -------------------------------------------------------------------

bool TKolvexTable::SetCursorRange() {
  if (FHandle == nullptr) return false;
  const TKeyBuffer& start = FKeyBuffers[kiRangeStart];
  const TKeyBuffer& end = FKeyBuffers[kiRangeEnd];
  if (SameKeyBuffer(start, FKeyBuffers[kiCurRangeStart]) &&
      SameKeyBuffer(end, FKeyBuffers[kiCurRangeEnd]))
    return false;
  TTableKey beginKey{};
  TTableKey endKey{};
  BuildRangeKey(*FHandle, start, /*high=*/false, beginKey);
  BuildRangeKey(*FHandle, end, /*high=*/true, endKey);
  FHandle->SetRange(/*KeysProvided=*/true, beginKey.data(), start.FieldCount, endKey.data(),
                    end.FieldCount);
  FKeyBuffers[kiCurRangeStart] = start;
  FKeyBuffers[kiCurRangeEnd] = end;
  return true;
}

void TKolvexTable::InitRangeBuffers() {
  for (TKeyIndex keyIndex : {kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd})
    InitKeyBuffer(FKeyBuffers[keyIndex]);
}

void TKolvexTable::ResetCursorRange() {
  if (!FHandle->RangeInEffect()) return;
  FHandle->ResetRange();
  InitRangeBuffers();
}

void TKolvexTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TKolvexTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  ResetCursorRange();
  Resync(0);
}

void TKolvexTable::SetRange(const std::vector<Variant>& StartValues,
                            const std::vector<Variant>& EndValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, StartValues);
  SetKeyFields(kiRangeEnd, EndValues);
  ApplyRange();
}

}  // namespace kolvex
