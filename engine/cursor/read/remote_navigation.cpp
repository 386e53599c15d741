// The remote branches of navigation, record reads, bookmarks, finds,
// locates and ranges: each asks the server's cursor to move, starting
// from the client's position, and takes over the state it answers.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/read/read_cursor.h"

namespace kolvex {
namespace {

// Bytes of the field list a locate sends: every key-field slot, 16 bits each.
constexpr std::size_t kLocateFieldListSize = sizeof(uint16_t) * kMaxKeyFields;

}  // namespace

// ---- Navigation ----

void TPositionedCursor::RemoteSetToBegin() {
  // The target does not depend on where the client stands, so no position is packed; the cursor's
  // number, which RemoteExchange adds, is enough.
  RemoteStateExchange(REQUEST_SETTOBEGIN, {});
}

void TPositionedCursor::RemoteSetToEnd() {
  RemoteStateExchange(REQUEST_SETTOEND, {});
}

// RemoteStateExchange runs the result block before it unpacks the state, which is the order of the
// reply: first the flag, then the cursor state. The state is taken over even when the flag is
// false.
bool TPositionedCursor::RemoteSetToRecordNumber(int32_t Value) {
  bool reached = false;
  RemoteStateExchange(
      REQUEST_SETTORECNO, [Value](TRemotePacker& Request) { Request.PackInteger(Value); },
      [&reached](TRemoteUnpacker& Reply) { reached = Reply.UnpackBoolean(); });
  return reached;
}

// BookmarkBuffer must hold BookmarkSize() bytes, a key of the active index or a record number in
// physical order. It stands in for the client's position, which is not sent.
bool TPositionedCursor::RemoteSetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet,
                                            bool SuppressChangeDetection) {
  bool reached = false;
  RemoteStateExchange(
      REQUEST_SETTOBOOKMARK,
      [&](TRemotePacker& Request) {
        Request.Pack(BookmarkBuffer, BookmarkSize());
        Request.PackBoolean(NearSet);
        Request.PackBoolean(SuppressChangeDetection);
      },
      [&reached](TRemoteUnpacker& Reply) { reached = Reply.UnpackBoolean(); });
  return reached;
}

void TRangeFindCursor::RemoteSetToDataCursor(const TRangeFindCursor& SourceDataCursor) {
  // Another session's cursor is unknown to this cursor's server.
  if (&SourceDataCursor.DataSession() != &DataSession() || !SourceDataCursor.IsOpen())
    RaiseCursorError(KOLVEX_RECNOTFOUND);
  // Both positions are sent, this cursor's first. The source's is needed because its server cursor
  // may stand past its client while it keeps records of a block; those records stay with the
  // source, and only this cursor's are dropped.
  RemoteStateExchange(REQUEST_SETTOCURSOR, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    Request.PackInteger(SourceDataCursor.RemoteID());
    SourceDataCursor.PackRemotePosition(Request);
  });
}

// Shared by the requests that leave the cursor on another index. Kept records go first, because
// their bookmarks belong to the old index.
void TPositionedCursor::RemoteSelectIndex(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                          uint8_t IndexPos,
                                          const std::function<void()>& ApplyChange) {
  DropKeptRecords();
  RemoteExchange(Code, PackArguments, [&](TRemoteUnpacker& Reply) {
    // The state's bookmark is a key of the new index, named after it.
    FIndex = TIndexKeyDescription{};
    // With FIndex emptied, UnpackRemoteStep checks the bookmark only against the key buffer's
    // size, not against the old index's key size. The exact check follows in SelectRemoteIndex,
    // once the new description is loaded.
    UnpackCursorInfo(Reply);
  });
  // ApplyChange must come first: SelectRemoteIndex checks IndexPos against the table's index count
  // and loads the description from the table, so it has to see the table as changed.
  if (ApplyChange) ApplyChange();
  SelectRemoteIndex(IndexPos);
}

// ---- Records ----

void TCursorCore::UnpackRemoteRecord(TRemoteUnpacker& Reply, std::vector<uint8_t>& Record) const {
  // The vector gets its full size first, as UnpackImage fills the space it is given and raises an
  // error for an image of another size.
  Record.assign(FRecordSize, 0);
  Reply.UnpackImage(Record, "record of the wrong size");
}

