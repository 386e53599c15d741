// Record blocks: many records and their bookmarks handed over in one call,
// read forward or backward from the ends, a record number, a bookmark or
// the current position, and a block of bookmarked records read again.
//
// A block's arrays are the caller's spans; an entry is filled only where
// both spans hold it, so that a count larger than the arrays never writes
// past them.
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/data_file.h"
#include "engine/cursor/read/read_cursor.h"
#include "engine/cursor/read/read_operation.h"

namespace kolvex {

namespace {

// The outcome of a refreshed entry in its record's status byte.
constexpr uint8_t kEntryRead = 0;
// The record number field of such an entry holds KOLVEX_KEYORRECDELETED, and the rest of its
// record is zero.
constexpr uint8_t kEntryGone = 1;
// The record number field of such an entry holds the error code made from the exception.
constexpr uint8_t kEntryFailed = 2;

}  // namespace

// The number of entries a block may fill: the least of the count asked for, the whole records that
// fit and the whole bookmarks that fit. With 10 asked for, 850 bytes for records of 100 and 120
// bytes for bookmarks of 20, the limits are 10, 8 and 6, and the block gets 6. A negative count
// gives 0.
int32_t TPositionedCursor::RecordBlockCapacity(int32_t NumRecords, std::span<uint8_t> RecordsBuffer,
                                               std::span<uint8_t> BookmarksBuffer) const {
  const std::size_t records = FRecordSize == 0 ? 0 : RecordsBuffer.size() / FRecordSize;
  const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
  // Bookmarks of size 0 take no room, so the records alone set the limit; this also avoids a
  // division by zero.
  const std::size_t bookmarks = bookmarkSize == 0 ? records : BookmarksBuffer.size() / bookmarkSize;
  const std::size_t room = std::min(records, bookmarks);
  return static_cast<int32_t>(
      std::min<std::size_t>(static_cast<std::size_t>(std::max(NumRecords, 0)), room));
}

// Steps first and reads afterwards, so a caller leaves the cursor one record before the first one
// wanted. NumRecords comes in as the count asked for and goes out as the count filled. KOLVEX_NONE
// means that the wanted count was reached, even if no record follows; with no room for an entry
// the cursor does not move.
uint16_t TPositionedCursor::FillRecordBlockForward(int32_t& NumRecords,
                                                   std::span<uint8_t> RecordsBuffer,
                                                   std::span<uint8_t> BookmarksBuffer) {
  const int32_t wanted = RecordBlockCapacity(NumRecords, RecordsBuffer, BookmarksBuffer);
  const int32_t bookmarkSize = BookmarkSize();
  uint16_t result = KOLVEX_NONE;
  int32_t filled = 0;
  for (; filled < wanted; ++filled) {
    // From BOF the step is the move to the first record. At EOF there is no step, and the check
    // after the read ends the block.
    if (FPosition.FBOF)
      PositionFirst();
    else if (!FPosition.FEOF)
      MoveBy(1);
    ReadAndVerifyCurrentRecord(kReadForward);
    uint8_t* record = RecordsBuffer.data() + std::size_t{FRecordSize} * filled;
    uint8_t* bookmark = BookmarksBuffer.data() + static_cast<std::size_t>(bookmarkSize) * filled;
    // The end is known only after the read. With 5 wanted and 3 records left, entries 0 to 2 are
    // filled, entry 3 is cleared and NumRecords becomes 3. Entry 3 lies within the arrays because
    // filled is still below wanted here.
    if (FPosition.FEOF) {
      ClearRecord(record);
      ClearBookmark(bookmark);
      result = KOLVEX_EOF;
      break;
    }
    CopyCurrentRecord(record);
    GetBookmark(bookmark);
  }
  NumRecords = filled;
  return result;
}

// The mirror of the forward filling: the cursor starts one record after the first one wanted and
// steps towards BOF. Records arrive in reverse, so they are stored from the last entry down, and
// the caller still sees them in the cursor's order.
uint16_t TPositionedCursor::FillRecordBlockBackward(int32_t& NumRecords,
                                                    std::span<uint8_t> RecordsBuffer,
                                                    std::span<uint8_t> BookmarksBuffer) {
  const int32_t wanted = RecordBlockCapacity(NumRecords, RecordsBuffer, BookmarksBuffer);
  const auto recordSize = std::size_t{FRecordSize};
  const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
  uint16_t result = KOLVEX_NONE;
  int32_t filled = 0;
  for (; filled < wanted; ++filled) {
    if (FPosition.FEOF)
      PositionLast();
    else if (!FPosition.FBOF)
      MoveBy(-1);
    ReadAndVerifyCurrentRecord(kReadBackward);
    // With 5 wanted, the first record read goes to entry 4, the next to entry 3, and so on.
    const auto entry = static_cast<std::size_t>(wanted - 1 - filled);
    if (FPosition.FBOF) {
      result = KOLVEX_BOF;
      break;
    }
    CopyCurrentRecord(RecordsBuffer.data() + recordSize * entry);
    GetBookmark(BookmarksBuffer.data() + bookmarkSize * entry);
  }
  // The filled entries end the arrays; they move to the front, and the
  // entries after them are cleared, so that the arrays run in forward order.
  if (filled < wanted) {
    // With 5 wanted and 2 filled, entries 3 and 4 move to 0 and 1, and entries 2 to 4 are cleared.
    // With none filled, nothing moves and all 5 are cleared.
    const auto first = static_cast<std::size_t>(wanted - filled);
    const auto count = static_cast<std::size_t>(filled);
    const auto rest = static_cast<std::size_t>(wanted) - count;
    // Source and target overlap when more than half the entries are filled (3 of 5: entries 2 to 4
    // move to 0 to 2), hence memmove and not memcpy.
    std::memmove(RecordsBuffer.data(), RecordsBuffer.data() + recordSize * first,
                 recordSize * count);
    std::memmove(BookmarksBuffer.data(), BookmarksBuffer.data() + bookmarkSize * first,
                 bookmarkSize * count);
    std::memset(RecordsBuffer.data() + recordSize * count, 0, recordSize * rest);
    std::memset(BookmarksBuffer.data() + bookmarkSize * count, 0, bookmarkSize * rest);
  }
  NumRecords = filled;
  return result;
}

uint16_t TPositionedCursor::ReadFirstRecordBlock(int32_t& NumRecords,
                                                 std::span<uint8_t> RecordsBuffer,
                                                 std::span<uint8_t> BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, {}, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  return UnderReadLock(*this, [&] {
    PositionFirst();
    // The filling steps before it reads, so the cursor goes back by one; otherwise the block would
    // begin with the second record.
    MoveBy(-1);
    return FillRecordBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
  });
}

// The block begins after the current record, which is not part of it. A full block leaves the
// cursor on its last record, so repeated calls walk through the table without gaps or repeats.
uint16_t TPositionedCursor::ReadNextRecordBlock(int32_t& NumRecords,
                                                std::span<uint8_t> RecordsBuffer,
                                                std::span<uint8_t> BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, {}, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  return UnderReadLock(
      *this, [&] { return FillRecordBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer); });
}

