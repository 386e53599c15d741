/*
 * Turns stream calls into cursor calls on one BLOB value, addressed by field number and record
 * buffer. The constructor settles once whether the stream is open, writable or dropping writes,
 * and the other methods follow those flags. Changes set FModified, which Finish, run by the
 * destructor, uses to mark the field and notify the dataset. Positions are kept in 64 bits and
 * narrowed to the cursor's 32 bits just before use.
 */
#include "engine/components/data_set/kolvex_blob_stream.h"

#include <algorithm>
#include <limits>

#include "engine/components/data_set/kolvex_data_set.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// The cursor takes offsets and counts as int32_t, so this is 2,147,483,647. It is held as int64_t
// to compare with stream positions without narrowing them.
constexpr int64_t kLargestBlobOffset = std::numeric_limits<int32_t>::max();

TKolvexBaseDataSet& BlobStreamDataSetOf(const TBlobField& Field) {
  if (Field.DataSet() == nullptr)
    DatabaseErrorFmt("Field '%s' has no dataset", Field.DisplayName());
  // Any other dataset is the caller's mistake: std::bad_cast.
  return dynamic_cast<TKolvexBaseDataSet&>(*Field.DataSet());
}

bool IsBlobStreamEditState(TDataSetState State) {
  return State == dsEdit || State == dsInsert || State == dsSetKey;
}

// States whose buffer is not the edited record's: a stream there never
// shares the edit's open value.
bool IsBlobStreamTemporaryState(TDataSetState State) {
  return State == dsFilter || State == dsOldValue;
}

}  // namespace

TKolvexBlobStream::TKolvexBlobStream(TBlobField& Field, TBlobStreamMode Mode)
    : FField(Field),
      FDataSet(BlobStreamDataSetOf(Field)),
      FFieldNo(static_cast<uint16_t>(Field.FieldNo())),
      FUsePhysicalFields(FDataSet.UsesPhysicalFields()) {
  // Without a cursor or record buffer the stream stays unopened, and the mode checks below are
  // skipped too: even a write stream on a read-only field is then created without an error.
  if (FDataSet.FHandle == nullptr || !FDataSet.GetActiveRecBuf(FBuffer)) return;
  const TDataSetState state = FDataSet.State();
  if (Mode != bmRead) {
    if (Field.ReadOnly())
      DatabaseErrorFmt("Field '%s' cannot be modified", Field.DisplayName(), &FDataSet);
    if (!IsBlobStreamEditState(state)) {
      // The cast serves as a type test: tables and queries raise, while other datasets fall
      // through to reading.
      if (dynamic_cast<TKolvexDataSet*>(&FDataSet) != nullptr)
        DatabaseError("Table is not in edit or insert mode", &FDataSet);
      // A trigger's record outside an edit ignores writes, of a BLOB as of
      // any other field.
      Mode = bmRead;
      FDropsWrites = true;
    }
  }
  FWritable = Mode != bmRead;
  if (IsBlobStreamTemporaryState(state) || !Field.Modified()) {
    int32_t size = 0;
    FDataSet.FHandle->OpenBlob(FFieldNo, FBuffer,
                               FWritable ? TDataCursor::kBlobOpenWrite : TDataCursor::kBlobOpenRead,
                               FUsePhysicalFields, /*SystemBlob=*/false, size);
  }
  FOpened = true;
  // The position is still 0, so this cuts the whole value. It has to follow FOpened and FWritable,
  // without which Truncate returns at once.
  if (Mode == bmWrite) Truncate();
}

TKolvexBlobStream::~TKolvexBlobStream() {
  if (!FOpened) return;
  try {
    Finish();
  } catch (...) {
    // Runs inside the handler so the current exception is still at hand. The inner catch is needed
    // because an exception leaving a destructor ends the program.
    try {
      FDataSet.InternalHandleException();
    } catch (...) {
    }
  }
}

