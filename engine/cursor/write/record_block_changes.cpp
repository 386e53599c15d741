// Batch forms of append, modify and delete: one call changes records on
// behalf of a caller that holds their values in a parameter buffer and
// their positions as bookmarks, and reads each outcome from the record's
// header instead of an error.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

// Carries out batch appends and updates one record per call and deletes a run of records per call,
// writing a status and, where it fails, an error code into the record header. On a local cursor
// the parameters go into the record buffer first, then the ordinary append, modify or delete runs
// and a standard exception becomes an outcome. On a remote cursor the same inputs are packed into
// one request and the reply is copied over the caller's buffers; an exception from that exchange
// is not turned into an outcome here. The count returned covers only records really changed, so
// the header tells why one was not.
constexpr uint8_t kBlockDone = 0;
// Also marks a successful delete: with KOLVEX_NONE this call removed the record, with
// KOLVEX_KEYORRECDELETED its bookmark was not found.
constexpr uint8_t kBlockRecordGone = 1;
constexpr uint8_t kBlockFailed = 2;

// The code shares the header's record number field, so it is written only when the status is not
// kBlockDone; after an append the number AppendRecord put there survives.
void PutBlockOutcome(uint8_t* RecordBuffer, uint8_t Status, uint16_t Code) {
  TDataCursor::PutRecordStatus(RecordBuffer, Status);
  if (Status != kBlockDone) TDataCursor::PutRecordNo(RecordBuffer, Code);
}

// The parameter buffer as a server takes it: each BLOB field's byte count
// followed by the bytes themselves in place of the pointer to them.
std::vector<uint8_t> InlineBlockParams(const TDataCursor& Cursor,
                                       const uint8_t* ParamRecordBuffer) {
  std::vector<uint8_t> inlined;
  const uint8_t* param = ParamRecordBuffer;
  for (int32_t position = 1; position <= Cursor.FieldCount(); ++position) {
    const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(position);
    inlined.push_back(*param++);
    if (field.DataType != kDataTypeBlob) {
      inlined.insert(inlined.end(), param, param + field.DataSize);
      param += field.DataSize;
      continue;
    }
    // A negative count is sent as zero. The presence byte is not consulted here, so a positive
    // count needs a readable pointer even for an absent field.
    const int32_t count = std::max(GetLittleEndian<int32_t>({param, 4}, 0), 0);
    const uint8_t* bytes = nullptr;
    std::memcpy(&bytes, param + 4, sizeof bytes);
    param += 4 + TDataCursor::kBlockParamPointerSize;
    // An offset rather than a pointer, because growing the vector may move its storage. A BLOB of
    // 3 bytes adds 8 in all: 1 for presence, 4 for the count, 3 for the value.
    const std::size_t at = inlined.size();
    inlined.resize(at + 4);
    PutLittleEndian<int32_t>({inlined.data() + at, 4}, 0, count);
    if (count > 0) inlined.insert(inlined.end(), bytes, bytes + count);
  }
  return inlined;
}

}  // namespace

// Walks the parameters in field order and overwrites only fields whose presence byte is 1; the
// others keep what RecordBuffer already holds. BLOB values stay open for the append or modify that
// follows to write, and the caller ends with CancelAllBlobs.
void TDataCursor::PutBlockParams(const uint8_t* ParamRecordBuffer, uint8_t* RecordBuffer) {
  const uint8_t* param = ParamRecordBuffer;
  for (uint16_t position = 1; position <= FFieldCount; ++position) {
    const TFieldDefinition& field = FFieldDefinitions[position - 1u];
    const bool present = *param++ == 1;
    if (field.DataType != kDataTypeBlob) {
      if (present) PutField(position, RecordBuffer, param, false, false);
      param += field.DataSize;
      continue;
    }
    const int32_t count = GetLittleEndian<int32_t>({param, 4}, 0);
    const uint8_t* bytes = nullptr;
    std::memcpy(&bytes, param + 4, sizeof bytes);
    param += 4 + kBlockParamPointerSize;
    // Tested only after param has passed the count and pointer, or the next field would be read
    // from the wrong place.
    if (!present) continue;
    int32_t size = 0;
    OpenBlob(position, RecordBuffer, kBlobOpenWrite, false, false, size);
    // A present field with a count of zero thus ends up empty instead of keeping its old value.
    TruncateBlob(position, RecordBuffer, 0, false);
    if (count > 0) PutBlob(position, RecordBuffer, 0, bytes, count, false);
  }
}

