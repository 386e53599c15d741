// Cached updates of a dataset over an engine table: changes stay in the
// copy until applied, cancelling or closing drops them, and the filter
// properties and key buffers come back as they were.
#include <map>
#include <string>

#include "engine/components/tests/engine_table_data_set.h"

namespace kolvex::components_test {
namespace {

using ItemRows = std::map<int32_t, std::string>;

// Compares two views of the same rows: Shown reads through the dataset and sees cached changes,
// while StoredItems tells what the table holds. Each test begins with the rows of Original, starts
// caching, usually runs ChangeRows, and then applies, cancels or closes to see which view changes.
// ChangeRows turns Original into Changed, so the two maps and that method have to be altered
// together.
class DataSetCachedUpdatesTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    DataSet.Open();
    for (const auto& [num, name] : Original) {
      DataSet.Append();
      DataSet.FieldByName("Num")->SetAsInteger(num);
      DataSet.FieldByName("Name")->SetAsString(name);
      DataSet.Post();
    }
  }
  void TearDown() override {
    DataSet.Close();
    TEngineTableTest::TearDown();
  }
  // Edits 20, deletes 30 and adds 40 through the dataset.
  void ChangeRows() {
    // Rows are reached by position, not by a search, so this needs the rows of Original in Num
    // order: one step from the first is 20.
    DataSet.First();
    DataSet.Next();
    DataSet.Edit();
    DataSet.FieldByName("Name")->SetAsString("changed");
    DataSet.Post();
    // The edit left Num alone, so row 20 kept its place and the next row is 30.
    DataSet.Next();
    DataSet.Delete();
    DataSet.Append();
    DataSet.FieldByName("Num")->SetAsInteger(40);
    DataSet.FieldByName("Name")->SetAsString("added");
    DataSet.Post();
  }
  // Walks the dataset to its end, so the current record is not where it was before the call.
  ItemRows Shown() {
    ItemRows rows;
    for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
      rows[DataSet.FieldByName("Num")->AsInteger()] = DataSet.FieldByName("Name")->AsString();
    return rows;
  }

  const ItemRows Original = {{10, "ten"}, {20, "twenty"}, {30, "thirty"}};
  const ItemRows Changed = {{10, "ten"}, {20, "changed"}, {40, "added"}};
  TEngineTableDataSet DataSet{Database, "Items"};
};

TEST_F(DataSetCachedUpdatesTest, ChangesReachTheTableOnlyWhenApplied) {
  DataSet.BeginCachedUpdates();
  ASSERT_TRUE(DataSet.CachingUpdates());
  ChangeRows();
  EXPECT_EQ(Shown(), Changed);
  // Still three rows: one was deleted and one added, and the count comes from the changed copy.
  EXPECT_EQ(DataSet.RecordCount(), 3);
  EXPECT_EQ(StoredItems(), Original);
  DataSet.ApplyCachedUpdates();
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(StoredItems(), Changed);
  EXPECT_EQ(Shown(), Changed);
}

TEST_F(DataSetCachedUpdatesTest, CancelAndCloseDropTheChanges) {
  DataSet.BeginCachedUpdates();
  ChangeRows();
  DataSet.CancelCachedUpdates();
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(Shown(), Original);
  DataSet.BeginCachedUpdates();
  ChangeRows();
  // Closes with changes still cached and no cancel before it; the table must come out the same as
  // after a cancel.
  DataSet.Close();
  EXPECT_EQ(StoredItems(), Original);
  DataSet.Open();
  // Opening again must not resume the caching that was on when the dataset closed.
  EXPECT_FALSE(DataSet.CachingUpdates());
  EXPECT_EQ(Shown(), Original);
}

TEST_F(DataSetCachedUpdatesTest, FilterPropertiesAndKeyBuffersComeBack) {
  DataSet.SetFilter("Num > 10");
  DataSet.SetFilterOptionsValue(foCaseInsensitive);
  for (TKeyBuffer& keyBuffer : DataSet.FKeyBuffers) {
    keyBuffer.Modified = true;
    keyBuffer.FieldCount = 1;
    // Fills each buffer at its present size with a marker byte, so that a restored buffer,
    // starting with 7, can be told from a cleared one, starting with 0.
    keyBuffer.Data.assign(keyBuffer.Data.size(), 7);
  }
  DataSet.BeginCachedUpdates();
  EXPECT_EQ(DataSet.Filter(), "");
  EXPECT_EQ(DataSet.FilterOptions(), 0);
  // While caching is on, the buffers must be blank, with none of the marks set above showing
  // through.
  for (const TKeyBuffer& keyBuffer : DataSet.FKeyBuffers) {
    EXPECT_FALSE(keyBuffer.Modified);
    EXPECT_EQ(keyBuffer.FieldCount, 0);
  }
  DataSet.CancelCachedUpdates();
  EXPECT_EQ(DataSet.Filter(), "Num > 10");
  EXPECT_EQ(DataSet.FilterOptions(), foCaseInsensitive);
  for (int index = 0; index < kKeyBufferCount; ++index) {
    const TKeyBuffer& keyBuffer = DataSet.FKeyBuffers[static_cast<size_t>(index)];
    // The current range's buffers start empty, so that the range is applied
    // to the table's cursor again.
    const bool currentRange = index == kiCurRangeStart || index == kiCurRangeEnd;
    // A restored buffer has Modified true, a field count of 1 and first byte 7; the two
    // current-range buffers have false, 0 and 0.
    EXPECT_EQ(keyBuffer.Modified, !currentRange) << index;
    EXPECT_EQ(keyBuffer.FieldCount, currentRange ? 0 : 1) << index;
    EXPECT_EQ(keyBuffer.Data.front(), currentRange ? 0 : 7) << index;
  }
}

}  // namespace
}  // namespace kolvex::components_test