void TKolvexBlobStream::Finish() {
  // Sets the mark but does not clear it, so a stream that merely read leaves an earlier stream's
  // mark alone.
  if (FModified) FField.SetModified(true);
  // A changed value stays open for the rest of the edit (see the file
  // comment); the field is marked before the handle is given back, so a
  // failing free leaves the dataset to close it when the edit ends.
  if (IsBlobStreamTemporaryState(FDataSet.State()) || !FField.Modified())
    FDataSet.FHandle->FreeBlob(FFieldNo, FBuffer, FUsePhysicalFields);
  if (FModified) FDataSet.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&FField));
}

int32_t TKolvexBlobStream::CheckedOffset(int64_t Offset) {
  if (Offset < 0 || Offset > kLargestBlobOffset)
    throw EStreamError("BLOB stream position out of range");
  return static_cast<int32_t>(Offset);
}

int64_t TKolvexBlobStream::Read(void* Buffer, int64_t Count) {
  // A position at or past the limit reads nothing, which also keeps the narrowing cast below in
  // range.
  if (!FOpened || Count <= 0 || FPosition >= kLargestBlobOffset) return 0;
  int32_t actual = 0;
  FDataSet.FHandle->GetBlob(FFieldNo, FBuffer, static_cast<int32_t>(FPosition), Buffer,
                            static_cast<int32_t>(std::min(Count, kLargestBlobOffset)), actual,
                            FUsePhysicalFields);
  FPosition += actual;
  return actual;
}

int64_t TKolvexBlobStream::Write(const void* Buffer, int64_t Count) {
  // Has to precede the next test, which would return 0 because FWritable is false here. The
  // position does not move.
  if (FDropsWrites) return std::max<int64_t>(Count, 0);
  if (!FOpened || !FWritable || Count <= 0) return 0;
  const int32_t offset = CheckedOffset(FPosition);
  const int32_t count = CheckedOffset(Count);
  // Offset and count each fit 32 bits by now, so the sum cannot overflow 64. Writing 10 bytes at
  // 2,147,483,640 would end at 2,147,483,650 and raises before the cursor is called.
  CheckedOffset(FPosition + Count);
  FDataSet.FHandle->PutBlob(FFieldNo, FBuffer, offset, Buffer, count, FUsePhysicalFields);
  FPosition += Count;
  FModified = true;
  return Count;
}

int64_t TKolvexBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t base = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning:
      break;
    case TSeekOrigin::soCurrent:
      base = FPosition;
      break;
    case TSeekOrigin::soEnd:
      base = GetBlobSize();
      break;
  }
  int64_t position = 0;
  // From position 10, an offset of -11 raises and the position stays 10. There is no upper limit
  // here: 3,000,000,000 is accepted, and Read then returns 0.
  if (__builtin_add_overflow(base, Offset, &position) || position < 0)
    throw EStreamError("BLOB stream position out of range");
  FPosition = position;
  return FPosition;
}

void TKolvexBlobStream::SetSize(int64_t NewSize) {
  if (!FOpened || !FWritable) return;
  const int32_t newSize = CheckedOffset(NewSize);
  const int32_t size = GetBlobSize();
  if (newSize == size) return;
  // Growing from 10 to 25 puts zero bytes at offset 25; shrinking from 25 to 10 truncates at 10.
  if (size < newSize)
    FDataSet.FHandle->PutBlob(FFieldNo, FBuffer, newSize, nullptr, 0, FUsePhysicalFields);
  else
    FDataSet.FHandle->TruncateBlob(FFieldNo, FBuffer, newSize, FUsePhysicalFields);
  FModified = true;
}

void TKolvexBlobStream::Truncate() {
  if (!FOpened || !FWritable) return;
  FDataSet.FHandle->TruncateBlob(FFieldNo, FBuffer, CheckedOffset(FPosition), FUsePhysicalFields);
  FModified = true;
}

int32_t TKolvexBlobStream::GetBlobSize() {
  if (!FOpened) return 0;
  int32_t size = 0;
  FDataSet.FHandle->GetBlobSize(FFieldNo, FBuffer, size, FUsePhysicalFields);
  return size;
}

}  // namespace kolvex
