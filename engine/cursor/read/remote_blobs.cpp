// The remote branch of BLOB values: the server opens and frees a value and
// keeps its own handle for it; the client holds the bytes, which reading,
// writing and resizing change in memory, and sends the changed ones with
// the record that is appended or modified.
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/base/data_types.h"

#include "engine/core/base/engine_error.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/blob_buffer.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

// Has the server open the value, then fills Value with its bytes and the server's handle. The
// reply is unpacked into local buffers, and RecordBuffer is overwritten only at the end, so a
// failed exchange or a malformed reply leaves the caller's record as it was.
void TBlobValueCursor::RemoteReadBlobValue(uint16_t FieldNum, bool UsePhysicalFields,
                                           TBlobBuffer& Value, uint8_t* RecordBuffer) {
  const TFieldDefinition& field = *Value.FFieldDefinition;
  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> bytes;
  RemoteExchange(
      REQUEST_OPENBLOB,
      [&](TRemotePacker& Request) {
        Request.PackWord(FieldNum);
        // The server does not know the client's handles, so the record goes out with the server's
        // handles in their place.
        const std::vector<uint8_t> sent = ServerRecordImage(RecordBuffer);
        Request.Pack(sent.data(), FRecordSize);
        Request.PackByte(Value.FOpenMode);
        Request.PackBoolean(UsePhysicalFields);
        Request.PackBoolean(Value.FEngineAllocated);
      },
      [&](TRemoteUnpacker& Reply) {
        Reply.UnpackImage(record, "record of the wrong size");
        bytes = UnpackRemoteBlobBytes(Reply, field);
      });
  // Taken from the record in the reply, where the server has put the handle of the value it just
  // opened.
  Value.FRemoteID = ServerBlobHandle(field, record.data());
  Value.ChangeSize(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(Value.Buffer(), bytes.data(), bytes.size());
  // Loading the bytes is no change by the caller; a value left marked would be sent back by
  // PackChangedBlobValues.
  Value.FIsDirty = false;
  // The server's record, whose image the open then gives the client's
  // handle.
  std::memcpy(RecordBuffer, record.data(), record.size());
}

// An open value's handle stands negated in the record image: -7 means handle 7. Zero and positive
// numbers are no handles, and the smallest int32_t is refused because its negation does not fit
// the type.
int32_t TBlobValueCursor::ServerBlobHandle(const TFieldDefinition& Field,
                                           const uint8_t* RecordBuffer) const {
  const int32_t image = BlobImageNumber(Field, RecordBuffer);
  if (image >= 0 || image == std::numeric_limits<int32_t>::min())
    RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = ProperDataDirectoryName(),
                                         .TableName = ProperTableName(),
                                         .FieldName = Field.FieldName,
                                         .Message = "BLOB value without the server's handle"});
  return -image;
}

// The size comes first, then a block that must have exactly that length. Both are checked before
// the allocation, where a negative size would turn into a huge one.
std::vector<uint8_t> TBlobValueCursor::UnpackRemoteBlobBytes(TRemoteUnpacker& Reply,
                                                             const TFieldDefinition& Field) const {
  const int32_t size = Reply.UnpackInteger();
  if (size < 0 || Reply.NextBlockLength() != size)
    RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = ProperDataDirectoryName(),
                                         .TableName = ProperTableName(),
                                         .FieldName = Field.FieldName,
                                         .Message = "BLOB value of another size"});
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  Reply.Unpack(bytes);
  return bytes;
}

// Reads the values that follow a cloned record in a reply. Only fields whose leading byte is 1
// have one, and the values come in the order of BlobFields, so skipping or reordering a field
// would misread the rest. OpenClonedBlobValues takes the result.
std::vector<TRemoteBlobValue> TBlobValueCursor::UnpackClonedBlobValues(
    TRemoteUnpacker& Reply, std::vector<uint8_t>& Record) const {
  std::vector<TRemoteBlobValue> values;
  for (const uint16_t fieldPos : BlobFields(false)) {
    const TFieldDefinition& field = BlobField(fieldPos, false);
    if (Record[field.Offset] != 1) continue;
    TRemoteBlobValue& value = values.emplace_back();
    value.FFieldPos = fieldPos;
    // The handles must be collected before DropServerBlobHandles below sets them to 0 in the
    // record.
    value.FServerHandle = ServerBlobHandle(field, Record.data());
    value.FBytes = UnpackRemoteBlobBytes(Reply, field);
  }
  // The client's handles take the place of the server's when the values
  // are opened; until then the images name no chain.
  DropServerBlobHandles(Record);
  return values;
}

