// Batch forms of append, modify and delete: one call changes records on
// behalf of a caller that holds their values in a parameter buffer and
// their positions as bookmarks, and reads each outcome from the record's
// header instead of an error.
#include <cstring>
#include <exception>

#include "engine/core/base/byte_order.h"
#include "engine/core/base/data_types.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

namespace {

constexpr uint8_t kBlockDone = 0;
constexpr uint8_t kBlockRecordGone = 1;
constexpr uint8_t kBlockFailed = 2;

void PutBlockOutcome(uint8_t* RecordBuffer, uint8_t Status, uint16_t Code) {
  TDataCursor::PutRecordStatus(RecordBuffer, Status);
  if (Status != kBlockDone) TDataCursor::PutRecordNo(RecordBuffer, Code);
}

}  // namespace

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
    if (!present) continue;
    int32_t size = 0;
    OpenBlob(position, RecordBuffer, kBlobOpenWrite, false, false, size);
    TruncateBlob(position, RecordBuffer, 0, false);
    if (count > 0) PutBlob(position, RecordBuffer, 0, bytes, count, false);
  }
}

void TDataCursor::AddRecordBlock(int32_t& RecordsAdded, const uint8_t* ParamRecordBuffer,
                                 uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  RecordsAdded = 0;
  try {
    PutBlockParams(ParamRecordBuffer, RecordBuffer);
    AppendRecord(RecordBuffer, true, true, false, false, false);
    PutBlockOutcome(RecordBuffer, kBlockDone, KOLVEX_NONE);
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
  try {
    if (!SetToBookmark(BookmarkBuffer, false, false)) {
      PutBlockOutcome(RecordBuffer, kBlockRecordGone, KOLVEX_KEYORRECDELETED);
      return;
    }
    const uint16_t result = GetCurrentRecord(RecordBuffer, true);
    if (result != KOLVEX_NONE) RaiseCursorError(result);
    PutBlockParams(ParamRecordBuffer, RecordBuffer);
    ModifyRecord(RecordBuffer, true, true, false);
    PutBlockOutcome(RecordBuffer, kBlockDone, KOLVEX_NONE);
    GetBookmark(BookmarkBuffer);
    RecordsUpdated = 1;
  } catch (const std::exception& e) {
    CancelRecord();
    PutBlockOutcome(RecordBuffer, kBlockFailed, ConvertExceptionToCode(e));
  }
  CancelAllBlobs(RecordBuffer);
}

void TDataCursor::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted,
                                    uint8_t* RecordsBuffer, const uint8_t* BookmarksBuffer) {
  RecordsDeleted = 0;
  const int32_t bookmarkSize = BookmarkSize();
  for (int32_t entry = 0; entry < NumRecords; ++entry) {
    uint8_t* record = RecordsBuffer + static_cast<std::size_t>(entry) * FRecordSize;
    const uint8_t* bookmark = BookmarksBuffer + static_cast<std::size_t>(entry) * bookmarkSize;
    try {
      if (!SetToBookmark(bookmark, false, false)) {
        PutBlockOutcome(record, kBlockRecordGone, KOLVEX_KEYORRECDELETED);
        continue;
      }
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
      PutBlockOutcome(record, kBlockFailed, ConvertExceptionToCode(e));
    }
  }
}

}  // namespace kolvex
