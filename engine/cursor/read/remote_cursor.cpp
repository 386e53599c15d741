// The remote branch of the cursor object: the server's cursor behind it,
// made, opened, closed and freed with it, the one pattern of its requests,
// and the mirror of the server's cursor state that every reply carries.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_table.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/field_types.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {
namespace {

// Servers from 4.19 on say whether a cached-update error comes again for a
// record the client asked to retry.
constexpr int64_t kCacheErrorRetryVersion = 41900;

[[noreturn]] void RaiseBadCursorReply(const TCursorCore& Cursor, const char* What) {
  RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = Cursor.ProperDataDirectoryName(),
                                       .TableName = Cursor.ProperTableName(),
                                       .Message = What});
}

}  // namespace

void TReadCursor::CreateRemoteCursor() {
  DataSession().RemoteChannel().Exchange(
      REQUEST_CREATECURSOR,
      [this](TRemotePacker& Request) { Request.PackInteger(FDataDirectory.RemoteID()); },
      [this](TRemoteUnpacker& Reply) { FRemoteID = Reply.UnpackInteger(); });
  FCreatedServerCursor = true;
}

void TCursorCore::CheckLocalOperation() const {
  if (IsRemote())
    RaiseRemoteUnsupported(DataSession().RemoteChannel(),
                           {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

bool TReadCursor::OwnsServerCursor() const {
  // A result set's cursor, and any mirrored without a request, belong to
  // their statement on the server.
  return FCreatedServerCursor && !FResultSet;
}

void TReadCursor::FreeRemoteCursor() noexcept {
  if (FRemoteID == 0 || !OwnsServerCursor()) return;
  // Freeing never fails for the caller: a server that lost the cursor has
  // freed it already.
  try {
    RemoteExchange(REQUEST_FREECURSOR, {});
  } catch (const std::exception&) {
  }
  FRemoteID = 0;
}

void TCursorCore::RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                 const TRemoteUnpackBlocks& UnpackBlocks) {
  const auto serveCallback = [this](uint16_t CallbackType, TRemoteUnpacker& Callback,
                                    TRemotePacker& Answer) {
    switch (CallbackType) {
      case kCallbackFilter:
        Answer.PackBoolean(JudgeServerRecord(Callback));
        return true;
      case kCallbackProgress:
        DoProgress(Callback.UnpackWord());
        return false;
      case kCallbackSteppedProgress: {
        const std::string step = Callback.UnpackString();
        DoSteppedProgress(step, Callback.UnpackWord());
        return false;
      }
      case kCallbackLog:
        DoLog(Callback.UnpackString());
        return false;
      case kCallbackDataLost: {
        TRemoteDataLoss loss = TRemoteDataLoss::Unpack(Callback);
        DoDataLost(static_cast<TDataLossCause>(loss.Cause), loss.Context, loss.Continue,
                   loss.StopAsking);
        loss.PackAnswer(Answer);
        return true;
      }
      case kCallbackCachedUpdateError:
        Answer.PackByte(ServeRemoteCacheError(Callback));
        return true;
      default:
        return false;
    }
  };
  DataSession().RemoteChannel().Exchange(
      Code,
      [&](TRemotePacker& Request) {
        Request.PackInteger(FRemoteID);
        if (PackArguments) PackArguments(Request);
      },
      UnpackBlocks, serveCallback);
}

uint8_t TBlobValueCursor::ServeRemoteCacheError(TRemoteUnpacker& Callback) {
  const TRemoteChannel& channel = DataSession().RemoteChannel();
  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> oldRecord(FRecordSize);
  Callback.UnpackImage(record, "record of the wrong size");
  Callback.UnpackImage(oldRecord, "record of the wrong size");
  DropServerBlobHandles(record);
  DropServerBlobHandles(oldRecord);
  const uint8_t operationType = Callback.UnpackByte();
  if (operationType > kCacheDelete)
    RaiseBadCursorReply(*this, "cached-update operation out of range");
  const bool retrying =
      channel.RemoteEngineVersion() >= kCacheErrorRetryVersion && Callback.UnpackBoolean();
  const uint16_t errorCode = Callback.UnpackWord();
  TErrorContext context = Callback.UnpackErrorContext(channel.RemoteEngineVersion());
  context.RemoteName = channel.GetRemoteLocation();
  const EKolvexEngineError error(errorCode, context, 0, 0);
  // The record's number is its number in the table, 0 for an insert, as
  // the records of a cached-updates copy hold it.
  uint8_t response = kCacheResponseFail;
  CacheError(GetRecordNo(record.data()), record.data(), oldRecord.data(), error, operationType,
             retrying, response);
  return response;
}

// ---- Open and close ----

void TReadCursor::OpenRemoteCursor() {
  uint8_t slot = 0;
  RemoteExchange(
      REQUEST_OPENCURSOR,
      [this](TRemotePacker& Request) {
        Request.PackString(FTableName);
        Request.PackBoolean(FExclusive);
        Request.PackBoolean(FReadOnly);
      },
      [&](TRemoteUnpacker& Reply) {
        UnpackSentTableInfo(Reply);
        UnpackCursorInfo(Reply);
        slot = Reply.UnpackByte();
      });
  SetUpRemoteCursor();
  SelectRemoteIndex(slot);
}

void TReadCursor::UnpackSentTableInfo(TRemoteUnpacker& Reply) {
  // The table's static information comes with the open of its first
  // client, and with every open of a result set or of a live result's
  // source table, which are not counted as clients.
  if (FResultSet != FSourceTable || Table().ClientUseCount() == 1)
    Table().UnpackStaticTableInfo(Reply);
}

void TReadCursor::SetUpRemoteCursor() {
  TakeTableLayout();
  FFilterState.FFiltersInEffect = false;
  FRange.FRangeInEffect = false;
}

// ---- Result sets ----

void TReadCursor::UnpackResultSetInfo(TRemoteUnpacker& Reply) {
  CheckNotOpen();
  FRemoteID = Reply.UnpackInteger();
  SetTableName(Reply.UnpackString());
  FExclusive = Reply.UnpackBoolean();
  FTemporary = Reply.UnpackBoolean();
  FResultSet = Reply.UnpackBoolean();
  FSourceTable = Reply.UnpackBoolean();
}

void TReadCursor::OpenRemoteResultSet(TRemoteUnpacker& Reply) {
  OpenWith(false, [&] {
    UnpackSentTableInfo(Reply);
    SetUpRemoteCursor();
  });
}

void TReadCursor::UnpackResultSetCursorInfo(TRemoteUnpacker& Reply) {
  DropKeptRecords();
  // The index comes after the state: any bookmark a key may have passes
  // until it is named.
  FIndex = TIndexKeyDescription{};
  UnpackCursorInfo(Reply);
  SelectRemoteIndex(Reply.UnpackByte());
}

void TReadCursor::RefreshRemoteResultSet(TRemoteUnpacker& Reply) {
  FreeAllBlobs(true, /*NoRemoteCall=*/true);
  FreeAllFilters();
  FFilterState.FFiltersInEffect = false;
  FRange.FRangeInEffect = false;
  UnpackResultSetCursorInfo(Reply);
}

void TReadCursor::SetRemoteFieldMapping(std::span<const TFieldDefinition> NewFieldDefinitions) {
  SetFieldMapping(NewFieldDefinitions);
  // A mapped field is read where its definition says: it must lie in the
  // record, after the record's header, with the size its type has.
  for (const TFieldDefinition& field : FFieldDefinitions) {
    TFieldDefinition sized = field;
    SetFieldDataSize(sized);
    if (sized.DataSize != field.DataSize || field.Offset < kRecordHeaderSize ||
        int32_t{field.Offset} + 1 + field.DataSize > FRecordSize)
      RaiseBadCursorReply(*this, "result field outside the record");
  }
}

void TPositionedCursor::SelectRemoteIndex(uint8_t IndexPos) {
  if (IndexPos != kPhysicalOrderSlot && IndexPos > Table().IndexCount())
    RaiseBadCursorReply(*this, "index slot the table does not have");
  TIndexKeyDescription description;
  description.LoadIndexDescription(Table(), IndexPos);
  FIndexTree.reset();
  FCurrentPage.reset();
  FIndex = std::move(description);
  CheckRemoteBookmark();
}

void TReadCursor::CloseRemoteCursor() noexcept {
  FRemote = {};
  if (!OwnsServerCursor()) return;
  try {
    RemoteExchange(REQUEST_CLOSECURSOR, {});
  } catch (const std::exception&) {
  }
}

void TCursorCore::RemoteRefresh() {
  RemoteStateExchange(REQUEST_REFRESH,
                      [this](TRemotePacker& Request) { PackRemotePosition(Request); });
}

// ---- The mirrored state ----

void TCursorCore::UnpackCursorInfo(TRemoteUnpacker& Reply) {
  TRemoteCursorStep step;
  UnpackRemoteStep(Reply, step);
  TakeRemoteStep(step);
}

void TCursorCore::UnpackRemoteStep(TRemoteUnpacker& Reply, TRemoteCursorStep& Step) {
  Step.FSequenceNumber = Reply.UnpackInteger();
  Step.FCurRecordNumber = Reply.UnpackInteger();
  Step.FRecordCount = Reply.UnpackInteger();
  if (Step.FRecordCount < 0 || Step.FSequenceNumber < 0 || Step.FCurRecordNumber < 0)
    RaiseBadCursorReply(*this, "cursor counts out of range");
  Table().UnpackVariableTableInfo(Reply);
  const int32_t length = Reply.NextBlockLength();
  if (length > kKeyBufferSize) RaiseBadCursorReply(*this, "bookmark longer than a key");
  // Once the cursor has an index, the bookmark is its key (or a record
  // number) whole.
  if (FIndex.FIndexPos != kNoIndexSlot && length != BookmarkSize())
    RaiseBadCursorReply(*this, "bookmark of the wrong size");
  Step.FBookmark.assign(static_cast<std::size_t>(std::max(length, 0)), 0);
  Reply.Unpack(Step.FBookmark);
  Step.FBOF = Reply.UnpackBoolean();
  Step.FEOF = Reply.UnpackBoolean();
}

void TCursorCore::TakeRemoteStep(const TRemoteCursorStep& Step) {
  FPosition.FSequenceNumber = Step.FSequenceNumber;
  FPosition.FCurRecordNumber = Step.FCurRecordNumber;
  FPosition.FBOF = Step.FBOF;
  FPosition.FEOF = Step.FEOF;
  FRemote.FRecordCount = Step.FRecordCount;
  FRemote.FBookmarkBuffer.fill(0);
  std::copy(Step.FBookmark.begin(), Step.FBookmark.end(), FRemote.FBookmarkBuffer.begin());
  FRemote.FBookmarkLength = static_cast<int32_t>(Step.FBookmark.size());
}

void TCursorCore::CheckRemoteBookmark() const {
  if (FRemote.FBookmarkLength != BookmarkSize())
    RaiseBadCursorReply(*this, "bookmark of the wrong size");
}

void TCursorCore::PackRemotePosition(TRemotePacker& Request) const {
  Request.Pack(FRemote.FBookmarkBuffer.data(), BookmarkSize());
  Request.PackBoolean(FPosition.FBOF);
  Request.PackBoolean(FPosition.FEOF);
}

void TCursorCore::RemoteStateExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                      const TRemoteUnpackBlocks& UnpackResult) {
  DropKeptRecords();
  RemoteExchange(Code, PackArguments, [&](TRemoteUnpacker& Reply) {
    if (UnpackResult) UnpackResult(Reply);
    UnpackCursorInfo(Reply);
  });
}

}  // namespace kolvex
