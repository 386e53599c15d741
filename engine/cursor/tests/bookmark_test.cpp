// Bookmarks in index order (the current key) and in physical order (the
// record number): the round trip, their order, and returning to a record
// that is gone, exactly and nearest.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/key_images.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/keyed_table_support.h"
#include "engine/cursor/tests/physical_order_probe.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::KeyOf;
using testing::TempDirectory;

// Checks that a cursor can save its position as a bookmark and return to it, first in index order
// and then in physical order. The fixture builds a table whose keys are 3 apart, so there are gaps
// around a removed key, and the helpers turn keys and positions into plain integers to compare. In
// index order a bookmark is the current key's bytes; in physical order it is the four bytes of the
// record number, which RecordBookmark builds by hand. The tests share one cursor, and seeking or
// setting a bookmark moves it, so the order of calls within a test matters.
std::vector<uint8_t> RecordBookmark(int32_t RecordNum) {
  std::vector<uint8_t> bookmark(4);
  std::memcpy(bookmark.data(), &RecordNum, sizeof RecordNum);  // little-endian host
  return bookmark;
}

class BookmarkTest : public ::testing::Test {
 protected:
  // "Marks": Num and Name with the primary index unique on Num, and records
  // with Num = 0, 3, 6, ... in the order 1, 2, 3, ... of their slots.
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Marks", folder_.path() + "/", false, false);
    TIndexDefinition primary;
    // One leading byte plus the four bytes of the integer, the same layout CurrentValue decodes.
    primary.KeySize = 5;
    primary.KeyUnique = true;
    primary.KeyFieldCount = 1;
    primary.KeyFields[0] = 1;
    const std::vector<TFieldDefinition> fields = testing::TestFields(false);
    const std::vector<TIndexDefinition> indexes = {primary};
    TDataTable& created = directory_->CreateDataTable("Marks", 0, 1, 0, false, "", "", 1024, 512,
                                                      -1, fields, indexes, false, false, false);
    directory_->CloseDataTable(created, true, false, false, false);
    cursor_ = std::make_unique<TDataCursor>(*directory_);
    cursor_->SetTableName("Marks");
    cursor_->OpenCursor();
    TDataTable& table = *cursor_->DataTable();
    {
      testing::TTableWriteLock lock(table);
      for (int32_t i = 0; i < kRecords; ++i) {
        // Asked for before the record is added, so that the index entry below can name the slot.
        // With i = 10 the record gets number 11 and Num 30.
        const int32_t recordNum = table.GetNextFreeRecordNumber();
        testing::CacheTestRecord(table, 0, 3 * i);
        cursor_->IndexTree()->InsertKey(KeyOf(3 * i).data(), recordNum);
      }
      // Flushed while the write lock is still held.
      table.FlushBuffers();
    }
    // The cursor was opened on an empty table and has to pick up the records added since.
    cursor_->ForceRefresh();
  }
  void TearDown() override {
    // The cursor was built on a directory of this session, so it goes before the session is
    // closed.
    cursor_.reset();
    GetDataSessions().CloseDataSession(session_);
  }

  // Decodes Num from the current key: bytes 1 to 4, high byte first, with the sign bit flipped.
  // Bytes 80 00 00 03 give 3. The flip makes negative numbers sort below positive ones when keys
  // are compared as bytes.
  int32_t CurrentValue() const {
    uint32_t image = 0;
    for (int i = 1; i <= 4; ++i) image = image << 8 | cursor_->CurrentKey()[i];
    return static_cast<int32_t>(image ^ 0x80000000U);
  }
  // The size is asked for on each call because it follows the active order: 5 bytes by key, 4 by
  // record number.
  std::vector<uint8_t> Bookmark() const {
    std::vector<uint8_t> bookmark(cursor_->BookmarkSize());
    cursor_->GetBookmark(bookmark.data());
    return bookmark;
  }
  // Moves the cursor as a side effect. The seek's result is not checked, so Value should be a Num
  // that is in the index.
  std::vector<uint8_t> BookmarkAt(int32_t Value) {
    cursor_->SeekKey(KeyOf(Value).data(), true, false);
    return Bookmark();
  }

  static constexpr int32_t kRecords = 300;
  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(BookmarkTest, AKeyBookmarkReturnsToItsRecordAndOrdersAsTheIndex) {
  EXPECT_EQ(cursor_->BookmarkSize(), 5);
  for (int32_t value : {0, 150, 3 * (kRecords - 1)}) {
    SCOPED_TRACE(value);
    const std::vector<uint8_t> bookmark = BookmarkAt(value);
    EXPECT_EQ(bookmark, KeyOf(value));
    // Moves away first, to Num 897 and then back 100 keys to 597, which is none of the tested
    // values, so the return has to be a real move.
    cursor_->PositionLast();
    cursor_->MoveBy(-100);
    EXPECT_TRUE(cursor_->SetToBookmark(bookmark.data(), false, false));
    EXPECT_EQ(CurrentValue(), value);
    EXPECT_EQ(Bookmark(), bookmark);
  }
  const std::vector<uint8_t> low = BookmarkAt(3);
  const std::vector<uint8_t> high = BookmarkAt(9);
  EXPECT_EQ(cursor_->CompareBookmarks(low.data(), high.data()), -1);
  EXPECT_EQ(cursor_->CompareBookmarks(high.data(), low.data()), 1);
  EXPECT_EQ(cursor_->CompareBookmarks(high.data(), high.data()), 0);
  // Filled with 0xFF so that a byte ClearBookmark failed to reset would show.
  std::vector<uint8_t> cleared(cursor_->BookmarkSize(), 0xFF);
  cursor_->ClearBookmark(cleared.data());
  EXPECT_EQ(cleared, std::vector<uint8_t>(5, 0));
}