void TDataCursor::AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer,
                                 uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsAdded = 0;
  if (IsRemote()) {
    RecordsAdded = RemoteRecordBlockChange(REQUEST_ADDRECORDBLOCK, ParamRecordBuffer, RecordBuffer,
                                           BookmarkBuffer);
    return;
  }
  try {
    PutBlockParams(ParamRecordBuffer, RecordBuffer);
    AppendRecord(RecordBuffer, true, true, false, false, false);
    PutBlockOutcome(RecordBuffer, kBlockDone, KOLVEX_NONE);
    // Taken after the append, when the cursor stands on the new record.
    GetBookmark(BookmarkBuffer);
    RecordsAdded = 1;
  } catch (const std::exception& e) {
    CancelRecord();
    PutBlockOutcome(RecordBuffer, kBlockFailed, ConvertExceptionToCode(e));
  }
  CancelAllBlobs(RecordBuffer);
}

void TDataCursor::UpdateRecordBlock(int32_t& RecordsUpdated, const uint8_t* ParamRecordBuffer,
                                    uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsUpdated = 0;
  if (IsRemote()) {
    RecordsUpdated = RemoteRecordBlockChange(REQUEST_UPDATERECORDBLOCK, ParamRecordBuffer,
                                             RecordBuffer, BookmarkBuffer);
    return;
  }
  try {
    if (!SetToBookmark(BookmarkBuffer, false, false)) {
      // Returning here skips CancelAllBlobs, as no parameter has been put and no BLOB opened yet.
      PutBlockOutcome(RecordBuffer, kBlockRecordGone, KOLVEX_KEYORRECDELETED);
      return;
    }
    // Unless the cursor is exclusive, RecordBuffer must arrive with the hash of the record as the
    // caller last read it: a mismatch raises an error and ends as kBlockFailed. The call then
    // overwrites the buffer with the current record, so the parameters can only be put afterwards.
    const uint16_t result = GetCurrentRecord(RecordBuffer, true);
    // Begin, end and no-record positions come back as codes, not exceptions; raising them leads to
    // the same handler.
    if (result != KOLVEX_NONE) RaiseCursorError(result);
    PutBlockParams(ParamRecordBuffer, RecordBuffer);
    ModifyRecord(RecordBuffer, true, true, false);
    PutBlockOutcome(RecordBuffer, kBlockDone, KOLVEX_NONE);
    GetBookmark(BookmarkBuffer);
    RecordsUpdated = 1;
  } catch (const std::exception& e) {
    // Under pessimistic locking GetCurrentRecord took the record lock, and a modify that fails
    // before its own unlock leaves it held.
    CancelRecord();
    PutBlockOutcome(RecordBuffer, kBlockFailed, ConvertExceptionToCode(e));
  }
  CancelAllBlobs(RecordBuffer);
}

