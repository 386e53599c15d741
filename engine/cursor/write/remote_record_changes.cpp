// The remote branches of the writing side: the server appends, modifies,
// deletes or abandons a record change, or selects an index, starting from
// the client's position, and answers its cursor state. The server runs the triggers and takes the
// locks; for a pessimistic session the client notes the record lock the
// server holds for it between the read that begins a change and its end.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"

#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {
namespace {

// Servers from 4.25 on take the data-lost flag of an index build.
constexpr int64_t kIndexDataLostVersion = 42500;

}  // namespace

void TDataCursor::RemoteSetIndexName(const std::string& Value, uint8_t IndexPos) {
  RemoteSelectIndex(
      REQUEST_SETINDEXNAME,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.PackString(Value);
      },
      IndexPos);
}

void TDataCursor::RemoteAddIndex(const TIndexDefinition& Definition, bool Primary) {
  const bool withDataLost =
      DataSession().RemoteChannel().RemoteEngineVersion() >= kIndexDataLostVersion;
  RemoteSelectIndex(
      Primary ? REQUEST_ADDPRIMARYINDEX : REQUEST_ADDSECONDARYINDEX,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        std::array<uint8_t, TIndexDefinition::kEncodedLength> image{};
        Definition.EncodeTo(image);
        Request.Pack(image.data(), static_cast<int32_t>(image.size()));
        Request.PackBoolean(FProgressCallback.Callback != nullptr);
        if (withDataLost) Request.PackBoolean(FDataLostCallback.Callback != nullptr);
      },
      IndexPos(),
      [&] {
        if (Primary)
          Table().AddPrimaryIndex(Definition);
        else
          Table().AddSecondaryIndex(Definition);
        DropIndexDescriptions();
      });
}

void TDataCursor::RemoteDeleteIndex(const std::string& Name, uint8_t IndexPos) {
  RemoteSelectIndex(
      REQUEST_DELETEINDEX,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.PackString(Name);
      },
      kPrimaryIndexPos,
      [&] {
        Table().DeleteIndex(IndexPos, true);
        DropIndexDescriptions();
      });
}

void TDataCursor::RemoteDeleteAllIndexes() {
  RemoteSelectIndex(
      REQUEST_DELETEALLINDEXES, [this](TRemotePacker& Request) { PackRemotePosition(Request); },
      kPrimaryIndexPos, [this] {
        for (int32_t slot = IndexCount(); slot >= 0; --slot)
          Table().DeleteIndex(static_cast<uint8_t>(slot), true);
        DropIndexDescriptions();
      });
}

uint16_t TDataCursor::RemoteGetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  uint16_t result = 0;
  RemoteRecordExchange(
      REQUEST_GETCURRECORD,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.Pack(RecordBuffer, RecordBuffer != nullptr ? FRecordSize : 0);
        Request.PackBoolean(LockIt);
      },
      [&result](TRemoteUnpacker& Reply) { result = Reply.UnpackWord(); }, RecordBuffer);
  // The server locked the record for a pessimistic session: noted here, so
  // that the modify or cancel gives it back.
  if (LockIt && result == KOLVEX_NONE && !OptimisticLocking()) LockRecord(0);
  return result;
}

void TDataCursor::ReleaseRemoteRecordLock(int32_t RecordNum) {
  if (OptimisticLocking() || TakesNoLocks() || !Table().HoldsRecordLock(RecordNum)) return;
  Table().UnlockRecord(RecordNum);
}

void TDataCursor::RemoteAppendRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  RemoteStateExchange(REQUEST_APPENDRECORD, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    const std::vector<uint8_t> sent = ServerRecordImage(RecordBuffer);
    Request.Pack(sent.data(), FRecordSize);
    Request.PackBoolean(RefreshFilter);
    PackChangedBlobValues(Request);
  });
  TakeWrittenBlobValues();
  // As a local append, the record's image tells its number.
  PutRecordNo(RecordBuffer, FPosition.FCurRecordNumber);
}

void TDataCursor::RemoteModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter) {
  const int32_t recordNum = CurrentPositionRecordNumber();
  RemoteStateExchange(REQUEST_MODIFYRECORD, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    const std::vector<uint8_t> sent = ServerRecordImage(RecordBuffer);
    Request.Pack(sent.data(), FRecordSize);
    Request.PackBoolean(UnlockIt);
    Request.PackBoolean(RefreshFilter);
    PackChangedBlobValues(Request);
  });
  TakeWrittenBlobValues();
  // The server released its lock with the write.
  if (UnlockIt) ReleaseRemoteRecordLock(recordNum);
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
  ReleaseRemoteRecordLock(CurrentPositionRecordNumber());
}

}  // namespace kolvex