// Makes one step the cursor's state and current record. Step.FRecord must hold FRecordSize bytes,
// as UnpackRemoteRecord leaves it, and RecordBuffer may be null. FResult is not looked at, so the
// record is copied for a failed step too.
void TCursorCore::TakeRemoteRecordStep(const TRemoteCursorStep& Step, uint8_t* RecordBuffer) {
  TakeRemoteStep(Step);
  FCurrentRecord->SetSize(FRecordSize);
  std::memcpy(FCurrentRecord->Buffer(), Step.FRecord.data(), Step.FRecord.size());
  if (RecordBuffer != nullptr) std::memcpy(RecordBuffer, Step.FRecord.data(), Step.FRecord.size());
}

// The reply's order is result, state, record. UnpackResult must be given, as it is called without
// a test.
void TCursorCore::RemoteRecordExchange(uint16_t Code, const TRemotePackBlocks& PackArguments,
                                       const TRemoteUnpackBlocks& UnpackResult,
                                       uint8_t* RecordBuffer) {
  DropKeptRecords();
  // The reply is unpacked into a local step, so an error halfway through leaves the position and
  // the current record as they were.
  TRemoteCursorStep step;
  RemoteExchange(Code, PackArguments, [&](TRemoteUnpacker& Reply) {
    UnpackResult(Reply);
    UnpackRemoteStep(Reply, step);
    UnpackRemoteRecord(Reply, step.FRecord);
  });
  TakeRemoteRecordStep(step, RecordBuffer);
}

uint16_t TPositionedCursor::RemoteCloneCurrentRecord(uint8_t* RecordBuffer) {
  DropKeptRecords();
  TRemoteCursorStep step;
  std::vector<TRemoteBlobValue> blobValues;
  RemoteExchange(
      REQUEST_CLONECURRECORD, [this](TRemotePacker& Request) { PackRemotePosition(Request); },
      [&](TRemoteUnpacker& Reply) {
        step.FResult = Reply.UnpackWord();
        UnpackRemoteStep(Reply, step);
        UnpackRemoteRecord(Reply, step.FRecord);
        // The values are only collected here. They are opened after the exchange, and only if the
        // caller gets the clone.
        blobValues = UnpackClonedBlobValues(Reply, step.FRecord);
      });
  // As a local clone, a failure (no current record) leaves the caller's
  // buffer as it was. The clone is a new record, not the current one: the
  // cursor keeps the record it read.
  const bool takesClone = step.FResult == KOLVEX_NONE && RecordBuffer != nullptr;
  // This works on the step's record before it is copied out, so whatever it changes there reaches
  // the caller's buffer.
  if (takesClone) OpenClonedBlobValues(step.FRecord.data(), blobValues);
  TakeRemoteStep(step);
  if (takesClone) std::memcpy(RecordBuffer, step.FRecord.data(), step.FRecord.size());
  return step.FResult;
}

// Answers one step forward or back from a block read ahead. With FRecordsToRead at 50, a call that
// finds nothing kept may fetch 50 steps and takes the first; the next 49 calls with the same Code
// then need no request.
uint16_t TPositionedCursor::RemoteStepRecord(uint16_t Code, uint8_t* RecordBuffer) {
  // A block serves only the request that read it. After a change of direction the kept steps lead
  // the wrong way, so a new block is read from the client's position.
  if (FRemote.FKeptRequest != Code || FRemote.FKeptRecords.empty()) {
    // The server starts from the client's position, which trails its own
    // while records of another block wait.
    std::deque<TRemoteCursorStep> block;
    // The block is built apart and replaces the kept one only when the whole reply is read, so a
    // bad reply leaves the kept steps in place.
    RemoteExchange(
        Code,
        [this](TRemotePacker& Request) {
          PackRemotePosition(Request);
          Request.PackInteger(FRecordsToRead);
        },
        [&](TRemoteUnpacker& Reply) {
          const int32_t count = Reply.UnpackInteger();
          // At least one step must come, because front() is taken below. With FRecordsToRead at 0
          // the upper limit is still 1, so a single step passes and an empty block is refused.
          if (count < 1 || count > std::max(FRecordsToRead, 1))
            RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = ProperDataDirectoryName(),
                                                 .TableName = ProperTableName(),
                                                 .Message = "record block count out of range"});
          for (int32_t i = 0; i < count; ++i) {
            TRemoteCursorStep& step = block.emplace_back();
            // Every step has its own result, so an end met inside a block is reported by the call
            // that takes that step, not by the one that fetched it.
            step.FResult = Reply.UnpackWord();
            UnpackRemoteStep(Reply, step);
            UnpackRemoteRecord(Reply, step.FRecord);
          }
        });
    FRemote.FKeptRequest = Code;
    FRemote.FKeptRecords = std::move(block);
  }
  const TRemoteCursorStep step = std::move(FRemote.FKeptRecords.front());
  FRemote.FKeptRecords.pop_front();
  // Only now do position, bookmark and record count move, one step at a time, so the client's
  // position is that of the last step taken however far the server has read.
  TakeRemoteRecordStep(step, RecordBuffer);
  return step.FResult;
}

