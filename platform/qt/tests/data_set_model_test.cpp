// The table model and grid over a large engine table: what they read, and
// the grid's row kept in step with the dataset's current record both ways.
//
// KESTROVA_QT_MODEL_ROWS sets the rows of the table.

#include <filesystem>
#include <string>

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/data_file.h"
#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/temp_directory.h"
#include "platform/dataset/data_source.h"
#include "platform/qt/data_grid.h"
#include "platform/qt/data_set_table_model.h"
#include "platform/qt/tests/qt_application.h"

namespace kolvex::components_test {
namespace {

using kestrova::TDataSetTableModel;
using kestrova::TDBGrid;

// The tests name rows up to 509, ask for a full page before the last one and compare reads with
// the file's size, so a count set much below the default breaks them.
int32_t ModelRows() { return testing::SizeFromEnvironment("KESTROVA_QT_MODEL_ROWS", 100000); }

// "Items" with Num 1..ModelRows() and Name "n<Num>", opened through a data
// source. The first test writes the table; the others get copies of its
// files, which takes a fraction of the time.
class ModelOverLargeTable : public TEngineTableTest {
 protected:
  void SetUp() override {
    TEngineTableTest::SetUp();
    // Static, so the directory outlives the test that fills it. Its being empty is the sign that
    // no test has written the table yet.
    static testing::TempDirectory written;
    if (std::filesystem::is_empty(written.path())) {
      WriteItems();
      CopyTableFiles(Folder.path(), written.path());
    } else {
      CopyTableFiles(written.path(), Folder.path());
    }
    // Made only once the table's files are in Folder by either way, since Open needs them there.
    Items = std::make_unique<TEngineTableDataSet>(Database, "Items");
    Items->Open();
    Source.SetDataSet(Items.get());
  }
  void TearDown() override {
    // The source lets go of the dataset before it is destroyed, and the dataset goes before the
    // base class takes down the database it was made on.
    Source.SetDataSet(nullptr);
    Items.reset();
    TEngineTableTest::TearDown();
  }

  static void CopyTableFiles(const std::string& from, const std::string& to) {
    // Comparing the stem takes every file of the table whatever its extension. copy_file throws if
    // the target exists, so the folder copied to must not hold the table yet.
    for (const auto& entry : std::filesystem::directory_iterator(from))
      if (entry.path().stem() == "Items") std::filesystem::copy_file(entry.path(), to / entry.path().filename());
  }

  void WriteItems() {
    CreateItemsTable();
    {
      // The block ends this exclusive cursor before SetUp copies the files and opens the dataset
      // on them.
      TDataCursor cursor(*Database.Handle());
      cursor.SetTableName("Items");
      cursor.SetExclusive(true);
      cursor.OpenCursor();
      std::vector<uint8_t> image(cursor.RecordSize());
      for (int32_t num = 1; num <= ModelRows(); ++num) {
        const std::string name = "n" + std::to_string(num);
        // One buffer serves all the rows, so it is initialised again before the fields of the next
        // are put in.
        cursor.InitRecord(image.data());
        cursor.PutField(kItemNum, image.data(), &num, false, false);
        cursor.PutField(kItemName, image.data(), name.c_str(), false, false);
        cursor.AppendRecord(image.data(), false, true, false, false, false);
      }
      // SetUp copies the files themselves, so the rows have to be written out to them by then.
      cursor.FlushBuffers(true, false, true, true, false);
    }
  }

  const TDataFile& ItemsFile() const { return Items->Handle()->DataTable()->DataFile(); }
  int32_t CurrentNum() const { return Items->FieldByName("Num")->AsInteger(); }