// The block ends with the record just before the current one. A full block leaves the cursor on
// its first entry, where the next call carries on.
uint16_t TPositionedCursor::ReadPriorRecordBlock(int32_t& NumRecords,
                                                 std::span<uint8_t> RecordsBuffer,
                                                 std::span<uint8_t> BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, {}, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  return UnderReadLock(
      *this, [&] { return FillRecordBlockBackward(NumRecords, RecordsBuffer, BookmarksBuffer); });
}

uint16_t TPositionedCursor::ReadLastRecordBlock(int32_t& NumRecords,
                                                std::span<uint8_t> RecordsBuffer,
                                                std::span<uint8_t> BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, {}, NumRecords, RecordsBuffer,
                                 BookmarksBuffer);
  return UnderReadLock(*this, [&] {
    PositionLast();
    // One step past the last record, so that the first backward step of the filling lands on it.
    MoveBy(1);
    return FillRecordBlockBackward(NumRecords, RecordsBuffer, BookmarksBuffer);
  });
}

// ReadOffset counts from 1: with 21 and a count of 10 the block holds records 21 to 30, as far as
// they exist.
uint16_t TPositionedCursor::ReadAbsoluteRecordBlock(int32_t ReadOffset, int32_t& NumRecords,
                                                    std::span<uint8_t> RecordsBuffer,
                                                    std::span<uint8_t> BookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(
        REQUEST_READABSOLUTERECORDBLOCK,
        [ReadOffset](TRemotePacker& Request) { Request.PackInteger(ReadOffset); }, NumRecords,
        RecordsBuffer, BookmarksBuffer);
  return UnderReadLock(*this, [&] {
    // On the record before ReadOffset (at BOF for the first), so that the
    // forward filling starts on record ReadOffset; physical order counts
    // the visible records as well.
    SeekRecordNumber(ReadOffset - 1);
    ReadAndVerifyCurrentRecord(kReadForward);
    return FillRecordBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
  });
}

