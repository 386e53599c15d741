// What a dataset over a large engine table reads from its files: reaching
// the last record reads a few blocks, not the table; scrolling through it
// reads each record once.
//
// KOLVEX_DATASET_LARGE_ROWS sets the rows of the table.

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/tests/environment_size.h"

namespace kolvex::components_test {
namespace {

// Checks how much a dataset reads by comparing the table's read counters with the size of its data
// file. The fixture fills Items through a cursor with records numbered from 1 to this row count,
// 20000 by default, and each test opens a fresh dataset on them, moves through it and then looks
// at the counters. The limits are relative to the file, so a very small row count could make the
// first test fail.
int32_t LargeRows() {
  return testing::SizeFromEnvironment("KOLVEX_DATASET_LARGE_ROWS", 20000);
}

class DataSetBlockReadsTest : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    CreateItemsTable();
    TDataCursor cursor(*Database.Handle());
    cursor.SetTableName("Items");
    // The exclusive cursor is local to SetUp, so it is gone before a test opens its own dataset on
    // the table.
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<uint8_t> image(cursor.RecordSize());
    for (int32_t num = 1; num <= LargeRows(); ++num) {
      cursor.InitRecord(image.data());
      cursor.PutField(kItemNum, image.data(), &num, false, false);
      cursor.PutField(kItemName, image.data(), "name", false, false);
      cursor.AppendRecord(image.data(), false, true, false, false, false);
    }
    cursor.FlushBuffers(true, false, true, true, false);
  }
};

TEST_F(DataSetBlockReadsTest, LastRecordIsReachedWithoutReadingTheTable) {
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  // A window of 20 records bounds what Last has to fetch back from the end of the table.
  dataSet.SetBufferCount(20);
  dataSet.Last();
  EXPECT_EQ(dataSet.FieldByName("Num")->AsInteger(), LargeRows());
  EXPECT_EQ(dataSet.RecNo(), LargeRows());
  const TDataTable& table = *dataSet.Handle()->DataTable();
  const int64_t dataBytes = table.DataFile().FileSize();
  EXPECT_LT(table.DataFile().TotalReads(), dataBytes / 10);
  EXPECT_LT(table.IndexReads(), 20);
}

TEST_F(DataSetBlockReadsTest, ScrollingReadsEachRecordOnce) {
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.SetBufferCount(20);
  int32_t expected = 1;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next(), ++expected)
    ASSERT_EQ(dataSet.FieldByName("Num")->AsInteger(), expected);
  // The counter goes up after every record, the last one included, so it ends one past the row
  // count: 20001 for 20000 rows.
  EXPECT_EQ(expected, LargeRows() + 1);
  const TDataTable& table = *dataSet.Handle()->DataTable();
  // One pass over the records fits within the file's size; reading them again for each move of the
  // window would exceed it.
  EXPECT_LE(table.DataFile().TotalReads(), table.DataFile().FileSize());
}

}  // namespace
}  // namespace kolvex::components_test