  std::unique_ptr<TEngineTableDataSet> Items;
  TDataSource Source{nullptr};
};

TEST_F(ModelOverLargeTable, RowCountAtOnceAndTheLastRowWithoutReadingTheTable) {
  TDataSetTableModel model;
  model.SetDataSource(&Source);
  // Taken after the model is attached, so what opening and attaching read is not counted.
  const int64_t readsBefore = ItemsFile().TotalReads();
  EXPECT_EQ(model.rowCount(), ModelRows());
  EXPECT_EQ(model.columnCount(), 2);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Name");
  // Rows count from 0 and Num from 1: of 100000 rows the last is row 99999, showing 100000.
  const int last = ModelRows() - 1;
  EXPECT_EQ(model.data(model.index(last, 0), Qt::DisplayRole).toString(), QString::number(ModelRows()));
  EXPECT_EQ(model.data(model.index(last - 1, 1), Qt::DisplayRole).toString(),
            "n" + QString::number(ModelRows() - 1));
  // Two neighbouring rows at the end were asked for, and one page must have served both.
  EXPECT_LE(model.RecordsRead(), TDataSetTableModel::kPageSize);
  // Scrolling up from there reads the page before, backwards from the
  // first record of the page read.
  const int lastPageStart = last / TDataSetTableModel::kPageSize * TDataSetTableModel::kPageSize;
  // The integer division above rounds down to the first row of the last page. Were a page 64 rows,
  // row 99999 would give 1562 * 64 = 99968, and this loop would go from 99967 down to 99904.
  for (int row = lastPageStart - 1; row >= lastPageStart - TDataSetTableModel::kPageSize; --row)
    ASSERT_EQ(model.data(model.index(row, 1), Qt::DisplayRole).toString(), "n" + QString::number(row + 1));
  // The last page may be short, so its records are counted from its start: with pages of 64, 32
  // records and then 64 more. Asking again for rows of a page already read must add nothing.
  EXPECT_EQ(model.RecordsRead(), last - lastPageStart + 1 + TDataSetTableModel::kPageSize);
  EXPECT_LT(ItemsFile().TotalReads() - readsBefore, ItemsFile().FileSize() / 10);
  // Reading moved nothing the user sees.
  EXPECT_EQ(CurrentNum(), 1);
}

TEST_F(ModelOverLargeTable, ScrollingToTheEndReadsEachRecordOnce) {
  TDataSetTableModel model;
  model.SetDataSource(&Source);
  const int64_t readsBefore = ItemsFile().TotalReads();
  // A view scrolling down asks for each row, most of them several times.
  for (int row = 0; row < model.rowCount(); ++row) {
    ASSERT_EQ(model.data(model.index(row, 0), Qt::DisplayRole).toInt(), row + 1);
    // Looks back three rows, as a view repainting does: at row 50 it asks for row 47, which is
    // "n48". Just after a page boundary this falls in the page before, so a model that dropped
    // that page too early would read it again and miss the exact count below.
    if (row >= 3) {
      ASSERT_EQ(model.data(model.index(row - 3, 1), Qt::DisplayRole).toString(),
                "n" + QString::number(row - 2));
    }
  }
  EXPECT_EQ(model.RecordsRead(), ModelRows());
  // Leaves a tenth of the file's size for reads beyond a single pass.
  EXPECT_LE(ItemsFile().TotalReads() - readsBefore, ItemsFile().FileSize() * 11 / 10);
  EXPECT_EQ(CurrentNum(), 1);
}

// A grid over the table, shown.
class GridOverLargeTable : public ModelOverLargeTable {
 protected:
  void SetUp() override {
    ModelOverLargeTable::SetUp();
    Grid.resize(300, 200);
    Grid.SetDataSource(&Source);
    Grid.show();
    // The clicks are aimed by the rows' places on the screen, so the grid must be shown and laid
    // out first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Grid));
  }
  // In the viewport's coordinates, which is why the clicks go to the viewport. The row must be in
  // view, so the tests click only among the first few.
  QPoint CentreOfRow(int row) { return Grid.visualRect(Grid.model()->index(row, 0)).center(); }
  // As a window system sends it: press, release, then the double-click.
  void DoubleClick(Qt::MouseButton button, int row) {
    QTest::mouseClick(Grid.viewport(), button, {}, CentreOfRow(row));
    QTest::mouseDClick(Grid.viewport(), button, {}, CentreOfRow(row));
  }

  // Still bound to Source during TearDown. It is destroyed before Source, which is a member of the
  // base class.
  TDBGrid Grid;
};

TEST_F(GridOverLargeTable, SelectionAndDatasetStayInStepBothWays) {
  EXPECT_EQ(Grid.currentIndex().row(), 0);
  // From the grid to the dataset: row 499 is record 500.
  Grid.selectRow(499);
  EXPECT_EQ(CurrentNum(), 500);
  EXPECT_EQ(Items->RecNo(), 500);
  // From the dataset to the grid: ten on from record 500 is record 510, at row 509.
  Items->MoveBy(10);
  EXPECT_EQ(Grid.currentIndex().row(), 509);
  Items->Last();
  EXPECT_EQ(Grid.currentIndex().row(), ModelRows() - 1);
  Grid.selectRow(ModelRows() / 2);
  EXPECT_EQ(CurrentNum(), ModelRows() / 2 + 1);
  Items->First();
  EXPECT_EQ(Grid.currentIndex().row(), 0);
  QTest::mouseClick(Grid.viewport(), Qt::LeftButton, {}, CentreOfRow(2));
  EXPECT_EQ(CurrentNum(), 3);
}

TEST_F(GridOverLargeTable, ARightDoubleClickReportsItsRowApart) {
  std::vector<int32_t> left;
  std::vector<int32_t> right;
  Grid.OnDblClick = [&](QWidget* sender) {
    EXPECT_EQ(sender, &Grid);
    left.push_back(CurrentNum());
  };
  Grid.OnRightDblClick = [&](QWidget* sender) {
    EXPECT_EQ(sender, &Grid);
    right.push_back(CurrentNum());
  };
  // Row 4 is Num 5 and row 1 is Num 2. The handlers read the dataset's current record, so the
  // clicked row must have become current before they run, for the right button too.
  DoubleClick(Qt::RightButton, 4);
  DoubleClick(Qt::LeftButton, 1);
  EXPECT_EQ(right, std::vector<int32_t>{5});
  EXPECT_EQ(left, std::vector<int32_t>{2});
}

TEST_F(GridOverLargeTable, PostedChangesAndDeletionsReachTheRows) {
  // The grid's own model, so the test sees the same rows as the grid draws.
  TDataSetTableModel& model = Grid.Model();
  Grid.selectRow(7);
  EXPECT_EQ(model.data(model.index(7, 1), Qt::DisplayRole).toString(), "n8");
  Items->Edit();
  Items->FieldByName("Name")->SetAsString("changed");
  // The record being edited shows its new text before the post.
  EXPECT_EQ(model.data(model.index(7, 1), Qt::DisplayRole).toString(), "changed");
  Items->Post();
  EXPECT_EQ(model.data(model.index(7, 1), Qt::DisplayRole).toString(), "changed");
  // Row 7 held Num 8. With it gone the rows below move up, so row 7 shows Num 9 and must not come
  // from a page read before.
  Items->Delete();
  EXPECT_EQ(model.rowCount(), ModelRows() - 1);
  EXPECT_EQ(model.data(model.index(7, 0), Qt::DisplayRole).toInt(), 9);
  // Whichever record the dataset stands on after the delete, the grid must be on it; RecNo counts
  // from 1.
  EXPECT_EQ(Grid.currentIndex().row(), Items->RecNo() - 1);
  Items->Close();
  EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace kolvex::components_test