TEST_F(BookmarkTest, AKeyThatIsGoneIsFoundOnlyNearest) {
  const std::vector<uint8_t> bookmark = BookmarkAt(30);
  {
    testing::TTableWriteLock lock(*cursor_->DataTable());
    // Only the index entry goes; its neighbours 27 and 33 remain.
    cursor_->IndexTree()->DeleteKey(KeyOf(30).data());
    cursor_->DataTable()->FlushBuffers();
  }
  // A failed exact return still moves the cursor, here to the key before the gap, while the
  // nearest search below succeeds on the key after it.
  EXPECT_FALSE(cursor_->SetToBookmark(bookmark.data(), false, false));
  EXPECT_EQ(CurrentValue(), 27);
  EXPECT_TRUE(cursor_->SetToBookmark(bookmark.data(), true, false));
  EXPECT_EQ(CurrentValue(), 33);
}

TEST_F(BookmarkTest, ARecordNumberBookmarkIsClampedAndFindsTheNearestVisibleRecord) {
  // Record 7 deleted: no longer visible in physical order.
  std::set<int32_t> visible;
  for (int32_t record = 1; record <= kRecords; ++record)
    if (record != 7) visible.insert(record);
  // From here on the cursor's bookmarks are record numbers, as the size of 4 confirms.
  TPhysicalOrderProbe::ShowRecords(*cursor_, visible);
  EXPECT_EQ(cursor_->BookmarkSize(), 4);

  const struct {
    const char* Name;
    int32_t Bookmark;
    bool NearSet;
    bool Result;
    // The record number the cursor stands on afterwards, checked even where Result is false.
    int32_t Lands;
  } cases[] = {
      {"a visible record", 5, false, true, 5},
      {"a deleted record, exactly", 7, false, false, 8},
      {"a deleted record, nearest", 7, true, true, 8},
      {"a negative number", -4, true, true, 1},
      {"a negative number, exactly", -4, false, false, 1},
      {"past the last slot", kRecords + 50, true, true, kRecords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    cursor_->PositionFirst();
    EXPECT_EQ(cursor_->SetToBookmark(RecordBookmark(c.Bookmark).data(), c.NearSet, false),
              c.Result);
    EXPECT_EQ(TPhysicalOrderProbe::RecordNumber(*cursor_), c.Lands);
    // A new bookmark names the record reached, not the one asked for: after asking for 7 it holds
    // 8.
    EXPECT_EQ(Bookmark(), RecordBookmark(c.Lands));
  }
  // A bookmark of 0 leaves the position.
  ASSERT_TRUE(cursor_->SetToBookmark(RecordBookmark(12).data(), false, false));
  // Unlike -4, which is clamped to record 1, 0 reports success and stays on 12.
  EXPECT_TRUE(cursor_->SetToBookmark(RecordBookmark(0).data(), true, false));
  EXPECT_EQ(TPhysicalOrderProbe::RecordNumber(*cursor_), 12);

  EXPECT_EQ(cursor_->CompareBookmarks(RecordBookmark(7).data(), RecordBookmark(3).data()), 1);
  EXPECT_EQ(cursor_->CompareBookmarks(RecordBookmark(3).data(), RecordBookmark(7).data()), -1);
  // Record numbers compare as signed integers; as unsigned ones, -1 would come out above 1.
  EXPECT_EQ(cursor_->CompareBookmarks(RecordBookmark(-1).data(), RecordBookmark(1).data()), -1);
  EXPECT_EQ(cursor_->CompareBookmarks(RecordBookmark(4).data(), RecordBookmark(4).data()), 0);
}

}  // namespace
}  // namespace kolvex
