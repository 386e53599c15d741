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
#include "engine/core/process/data_engine.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {
namespace {

[[noreturn]] void RaiseBadCursorReply(const TReadCursor& Cursor, const char* What) {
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
}

void TReadCursor::FreeRemoteCursor() noexcept {
  // A result set's cursor belongs to its statement on the server.
  if (FRemoteID == 0 || FResultSet) return;
  // Freeing never fails for the caller: a server that lost the cursor has
  // freed it already.
  try {
    RemoteExchange(REQUEST_FREECURSOR, {});
  } catch (const std::exception&) {
  }
  FRemoteID = 0;
}

void TReadCursor::RemoteExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                 const TRemoteUnpackBlocks& UnpackBlocks) {
  const auto serveCallback = [this](uint16_t CallbackType, TRemoteUnpacker& Callback,
                                    TRemotePacker& Answer) {
    switch (CallbackType) {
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

// ---- Open and close ----

void TReadCursor::OpenRemoteCursor() {
  TDataTable& table = Table();
  // The table's static information comes with the open of its first
  // client, and with every open of a result set or of a live result's
  // source table, which are not counted as clients.
  const bool staticInfo = FResultSet != FSourceTable || table.ClientUseCount() == 1;
  uint8_t slot = 0;
  RemoteExchange(
      REQUEST_OPENCURSOR,
      [this](TRemotePacker& Request) {
        Request.PackString(FTableName);
        Request.PackBoolean(FExclusive);
        Request.PackBoolean(FReadOnly);
      },
      [&](TRemoteUnpacker& Reply) {
        if (staticInfo) table.UnpackStaticTableInfo(Reply);
        UnpackCursorInfo(Reply);
        slot = Reply.UnpackByte();
      });
  if (table.ReadOnly()) FReadOnly = true;
  FMarkedReadOnly = table.MarkedReadOnly();
  if (FMarkedReadOnly) FReadOnly = true;
  FLocaleID = table.LocaleID();
  FCharMap = &GetDataEngine().GetLocaleCharMap(FLocaleID);
  FFieldCount = table.FieldCount();
  FRecordSize = static_cast<uint16_t>(table.RecordSize());
  BuildFieldDefinitions();
  FCurrentRecord = table.CreateRecord();
  FLastRecord = table.CreateRecord();
  FScratchRecord = table.CreateRecord();
  FHashRecord = table.CreateRecord();
  FFilterState.FFiltersInEffect = false;
  FRange.FRangeInEffect = false;
  SelectRemoteIndex(slot);
}

void TReadCursor::SelectRemoteIndex(uint8_t IndexPos) {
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
  // A result set's cursor is its statement's on the server.
  if (FResultSet) return;
  try {
    RemoteExchange(REQUEST_CLOSECURSOR, {});
  } catch (const std::exception&) {
  }
}

void TReadCursor::RemoteRefresh() {
  RemoteStateExchange(REQUEST_REFRESH,
                      [this](TRemotePacker& Request) { PackRemotePosition(Request); });
}

// ---- The mirrored state ----

void TReadCursor::UnpackCursorInfo(TRemoteUnpacker& Reply) {
  TRemoteCursorStep step;
  UnpackRemoteStep(Reply, step);
  TakeRemoteStep(step);
}

void TReadCursor::UnpackRemoteStep(TRemoteUnpacker& Reply, TRemoteCursorStep& Step) {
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

void TReadCursor::TakeRemoteStep(const TRemoteCursorStep& Step) {
  FPosition.FSequenceNumber = Step.FSequenceNumber;
  FPosition.FCurRecordNumber = Step.FCurRecordNumber;
  FPosition.FBOF = Step.FBOF;
  FPosition.FEOF = Step.FEOF;
  FRemote.FRecordCount = Step.FRecordCount;
  FRemote.FBookmarkBuffer.fill(0);
  std::copy(Step.FBookmark.begin(), Step.FBookmark.end(), FRemote.FBookmarkBuffer.begin());
  FRemote.FBookmarkLength = static_cast<int32_t>(Step.FBookmark.size());
}

void TReadCursor::CheckRemoteBookmark() const {
  if (FRemote.FBookmarkLength != BookmarkSize())
    RaiseBadCursorReply(*this, "bookmark of the wrong size");
}

void TReadCursor::PackRemotePosition(TRemotePacker& Request) const {
  Request.Pack(FRemote.FBookmarkBuffer.data(), BookmarkSize());
  Request.PackBoolean(FPosition.FBOF);
  Request.PackBoolean(FPosition.FEOF);
}

void TReadCursor::RemoteStateExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                      const TRemoteUnpackBlocks& UnpackResult) {
  DropKeptRecords();
  RemoteExchange(Code, PackArguments, [&](TRemoteUnpacker& Reply) {
    if (UnpackResult) UnpackResult(Reply);
    UnpackCursorInfo(Reply);
  });
}

}  // namespace kolvex
