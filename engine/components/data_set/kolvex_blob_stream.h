// TKolvexBlobStream: a stream over one BLOB field of the record in a
// dataset's buffer for its current state.
//
// The stream keeps no bytes of its own: every read, write and size change
// goes to the cursor's open value of that field and buffer. Positions are
// byte offsets from 0 and may lie past the end; a write there leaves the gap
// to the cursor, which fills it with zeros.
//
// The handle of an edited value: the first stream that changes a value
// marks the field Modified when it is destroyed and leaves the value open,
// so that later streams of the same edit (which find the field Modified)
// reuse it and see the change. The dataset closes it when the edit ends
// (TBlobField::FreeBuffers after the post stored it or the cancel dropped
// it). In the temporary states dsFilter and dsOldValue a stream always opens
// and frees a value of its own.
//
// Modes: bmRead opens for reading; bmWrite and bmReadWrite open for writing
// (bmWrite empties the value at once). A writing stream on a field marked
// ReadOnly raises "Field '%s' cannot be modified"; on a table or query
// outside dsEdit, dsInsert and dsSetKey it raises "Table is not in edit or
// insert mode", while on a trigger's record it reads only, and its writes
// are taken (their count returned, so a field's write succeeds) and dropped.
//
// Errors: the two above at creation; a position before 0 or past what a
// BLOB can hold raises EStreamError; cursor failures arrive as
// EKolvexEngineError. The destructor raises nothing: a failure of the field
// change notice goes to the dataset's InternalHandleException, and one that
// an override of it passes on is dropped.
//
// Lifetime: the field, its dataset and the buffer must outlive the stream.
#pragma once

#include <cstdint>

#include "platform/dataset/fields_by_type.h"
#include "platform/dataset/streams.h"

namespace kolvex {

class TKolvexBaseDataSet;

class TKolvexBlobStream : public TStream {
 public:
  TKolvexBlobStream(TBlobField& Field, TBlobStreamMode Mode);
  ~TKolvexBlobStream() override;
  TKolvexBlobStream(const TKolvexBlobStream&) = delete;
  TKolvexBlobStream& operator=(const TKolvexBlobStream&) = delete;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Grows the value with zeros or cuts it; the position stays.
  void SetSize(int64_t NewSize) override;
  // Cuts the value at the current position.
  void Truncate();
  // The value's size in bytes; 0 while not opened.
  int32_t GetBlobSize();

 private:
  // Raises EStreamError unless Offset is a byte offset a BLOB can have.
  static int32_t CheckedOffset(int64_t Offset);
  // The change notice of a stream that changed the value, and the handle
  // given back unless the edit keeps it.
  void Finish();

  TBlobField& FField;
  TKolvexBaseDataSet& FDataSet;
  uint8_t* FBuffer = nullptr;
  uint16_t FFieldNo = 0;
  bool FUsePhysicalFields = false;
  // A buffer and a cursor were found; every call does nothing otherwise.
  bool FOpened = false;
  // The value is open for writing (else writes change nothing).
  bool FWritable = false;
  // A write stream fell back to reading: writes are taken and dropped.
  bool FDropsWrites = false;
  // The stream wrote, cut or resized the value.
  bool FModified = false;
  int64_t FPosition = 0;
};

}  // namespace kolvex