// ---- Record blocks ----

uint16_t TPositionedCursor::RemoteReadRecordBlock(uint16_t Code,
                                                  const TRemotePackBlocks& PackArguments,
                                                  int32_t& NumRecords,
                                                  std::span<uint8_t> RecordsBuffer,
                                                  std::span<uint8_t> BookmarksBuffer) {
  // The capacity goes to the server and is also the most entries its reply may hold. The copies
  // below check no bounds themselves and rely on it.
  const int32_t capacity = RecordBlockCapacity(NumRecords, RecordsBuffer, BookmarksBuffer);
  const auto recordSize = std::size_t{FRecordSize};
  const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
  uint16_t result = KOLVEX_NONE;
  // Entries are gathered here first, so a reply that fails partway does not leave the caller's
  // buffers half written.
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  DropKeptRecords();
  RemoteExchange(
      Code,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        // Extra arguments go between the position and the capacity.
        if (PackArguments) PackArguments(Request);
        Request.PackInteger(capacity);
      },
      [&](TRemoteUnpacker& Reply) {
        result = Reply.UnpackWord();
        const int32_t filled = UnpackRemoteBlockCount(Reply, capacity);
        UnpackRemoteRecordEntries(Reply, filled, records, bookmarks);
        UnpackCursorInfo(Reply);
      });
  std::copy(records.begin(), records.end(), RecordsBuffer.begin());
  std::copy(bookmarks.begin(), bookmarks.end(), BookmarksBuffer.begin());
  // The count comes from the bytes received: 300 bytes of 100-byte records make 3. The max keeps a
  // record size of 0 from dividing by zero.
  NumRecords = static_cast<int32_t>(records.size() / std::max<std::size_t>(recordSize, 1));
  // As a local block: the entry after the filled ones is cleared at an end.
  if (result != KOLVEX_NONE && NumRecords < capacity) {
    // With room for 10 entries and 3 filled, the fourth is cleared. A full block has no entry left
    // to clear, hence the capacity test above.
    std::fill_n(RecordsBuffer.begin() + static_cast<std::ptrdiff_t>(records.size()), recordSize, 0);
    std::fill_n(BookmarksBuffer.begin() + static_cast<std::ptrdiff_t>(bookmarks.size()),
                bookmarkSize, 0);
  }
  return result;
}

// Zero is accepted here, unlike in RemoteStepRecord, since a block may find no record. The check
// must precede the unpacking of entries, which sizes its vectors by this count.
int32_t TPositionedCursor::UnpackRemoteBlockCount(TRemoteUnpacker& Reply, int32_t Maximum) const {
  const int32_t count = Reply.UnpackInteger();
  if (count < 0 || count > Maximum)
    RaiseEngineError(KOLVEX_UNCOMPRESS, {.DatabaseName = ProperDataDirectoryName(),
                                         .TableName = ProperTableName(),
                                         .Message = "record block count out of range"});
  return count;
}