// Only negative image numbers, which are handles, become 0; the others stay as they are.
void TBlobValueCursor::DropServerBlobHandles(std::span<uint8_t> Record) const {
  for (const uint16_t fieldPos : BlobFields(false)) {
    const TFieldDefinition& field = BlobField(fieldPos, false);
    if (BlobImageNumber(field, Record.data()) < 0) PutBlobImageNumber(field, Record.data(), 0, -1);
  }
}

void TBlobValueCursor::OpenClonedBlobValues(uint8_t* RecordBuffer,
                                            const std::vector<TRemoteBlobValue>& Values) {
  try {
    for (const TRemoteBlobValue& cloned : Values) {
      const TFieldDefinition& field = BlobField(cloned.FFieldPos, false);
      // The new client value is tied to the server's handle as it is opened, so that later
      // requests can name it; PutBlob then supplies the bytes.
      OpenBlobValue(field, RecordBuffer, kBlobOpenWrite, false,
                    [&cloned](TBlobBuffer& Value) { Value.FRemoteID = cloned.FServerHandle; });
      PutBlob(cloned.FFieldPos, RecordBuffer, 0, cloned.FBytes.data(),
              static_cast<int32_t>(cloned.FBytes.size()), false);
    }
  } catch (...) {
    // Also gives back the values opened by earlier rounds of the loop, so the caller gets all of
    // them or none.
    ReleaseBlobHandles(RecordBuffer, false);
    throw;
  }
}

// Tells the server to free its value; the client's buffer is not changed here. The server finds
// the value through its own handle in the record sent.
void TBlobValueCursor::RemoteFreeBlobValue(uint16_t FieldNum, bool UsePhysicalFields,
                                           const TBlobBuffer& Value, const uint8_t* RecordBuffer) {
  RemoteExchange(REQUEST_FREEBLOB, [&](TRemotePacker& Request) {
    Request.PackWord(FieldNum);
    const std::vector<uint8_t> sent = ServerRecordImage(RecordBuffer);
    Request.Pack(sent.data(), FRecordSize);
    Request.PackBoolean(UsePhysicalFields);
    Request.PackBoolean(Value.FEngineAllocated);
  });
}

// A copy of the record with each client handle replaced by the server's. If client handle 3 has
// FRemoteID 12, the image number -3 becomes -12 in the copy, while RecordBuffer keeps -3. Numbers
// that are no handle, or whose handle is not open here, are copied unchanged.
std::vector<uint8_t> TBlobValueCursor::ServerRecordImage(const uint8_t* RecordBuffer) const {
  std::vector<uint8_t> image(RecordBuffer, RecordBuffer + FRecordSize);
  for (const TFieldDefinition& field : FFieldDefinitions) {
    if (field.DataType != kDataTypeBlob) continue;
    const int32_t number = BlobImageNumber(field, RecordBuffer);
    if (number >= 0 || number == std::numeric_limits<int32_t>::min()) continue;
    const THandleObject* value = FBlobHandles.FBlobBuffers.FindObject(-number);
    if (value == nullptr) continue;
    PutBlobImageNumber(field, image.data(), -static_cast<const TBlobBuffer*>(value)->FRemoteID,
                       -1);
  }
  return image;
}

// The count goes first, so the changed values are gathered before anything is packed; with none
// changed, only a 0 is sent. Each value is named by the server's handle, and its size precedes its
// bytes.
void TBlobValueCursor::PackChangedBlobValues(TRemotePacker& Request) const {
  std::vector<const TBlobBuffer*> changed;
  for (const TBlobBuffer* value : OpenBlobs())
    if (value->FIsDirty) changed.push_back(value);
  Request.PackInteger(static_cast<int32_t>(changed.size()));
  for (const TBlobBuffer* value : changed) {
    Request.PackInteger(value->FRemoteID);
    Request.PackBoolean(value->FEngineAllocated);
    Request.PackInteger(value->Size());
    Request.Pack(value->Buffer(), value->Size());
  }
}

// For use once the server has taken the changed values: the marks are cleared before the buffers
// are freed, so none is freed while still marked as changed.
void TBlobValueCursor::TakeWrittenBlobValues() {
  for (TBlobBuffer* value : OpenBlobs()) value->FIsDirty = false;
  FreeAllBlobs(false, /*NoRemoteCall=*/true);
}

}  // namespace kolvex