// Each entry has its own outcome, and one that fails with a standard exception does not stop those
// after it. Zero or negative NumRecords does nothing locally.
void TDataCursor::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted,
                                    uint8_t* RecordsBuffer, const uint8_t* BookmarksBuffer) {
  RecordsDeleted = 0;
  if (IsRemote()) {
    RecordsDeleted = RemoteDeleteRecordBlock(NumRecords, RecordsBuffer, BookmarksBuffer);
    return;
  }
  const int32_t bookmarkSize = BookmarkSize();
  for (int32_t entry = 0; entry < NumRecords; ++entry) {
    // Widened before multiplying: entry 70000 with records of 40000 bytes lies at 2,800,000,000,
    // beyond a signed 32-bit offset.
    uint8_t* record = RecordsBuffer + static_cast<std::size_t>(entry) * FRecordSize;
    const uint8_t* bookmark = BookmarksBuffer + static_cast<std::size_t>(entry) * bookmarkSize;
    try {
      if (!SetToBookmark(bookmark, false, false)) {
        PutBlockOutcome(record, kBlockRecordGone, KOLVEX_KEYORRECDELETED);
        continue;
      }
      // Compares the hash in this entry's record with the current one unless the cursor is
      // exclusive, so the entries must hold the records as read.
      DeleteRecord(record, true);
      // The next entry's record may be the one the delete moved onto.
      ReadLockOrDetectChanges();
      try {
        MoveBy(-1);
      } catch (...) {
        ReadUnlockTable();
        throw;
      }
      ReadUnlockTable();
      PutBlockOutcome(record, kBlockRecordGone, KOLVEX_NONE);
      ++RecordsDeleted;
    } catch (const std::exception& e) {
      // No CancelRecord is needed, since DeleteRecord releases its record lock and empties the
      // last record itself when it fails.
      PutBlockOutcome(record, kBlockFailed, ConvertExceptionToCode(e));
    }
  }
}

// ---- Remote ----

int32_t TDataCursor::RemoteRecordBlockChange(uint16_t Code, const uint8_t* ParamRecordBuffer,
                                             uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  const auto recordSize = std::size_t{FRecordSize};
  const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
  // The caller's BLOB pointers mean nothing in another process, so the values themselves travel.
  const std::vector<uint8_t> params = InlineBlockParams(*this, ParamRecordBuffer);
  int32_t changed = 0;
  std::vector<uint8_t> record;
  std::vector<uint8_t> bookmark;
  RemoteStateExchange(
      Code,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        Request.Pack(params.data(), static_cast<int32_t>(params.size()));
        Request.Pack(RecordBuffer, static_cast<int32_t>(recordSize));
        // An append has no bookmark to send, yet both requests get one back.
        if (Code == REQUEST_UPDATERECORDBLOCK)
          Request.Pack(BookmarkBuffer, static_cast<int32_t>(bookmarkSize));
      },
      [&](TRemoteUnpacker& Reply) {
        changed = UnpackRemoteBlockCount(Reply, 1);
        // The record comes back with its outcome in its header.
        UnpackRemoteRecordEntries(Reply, 1, record, bookmark);
      });
  // Copied only once the exchange has returned, so one that throws leaves the caller's buffers as
  // they were.
  std::memcpy(RecordBuffer, record.data(), recordSize);
  std::memcpy(BookmarkBuffer, bookmark.data(), bookmarkSize);
  return changed;
}

int32_t TDataCursor::RemoteDeleteRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer,
                                             const uint8_t* BookmarksBuffer) {
  // A negative count becomes zero, but the request is still sent.
  const int32_t count = std::max(NumRecords, 0);
  int32_t deleted = 0;
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  RemoteStateExchange(
      REQUEST_DELETERECORDBLOCK,
      [&](TRemotePacker& Request) {
        PackRemotePosition(Request);
        PackRemoteRecordEntries(Request, count, RecordsBuffer, BookmarksBuffer);
      },
      [&](TRemoteUnpacker& Reply) {
        deleted = UnpackRemoteBlockCount(Reply, count);
        // Each record comes back with its outcome in its header.
        UnpackRemoteRecordEntries(Reply, count, records, bookmarks);
      });
  // The returned bookmarks are dropped: the caller's are read-only, and only the records carry
  // outcomes.
  std::copy(records.begin(), records.end(), RecordsBuffer);
  return deleted;
}

}  // namespace kolvex