// Writes the count, then record and bookmark in turn for each entry. Both buffers must hold Count
// entries.
void TPositionedCursor::PackRemoteRecordEntries(TRemotePacker& Request, int32_t Count,
                                                const uint8_t* Records,
                                                const uint8_t* Bookmarks) const {
  const auto recordSize = std::size_t{FRecordSize};
  const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
  Request.PackInteger(Count);
  for (std::size_t entry = 0; entry < static_cast<std::size_t>(Count); ++entry) {
    Request.Pack(Records + recordSize * entry, static_cast<int32_t>(recordSize));
    Request.Pack(Bookmarks + bookmarkSize * entry, static_cast<int32_t>(bookmarkSize));
  }
}

// Reads the same alternation of record and bookmark that PackRemoteRecordEntries writes, but not a
// count: the caller must know it and have checked it, as it sets the size of both vectors.
void TPositionedCursor::UnpackRemoteRecordEntries(TRemoteUnpacker& Reply, int32_t Count,
                                                  std::vector<uint8_t>& Records,
                                                  std::vector<uint8_t>& Bookmarks) const {
  const auto recordSize = std::size_t{FRecordSize};
  const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
  Records.assign(recordSize * static_cast<std::size_t>(Count), 0);
  Bookmarks.assign(bookmarkSize * static_cast<std::size_t>(Count), 0);
  for (std::size_t entry = 0; entry < static_cast<std::size_t>(Count); ++entry) {
    Reply.UnpackImage({Records.data() + recordSize * entry, recordSize},
                      "record of the wrong size");
    Reply.UnpackImage({Bookmarks.data() + bookmarkSize * entry, bookmarkSize},
                      "bookmark of the wrong size");
  }
}

void TPositionedCursor::RemoteRefreshRecordBlock(int32_t NumRecords,
                                                 std::span<uint8_t> RecordsBuffer,
                                                 std::span<uint8_t> BookmarksBuffer) {
  // The request sends this count and the reply repeats none, so the same number of entries is read
  // back, each to its old place in the buffers.
  const int32_t count = RecordBlockCapacity(NumRecords, RecordsBuffer, BookmarksBuffer);
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  DropKeptRecords();
  RemoteExchange(
      REQUEST_REFRESHRECORDBLOCK,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        PackRemoteRecordEntries(Request, count, RecordsBuffer.data(), BookmarksBuffer.data());
      },
      [&](TRemoteUnpacker& Reply) {
        // Each entry comes back with its outcome in the record's header.
        UnpackRemoteRecordEntries(Reply, count, records, bookmarks);
        UnpackCursorInfo(Reply);
      });
  // Copied only after the whole reply, state included, was read; an error before that leaves the
  // caller's block unchanged.
  std::copy(records.begin(), records.end(), RecordsBuffer.begin());
  std::copy(bookmarks.begin(), bookmarks.end(), BookmarksBuffer.begin());
}

// ---- Bookmarks ----

void TPositionedCursor::RemoteGetBookmark(uint8_t* BookmarkBuffer) const {
  // Needs no request, as the mirrored state has the answer. In physical order the bookmark is the
  // record number in four bytes, low byte first: record 258 gives 2, 1, 0, 0.
  if (IsPhysicalNavigation()) {
    PutLittleEndian<int32_t>(std::span<uint8_t>(BookmarkBuffer, sizeof(int32_t)), 0,
                             FPosition.FCurRecordNumber);
    return;
  }
  std::memcpy(BookmarkBuffer, FRemote.FBookmarkBuffer.data(),
              static_cast<std::size_t>(BookmarkSize()));
}

// ---- Finds, locates and ranges ----

