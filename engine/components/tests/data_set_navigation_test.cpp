// A dataset over an engine table moving through its records: a seeded walk
// against a model of the rows in each index's order (current row, end
// flags, record number), the empty table, record counts and IsSequenced
// with FilterRecordCounts on and off, and bookmark comparison.
//
// KOLVEX_DATASET_WALK_STEPS sets the steps of each walk.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/tests/environment_size.h"

namespace kolvex::components_test {
namespace {

// One row of "Items" as written, with its insertion rank (its RecordID).
struct TItemRow {
  int32_t Num;
  std::string Name;
  int32_t Rank;
};

// Writes the rows through a bare cursor and keeps a copy of each in Rows, so the expected order is
// worked out apart from the dataset under test.
class DataSetNavigationTest : public TEngineTableTest {
 protected:
  // "Items" with Count rows: Num falls as rows are added, Names repeat.
  void CreateItems(int32_t Count) {
    CreateItemsTable();
    TDataCursor cursor(*Database.Handle());
    cursor.SetTableName("Items");
    cursor.OpenCursor();
    std::vector<uint8_t> image(cursor.RecordSize());
    for (int32_t i = 0; i < Count; ++i) {
      // Nums run 1000, 997, 994 and so on. The first letter steps a, f, d, b, g, e, c and starts
      // over at the eighth row, so in larger tables ByName has ties to break.
      TItemRow row{1000 - 3 * i, std::string(1, static_cast<char>('a' + (i * 5) % 7)) + "x", i};
      cursor.InitRecord(image.data());
      cursor.PutField(kItemNum, image.data(), &row.Num, false, false);
      cursor.PutField(kItemName, image.data(), row.Name.c_str(), false, false);
      cursor.AppendRecord(image.data(), true, true, false, false, false);
      Rows.push_back(row);
    }
  }
  // The rows in the order of IndexName.
  std::vector<int32_t> NumsInOrder(const std::string& IndexName) const {
    // Sorts a copy, leaving Rows in insertion order. An empty name means order by Num; any other
    // name is taken as ByName.
    std::vector<TItemRow> rows = Rows;
    if (IndexName.empty())
      std::sort(rows.begin(), rows.end(),
                [](const TItemRow& a, const TItemRow& b) { return a.Num < b.Num; });
    else
      std::sort(rows.begin(), rows.end(), [](const TItemRow& a, const TItemRow& b) {
        // Equal names follow insertion order. Rows 0 and 7 are both "ax", so 1000 comes before
        // 979; breaking the tie by Num would turn them round.
        return std::tie(a.Name, a.Rank) < std::tie(b.Name, b.Rank);
      });
    std::vector<int32_t> nums;
    for (const TItemRow& row : rows) nums.push_back(row.Num);
    return nums;
  }

  std::vector<TItemRow> Rows;
};

// The dataset layer's view of a walk: the row shown and the end flags.
struct TWalkModel {
  // Num values in the order of the index under test; Position is a zero-based place in this list,
  // one less than the record number.
  std::vector<int32_t> Nums;
  int Position = 0;
  bool Bof = true;
  bool Eof = false;

