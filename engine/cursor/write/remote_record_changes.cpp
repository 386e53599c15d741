// The remote branches of the record changes: the server appends, modifies,
// deletes or abandons the change, starting from the client's position, and
// answers its cursor state. The server runs the triggers and takes the
// locks; the client keeps none of its own for a remote table.
#include <cstdint>

#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

void TDataCursor::PackRemoteBlobValues(TRemotePacker& Request) const {
  // BLOB values cannot be opened on a remote cursor (their requests are
  // not built), so none has changed: the list is empty.
  Request.PackInteger(0);
}

void TDataCursor::RemoteAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  RemoteStateExchange(REQUEST_APPENDRECORD, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    Request.Pack(RecordBuffer, FRecordSize);
    Request.PackBoolean(RefreshFilter);
    PackRemoteBlobValues(Request);
  });
  // As a local append, the record's image tells its number.
  PutRecordNo(RecordBuffer, FPosition.FCurRecordNumber);
}

void TDataCursor::RemoteModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter) {
  RemoteStateExchange(REQUEST_MODIFYRECORD, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    Request.Pack(RecordBuffer, FRecordSize);
    Request.PackBoolean(UnlockIt);
    Request.PackBoolean(RefreshFilter);
    PackRemoteBlobValues(Request);
  });
}

void TDataCursor::RemoteDeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  RemoteStateExchange(REQUEST_DELETERECORD, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    Request.Pack(RecordBuffer, FRecordSize);
    Request.PackBoolean(RefreshFilter);
  });
}

void TDataCursor::RemoteCancelRecord() {
  DropKeptRecords();
  RemoteExchange(REQUEST_CANCELRECORD, {});
}

}  // namespace kolvex
