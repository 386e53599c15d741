// The filters of a remote cursor: the server keeps and applies them; the
// cursor keeps the list (handles, numbers on the server, ratings) and
// judges records for its callback filters when the server asks.
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/read/filter.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {

namespace {

// Servers from 4.06 on report how long an activation spent rebuilding.
constexpr int64_t kFilterExecutionTimeVersion = 40600;

}  // namespace

// A null PackedTree adds a callback filter: the request carries nothing but the cursor's number,
// and the rating is olNone. Otherwise the packed expression goes out and the server answers with
// its number for the filter and a rating.
void TFilteredCursor::AddServerFilter(TFilter& Filter, const std::vector<uint8_t>* PackedTree,
                                      bool FreeTokens) {
  if (PackedTree == nullptr) {
    RemoteExchange(REQUEST_ADDCALLBACKFILTER, {}, [&](TRemoteUnpacker& Reply) {
      Filter.TakeServerFilter(Reply.UnpackInteger(), olNone);
    });
    return;
  }
  RemoteExchange(
      REQUEST_ADDEXPRFILTER,
      [&](TRemotePacker& Request) {
        Request.Pack(PackedTree->data(), static_cast<int32_t>(PackedTree->size()));
        Request.PackBoolean(FreeTokens);
      },
      [this, &Filter](TRemoteUnpacker& Reply) {
        const int32_t remoteID = Reply.UnpackInteger();
        const uint8_t level = Reply.UnpackByte();
        // The byte is checked before the cast, so a rating outside the enumeration stops here and
        // Filter takes neither number nor rating.
        if (level >= kOptimizeLevelCount)
          RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = ProperDataDirectoryName(),
                                               .TableName = ProperTableName(),
                                               .Message = "filter rating out of range"});
        Filter.TakeServerFilter(remoteID, static_cast<TOptimizeLevel>(level));
      });
}

// The filter travels as its server number, and a null Filter as 0. The reply's state replaces the
// position, since the filters decide which records are visible.
void TFilteredCursor::RemoteFilterExchange(uint16_t Code, const TFilter* Filter) {
  // The time is in the reply only for an activation on a server of 40600 or later. Reading it from
  // another reply would ask for bytes that are not there.
  const bool timed = Code == REQUEST_ACTIVATEFILTER &&
                     DataSession().RemoteChannel().RemoteEngineVersion() >=
                         kFilterExecutionTimeVersion;
  double executionTime = 0.0;
  DropKeptRecords();
  RemoteExchange(
      Code,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.PackInteger(Filter != nullptr ? Filter->RemoteID() : 0);
      },
      [&](TRemoteUnpacker& Reply) {
        UnpackCursorInfo(Reply);
        if (timed) executionTime = Reply.UnpackDouble();
      });
  if (timed) FFilterState.FFilterExecutionTime = executionTime;
}

// Called from RemoteExchange's callback handler, so it runs while a request of this cursor still
// waits for its reply.
bool TFilteredCursor::JudgeServerRecord(TRemoteUnpacker& Callback) {
  const int32_t recordNumber = Callback.UnpackInteger();
  std::vector<uint8_t> record(static_cast<std::size_t>(FRecordSize));
  Callback.UnpackImage(record, "filter record of the wrong size");
  // The callback names no filter: the first callback filter in the list gives the verdict, and
  // without one the record is rejected.
  for (const std::unique_ptr<TFilter>& each : FFilterState.FFilters)
    if (each->IsCallbackFilter()) return each->JudgeRecord(record.data(), recordNumber);
  return false;
}

}  // namespace kolvex