bool TRangeFindCursor::RemoteFind(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount,
                                  bool IsSoftSeek, uint16_t PartialLength,
                                  uint8_t* NewRecordBuffer) {
  // Buffer is either a finished key of FKeySize bytes or a record from which the index takes its
  // key values. The server gets a key in both cases.
  std::array<uint8_t, kKeyBufferSize> key{};
  if (KeyProvided)
    std::memcpy(key.data(), Buffer, FIndex.FKeySize);
  else
    FIndex.GetKeyValues(Buffer, key.data());
  bool found = false;
  RemoteRecordExchange(
      REQUEST_FIND,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.Pack(key.data(), FIndex.FKeySize);
        Request.PackInteger(SearchFieldCount);
        Request.PackBoolean(IsSoftSeek);
        Request.PackWord(PartialLength);
        // Tells the server whether the caller wants the record. The reply is unpacked the same way
        // for both, with a record image in it.
        Request.PackBoolean(NewRecordBuffer != nullptr);
      },
      [&found](TRemoteUnpacker& Reply) { found = Reply.UnpackBoolean(); }, NewRecordBuffer);
  // A false result does not mean the cursor stood still: the state and record of the reply have
  // been taken over by now, and NewRecordBuffer, if given, is filled.
  return found;
}

bool TRangeFindCursor::RemoteLocate(uint16_t NumberOfFields, const TKeyFields& Fields,
                                    const uint8_t* RecordBuffer, bool IsCaseInsensitive,
                                    uint16_t LastPartialLength, uint8_t* NewRecordBuffer) {
  // The list has a fixed size on the wire, whatever the number of fields, and NumberOfFields says
  // how many count. Each entry takes two bytes, low byte first, so entry 2 lies at bytes 4 and 5.
  std::array<uint8_t, kLocateFieldListSize> fieldList{};
  for (std::size_t i = 0; i < Fields.size(); ++i)
    PutLittleEndian<uint16_t>(fieldList, i * sizeof(uint16_t), Fields[i]);
  bool found = false;
  RemoteRecordExchange(
      REQUEST_LOCATE,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.PackWord(NumberOfFields);
        Request.Pack(fieldList.data(), static_cast<int32_t>(fieldList.size()));
        // The values sought travel inside a whole record, so RecordBuffer must hold FRecordSize
        // bytes even for a single field.
        Request.Pack(RecordBuffer, FRecordSize);
        Request.PackBoolean(IsCaseInsensitive);
        Request.PackWord(LastPartialLength);
        Request.PackBoolean(NewRecordBuffer != nullptr);
      },
      [&found](TRemoteUnpacker& Reply) { found = Reply.UnpackBoolean(); }, NewRecordBuffer);
  return found;
}

void TRangeFindCursor::RemoteSetRange(bool KeysProvided, const uint8_t* BeginBuffer,
                                      int32_t BeginFieldCount, const uint8_t* EndBuffer,
                                      int32_t EndFieldCount) {
  // A missing buffer is a key of zero bytes; the server pads each key after
  // its field count, as a local range does.
  const auto keyOf = [&](const uint8_t* Buffer) {
    // The array is zeroed at the start, so a missing buffer can be answered with it as it is.
    std::array<uint8_t, kKeyBufferSize> key{};
    if (Buffer == nullptr) return key;
    if (KeysProvided)
      std::memcpy(key.data(), Buffer, FIndex.FKeySize);
    else
      FIndex.GetKeyValues(Buffer, key.data());
    return key;
  };
  // Both keys are built before the exchange starts, so nothing is sent if that fails.
  const std::array<uint8_t, kKeyBufferSize> beginKey = keyOf(BeginBuffer);
  const std::array<uint8_t, kKeyBufferSize> endKey = keyOf(EndBuffer);
  RemoteStateExchange(REQUEST_SETRANGE, [&](TRemotePacker& Request) {
    PackRemotePosition(Request);
    // Only the index's key size is sent, not the whole array. The field count after each key tells
    // the server how much of it was given.
    Request.Pack(beginKey.data(), FIndex.FKeySize);
    Request.PackInteger(BeginFieldCount);
    Request.Pack(endKey.data(), FIndex.FKeySize);
    Request.PackInteger(EndFieldCount);
  });
  // Set only once the server has answered; if the exchange raises an error, the flag keeps its
  // former value.
  FRange.FRangeInEffect = true;
}

void TRangeFindCursor::RemoteResetRange() {
  // The position goes along so that the server starts from the client's record, not from where its
  // own cursor may have read ahead to.
  RemoteStateExchange(REQUEST_RESETRANGE,
                      [this](TRemotePacker& Request) { PackRemotePosition(Request); });
  FRange.FRangeInEffect = false;
}

}  // namespace kolvex