// ReadOffset is relative to the bookmarked record: 0 begins the block on it, 1 on the record after
// it, -10 ten records before it. With ResetPosition the cursor returns to the bookmark; otherwise
// it stays where the filling ended.
uint16_t TPositionedCursor::ReadBookmarkRecordBlock(int32_t ReadOffset,
                                                    const uint8_t* BookmarkBuffer,
                                                    bool ResetPosition, int32_t& NumRecords,
                                                    std::span<uint8_t> RecordsBuffer,
                                                    std::span<uint8_t> BookmarksBuffer) {
  // The bookmark may be an entry of the arrays the block fills (the last
  // one of the block before): it is kept aside for the way back.
  const std::vector<uint8_t> bookmark(BookmarkBuffer, BookmarkBuffer + BookmarkSize());
  if (IsRemote())
    return RemoteReadRecordBlock(
        REQUEST_READBOOKMARKRECORDBLOCK,
        [&](TRemotePacker& Request) {
          Request.PackInteger(ReadOffset);
          Request.Pack(bookmark.data(), static_cast<int32_t>(bookmark.size()));
          Request.PackBoolean(ResetPosition);
        },
        NumRecords, RecordsBuffer, BookmarksBuffer);
  return UnderReadLock(*this, [&]() -> uint16_t {
    // A bookmark that cannot be found is reported as an empty block at EOF, and the arrays are
    // left untouched.
    if (!SetToBookmark(bookmark.data(), false, true)) {
      NumRecords = 0;
      return KOLVEX_EOF;
    }
    // One less than the offset, because the filling adds a step of its own: offset 0 moves by -1
    // and then by 1, back onto the bookmarked record.
    MoveBy(ReadOffset - 1);
    // The filling takes no step while FEOF is set. With the flag cleared, its own step and read
    // decide whether the end is reached.
    FPosition.FEOF = false;
    const uint16_t result = FillRecordBlockForward(NumRecords, RecordsBuffer, BookmarksBuffer);
    if (ResetPosition) SetToBookmark(bookmark.data(), false, true);
    return result;
  });
}

// Each entry's bookmark names the record to read again, and each entry gets its own outcome in its
// status byte, so one deleted record does not stop the others. The cursor moves from bookmark to
// bookmark, and its earlier position is not restored.
void TPositionedCursor::RefreshRecordBlock(int32_t NumRecords, std::span<uint8_t> RecordsBuffer,
                                           std::span<uint8_t> BookmarksBuffer) {
  if (IsRemote()) return RemoteRefreshRecordBlock(NumRecords, RecordsBuffer, BookmarksBuffer);
  // Done before the read lock is taken, since an operation under UnderReadLock may not call
  // another public reading operation.
  if (!DataSession().StrictChangeDetection()) Refresh();
  UnderReadLock(*this, [&] {
    const int32_t count = RecordBlockCapacity(NumRecords, RecordsBuffer, BookmarksBuffer);
    const auto recordSize = std::size_t{FRecordSize};
    const auto bookmarkSize = static_cast<std::size_t>(BookmarkSize());
    for (int32_t entry = 0; entry < count; ++entry) {
      uint8_t* record = RecordsBuffer.data() + recordSize * static_cast<std::size_t>(entry);
      uint8_t* bookmark = BookmarksBuffer.data() + bookmarkSize * static_cast<std::size_t>(entry);
      try {
        if (SetToBookmark(bookmark, false, true)) {
          CopyCurrentRecord(record);
          // Set after the copy, which overwrites the whole image including the status byte.
          PutRecordStatus(record, kEntryRead);
          GetBookmark(bookmark);
        } else {
          ClearRecord(record);
          PutRecordStatus(record, kEntryGone);
          PutRecordNo(record, KOLVEX_KEYORRECDELETED);
        }
      } catch (const std::exception& E) {
        // One record's failure is its entry's outcome; the block goes on.
        ClearRecord(record);
        // The status goes in after the clearing, which would wipe it. An exception not derived
        // from std::exception is not caught here and ends the whole block, with the lock given
        // back by UnderReadLock.
        PutRecordStatus(record, kEntryFailed);
        PutRecordNo(record, ConvertExceptionToCode(E));
      }
    }
  });
}

}  // namespace kolvex
