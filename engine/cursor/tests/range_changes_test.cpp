// A cursor with a range on an index keeps its count and its walk in step
// with changes: a record changed so that its key leaves the range is gone
// from both, one changed into the range appears, whether the change was
// made through the cursor itself or through another cursor on the table.
// The cursor always agrees with a cursor that sets the same range afresh;
// with a filter as well, the range's bitmap follows the changes too.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/tests/stock_table_support.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::kByStock;
using testing::TStockRow;

constexpr int32_t kLowStock = 3;
constexpr int32_t kHighStock = 6;
// The filter lets every record pass but this one.
constexpr int32_t kFilteredNum = 20;

bool PassesUnlessFilteredNum(void* ClientData, int32_t /*RecordSize*/, const uint8_t* RecordBuffer,
                             int32_t /*RecordNumber*/) {
  int32_t num = 0;
  bool blank = true;
  static_cast<TDataCursor*>(ClientData)->GetField(testing::kStockNum, RecordBuffer, &num, blank);
  return num != kFilteredNum;
}

class RangeChangesTest : public testing::TStockTableTest,
                         public ::testing::WithParamInterface<bool> {
 protected:
  bool Filtered() const { return GetParam(); }
  // A cursor on ByStock with the range of stocks kLowStock..kHighStock and,
  // when Filtered, the filter.
  TDataCursor& RangeCursor() {
    TDataCursor& cursor = NewCursor();
    cursor.SetIndexPos(kByStock);
    const std::vector<uint8_t> low = Image(cursor, {0, "", kLowStock});
    const std::vector<uint8_t> high = Image(cursor, {0, "", kHighStock});
    cursor.SetRange(false, low.data(), 0, high.data(), 0);
    if (Filtered()) {
      int32_t handle = 0;
      cursor.AddCallbackFilter(&cursor, &PassesUnlessFilteredNum, false, handle);
      cursor.ActivateFilter(handle);
    }
    return cursor;
  }
  std::vector<TStockRow> Expected() const {
    std::vector<TStockRow> visible;
    for (const TStockRow& row : model_)
      if (row.Stock >= kLowStock && row.Stock <= kHighStock &&
          (!Filtered() || row.Num != kFilteredNum))
        visible.push_back(row);
    return InOrder(visible, kByStock);
  }
  void Replace(const TStockRow& Old, const TStockRow& New) {
    for (TStockRow& row : model_)
      if (row == Old) row = New;
  }
  // Cursor's count (taken before anything else reads through it), its walk
  // and those of a fresh cursor with the same range are the model's.
  void ExpectInStep(TDataCursor& Cursor) {
    const std::vector<TStockRow> expected = Expected();
    const auto count = static_cast<int32_t>(expected.size());
    EXPECT_EQ(Cursor.RecordCount(), count);
    EXPECT_EQ(Rows(Cursor), expected);
    EXPECT_EQ(Cursor.RecordCount(), count);
    TDataCursor& fresh = RangeCursor();
    EXPECT_EQ(fresh.RecordCount(), count);
    EXPECT_EQ(Rows(fresh), expected);
  }

  std::vector<TStockRow> model_ = {{10, "a", 5}, {20, "b", 3}, {30, "c", 1}, {40, "d", 4},
                                   {50, "e", 8}, {60, "f", 6}, {70, "g", 2}};
};

TEST_P(RangeChangesTest, ChangesThroughTheCursorMoveRecordsOutOfTheCountAndTheWalk) {
  TDataCursor& writer = NewCursor();
  for (const TStockRow& row : model_) Append(writer, row);
  TDataCursor& ranged = RangeCursor();
  ExpectInStep(ranged);
  struct TChange {
    TStockRow Old;
    TStockRow New;
  };
  // Out of the range; within it to another place; the filtered record out.
  for (const TChange& change : {TChange{{40, "d", 4}, {40, "d", 9}},
                                TChange{{60, "f", 6}, {60, "f", 4}},
                                TChange{{20, "b", 3}, {20, "b", 7}}}) {
    SCOPED_TRACE(::testing::Message() << change.Old << " -> " << change.New);
    // The filtered record is not visible to the ranged cursor.
    TDataCursor& editor = Filtered() && change.Old.Num == kFilteredNum ? writer : ranged;
    ASSERT_TRUE(Find(editor, change.Old));
    ModifyCurrent(editor, change.New);
    Replace(change.Old, change.New);
    ExpectInStep(ranged);
  }
}

TEST_P(RangeChangesTest, ChangesThroughAnotherCursorAreSeenAtTheNextRead) {
  TDataCursor& writer = NewCursor();
  for (const TStockRow& row : model_) Append(writer, row);
  TDataCursor& ranged = RangeCursor();
  struct TChange {
    std::string Name;
    std::function<void()> Make;
  };
  const auto modify = [&](const TStockRow& Old, const TStockRow& New) {
    ASSERT_TRUE(Find(writer, Old));
    ModifyCurrent(writer, New);
    Replace(Old, New);
  };
  const std::vector<TChange> changes = {
      {"into the range", [&] { modify({50, "e", 8}, {50, "e", 4}); }},
      {"out of the range", [&] { modify({10, "a", 5}, {10, "a", 2}); }},
      {"out again", [&] { modify({20, "b", 3}, {20, "b", 9}); }},
      {"back in", [&] { modify({20, "b", 9}, {20, "b", 5}); }},
      {"appended into it",
       [&] {
         Append(writer, {80, "h", 6});
         model_.push_back({80, "h", 6});
       }},
      {"deleted from it",
       [&] {
         ASSERT_TRUE(Find(writer, {60, "f", 6}));
         DeleteCurrent(writer);
         std::erase(model_, TStockRow{60, "f", 6});
       }},
  };
  writer.SetIndexPos(kPrimaryIndexPos);
  for (const TChange& change : changes) {
    SCOPED_TRACE(change.Name);
    Rows(ranged);
    change.Make();
    // The count is the ranged cursor's once a read has caught up.
    ranged.Refresh();
    ExpectInStep(ranged);
  }
}

INSTANTIATE_TEST_SUITE_P(RangeAlone, RangeChangesTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(RangeAndFilter, RangeChangesTest, ::testing::Values(true));

}  // namespace
}  // namespace kolvex