  int Count() const { return static_cast<int>(Nums.size()); }
  void First() {
    Position = 0;
    Bof = true;
    Eof = false;
  }
  void Last() {
    Position = Count() - 1;
    Bof = false;
    Eof = true;
  }
  // A flag goes up when a move tries to pass the end, not on reaching the last row. With 60 rows,
  // 5 forward from position 57 aims at 62, stops at 59 and sets Eof; 2 forward lands on the same
  // row with Eof clear. Once a flag is up, further moves that way do nothing.
  void MoveBy(int distance) {
    if ((distance > 0 && Eof) || (distance < 0 && Bof) || distance == 0) return;
    Bof = Eof = false;
    const int target = Position + distance;
    if (target >= Count()) Eof = true;
    if (target < 0) Bof = true;
    Position = std::clamp(target, 0, Count() - 1);
  }
  // A move that lands on a row exactly (record number, bookmark).
  void GoTo(int position) {
    Position = position;
    Bof = Eof = false;
  }
};

// 400 steps per index unless the environment variable gives another number.
int WalkSteps() {
  return testing::SizeFromEnvironment("KOLVEX_DATASET_WALK_STEPS", 400);
}

TEST_F(DataSetNavigationTest, WalkFollowsTheIndexOrderWithEndFlagsAndRecordNumbers) {
  CreateItems(60);
  for (const std::string indexName : {"", "ByName"}) {
    SCOPED_TRACE("index '" + indexName + "'");
    TEngineTableDataSet dataSet(Database, "Items", indexName);
    dataSet.Open();
    // Seven buffers against 60 rows and moves of up to 10, so many steps leave the buffered window
    // and must fetch records anew.
    dataSet.SetBufferCount(7);
    TWalkModel model{NumsInOrder(indexName)};
    TField* num = dataSet.FieldByName("Num");
    // The fixed seed is set again for each index, so both walks make the same choices and a
    // failing step can be repeated.
    std::mt19937 random(20261213);
    // Each bookmark is kept with the model position it was taken at. The list lives inside the
    // loop, because a position means something in one index order only.
    std::vector<std::pair<TBookmark, int>> bookmarks;
    for (int step = 0; step < WalkSteps(); ++step) {
      std::string move;
      switch (random() % 6) {
        case 0:
          move = "First";
          dataSet.First();
          model.First();
          break;
        case 1:
          move = "Last";
          dataSet.Last();
          model.Last();
          break;
        case 2:
        case 3: {
          // From -10 to 10; zero is included and must change neither the row nor the flags.
          const int distance = static_cast<int>(random() % 21) - 10;
          move = "MoveBy " + std::to_string(distance);
          // The old position and the flags must be read before the model moves, because the
          // expected result is worked out from them.
          const int before = model.Position;
          const bool stuck = (distance > 0 && model.Eof) || (distance < 0 && model.Bof);
          model.MoveBy(distance);
          // MoveBy returns the signed number of rows really moved: 5 forward from position 57 of
          // 60 gives 2.
          EXPECT_EQ(dataSet.MoveBy(distance), stuck ? 0 : model.Position - before) << move;
          break;
        }
        case 4: {
          const int recNo = static_cast<int>(random() % model.Nums.size()) + 1;
          move = "RecNo " + std::to_string(recNo);
          dataSet.SetRecNo(recNo);
          // Asking for the record number already shown is no move, so the flags stay: after First,
          // record number 1 leaves Bof set. Going to a bookmark clears both flags even on the same
          // row.
          if (recNo != model.Position + 1) model.GoTo(recNo - 1);
          break;
        }
        case 5:
          // The first time through there is nothing to return to, so a bookmark is stored; later
          // it is an even chance between storing one and going back to one.
          if (bookmarks.empty() || random() % 2 == 0) {
            move = "GetBookmark";
            bookmarks.emplace_back(dataSet.GetBookmark(), model.Position);
          } else {
            const auto& [bookmark, position] = bookmarks[random() % bookmarks.size()];
            move = "GotoBookmark " + std::to_string(position);
            dataSet.GotoBookmark(bookmark);
            model.GoTo(position);
          }
          break;
      }
      // ASSERT ends the test at the first difference, since every later step would start from the
      // wrong row. The message names the step and the move.
      ASSERT_EQ(num->AsInteger(), model.Nums[static_cast<size_t>(model.Position)])
          << "step " << step << ": " << move;
      ASSERT_EQ(dataSet.Bof(), model.Bof) << "step " << step << ": " << move;
      ASSERT_EQ(dataSet.Eof(), model.Eof) << "step " << step << ": " << move;
      ASSERT_EQ(dataSet.RecNo(), model.Position + 1) << "step " << step << ": " << move;
    }
    EXPECT_EQ(dataSet.RecordCount(), model.Count());
  }
}

TEST_F(DataSetNavigationTest, EmptyTableHasNoRecordsAndNoCurrentRecord) {
  // Without rows both end flags are set together, the record number is 0 and the bookmark is
  // empty. Last and MoveBy must leave it so and raise nothing.
  CreateItems(0);
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  EXPECT_TRUE(dataSet.Bof());
  EXPECT_TRUE(dataSet.Eof());
  EXPECT_TRUE(dataSet.IsEmpty());
  EXPECT_EQ(dataSet.RecordCount(), 0);
  EXPECT_EQ(dataSet.RecNo(), 0);
  EXPECT_TRUE(dataSet.GetBookmark().empty());
  std::vector<uint8_t> buffer(dataSet.Handle()->RecordSize());
  EXPECT_FALSE(dataSet.GetCurrentRecord(buffer.data()));
  dataSet.Last();
  EXPECT_TRUE(dataSet.Bof() && dataSet.Eof());
  EXPECT_EQ(dataSet.MoveBy(3), 0);
  EXPECT_TRUE(dataSet.FieldByName("Num")->IsNull());
}

TEST_F(DataSetNavigationTest, CurrentRecordIsTheActiveOne) {
  CreateItems(5);
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.SetBufferCount(4);
  // From the last of five rows two back is position 2, Num 994. A row in the middle makes sure the
  // active buffer is copied, not the first or last one.
  dataSet.Last();
  dataSet.MoveBy(-2);
  std::vector<uint8_t> buffer(dataSet.Handle()->RecordSize());
  ASSERT_TRUE(dataSet.GetCurrentRecord(buffer.data()));
  int32_t value = 0;
  bool blank = true;
  dataSet.Handle()->GetField(kItemNum, buffer.data(), &value, blank);
  EXPECT_EQ(value, dataSet.FieldByName("Num")->AsInteger());
  EXPECT_EQ(value, NumsInOrder("")[2]);
}

// Passes the records whose Num is even.
bool EvenItemNum(void*, int32_t, const uint8_t* RecordBuffer, int32_t) {
  int32_t value = 0;
  // The filter gets the raw record, not a field, so the place of Num is fixed here as byte 26. A
  // change to the columns of "Items" or to the record layout must be followed here.
  std::memcpy(&value, RecordBuffer + 26, sizeof value);
  return value % 2 == 0;
}

TEST_F(DataSetNavigationTest, RecordCountsFollowFilterRecordCounts) {
  CreateItems(9);  // Nums 1000, 997, ... 976: five even ones
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  // Only the filter and the setting together lower the count to 5 and end the sequenced state;
  // each alone leaves 9 and true.
  const struct {
    bool FilterRecordCounts;
    bool Filtered;
    int RecordCount;
    bool Sequenced;
  } cases[] = {
      {true, false, 9, true},
      {true, true, 5, false},
      {false, false, 9, true},
      {false, true, 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "FilterRecordCounts " << c.FilterRecordCounts << ", filtered " << c.Filtered);
    // This setting belongs to the engine instance, not to the dataset, which is why it is put back
    // to true after the loop.
    GetEngineInstance().SetFilterRecordCounts(c.FilterRecordCounts);
    int32_t filter = 0;
    if (c.Filtered) {
      // Adding the filter hands back its number in the last argument, and that number is needed to
      // activate it and, at the end of the case, to drop it. A filter left behind would change the
      // counts of the next case.
      dataSet.Handle()->AddCallbackFilter(nullptr, &EvenItemNum, false, filter);
      dataSet.Handle()->ActivateFilter(filter);
    }
    dataSet.First();
    EXPECT_EQ(dataSet.RecordCount(), c.RecordCount);
    EXPECT_EQ(dataSet.IsSequenced(), c.Sequenced);
    // This count follows the filter whatever the setting says: also 5 in the last case, where
    // RecordCount stays at 9.
    EXPECT_EQ(dataSet.GetFilterRecordCount(), c.Filtered ? 5 : 9);
    if (c.Filtered) dataSet.Handle()->DropFilter(filter);
  }
  GetEngineInstance().SetFilterRecordCounts(true);
}

TEST_F(DataSetNavigationTest, BookmarksCompareInIndexOrder) {
  CreateItems(6);
  for (const std::string indexName : {"", "ByName"}) {
    SCOPED_TRACE("index '" + indexName + "'");
    TEngineTableDataSet dataSet(Database, "Items", indexName);
    dataSet.Open();
    std::vector<TBookmark> marks;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) marks.push_back(dataSet.GetBookmark());
    ASSERT_EQ(marks.size(), 6U);
    EXPECT_EQ(dataSet.CompareBookmarks({}, {}), 0);
    // An empty bookmark sorts after a real one, and two empty ones are equal.
    EXPECT_EQ(dataSet.CompareBookmarks(marks[0], {}), -1);
    EXPECT_EQ(dataSet.CompareBookmarks({}, marks[0]), 1);
    // Compares every pair both ways round and each mark with itself, so the sign must flip with
    // the arguments and be 0 on the diagonal.
    for (size_t i = 0; i < marks.size(); ++i)
      for (size_t j = 0; j < marks.size(); ++j)
        EXPECT_EQ(dataSet.CompareBookmarks(marks[i], marks[j]), i < j   ? -1
                                                                : i > j ? 1
                                                                        : 0)
            << i << " against " << j;
    EXPECT_TRUE(dataSet.BookmarkValid(marks[3]));
    EXPECT_FALSE(dataSet.BookmarkValid({}));
  }
}

TEST_F(DataSetNavigationTest, SwitchingIndexKeepsTheRecordAndTakesTheNewOrder) {
  CreateItems(12);
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.SetBufferCount(4);
  // Five on from the first of twelve rows is Num 982, a row that must stay current through both
  // switches.
  dataSet.MoveBy(5);
  const int32_t shown = dataSet.FieldByName("Num")->AsInteger();
  const int primaryBookmarkSize = dataSet.BookmarkSize();
  // The dataset starts on the primary order, so ByName comes first and the empty name then tests
  // the way back.
  for (const std::string indexName : {"ByName", ""}) {
    SCOPED_TRACE("index '" + indexName + "'");
    dataSet.SwitchToIndex(indexName);
    // The buffers still hold rows in the old order after the switch; Resync fills them again
    // around the same record.
    dataSet.Resync(0);
    EXPECT_EQ(dataSet.FieldByName("Num")->AsInteger(), shown);
    // The size must differ under ByName and return to the first value under the primary order, so
    // buffers for bookmarks cannot keep a size taken before a switch.
    EXPECT_EQ(dataSet.BookmarkSize() == primaryBookmarkSize, indexName.empty());
    // Taken after the switch, so that it belongs to the new order, and used to return once the
    // full walk has moved away.
    const TBookmark mark = dataSet.GetBookmark();
    std::vector<int32_t> nums;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
      nums.push_back(dataSet.FieldByName("Num")->AsInteger());
    EXPECT_EQ(nums, NumsInOrder(indexName));
    dataSet.GotoBookmark(mark);
    EXPECT_EQ(dataSet.FieldByName("Num")->AsInteger(), shown);
  }
}

}  // namespace
}  // namespace kolvex::components_test
