// A table's filters and master link around cached updates: the copy starts
// unfiltered and unlinked with the records they let through, and ending the
// cached updates puts back the filters on the table's cursor and the link,
// which ranges the table by the master's record of that moment.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "platform/dataset/data_source.h"

namespace kolvex::components_test {
namespace {

class KolvexTableFilterStateTest : public TKolvexTableTest {
 protected:
  void SetUp() override {
    TKolvexTableTest::SetUp();
    CreateTable("Groups", {testing::Field(1, "Grp", kDataTypeInteger)},
                {testing::Index("", {1}, true)});
    Groups.SetDatabaseName("Data");
    Groups.SetTableName("Groups");
    Groups.Open();
    for (int32_t grp : {10, 20, 30}) {
      Groups.Append();
      Groups.FieldByName("Grp")->SetAsInteger(grp);
      Groups.Post();
    }
    Items.Open();
    AddRow(Items, 1, 10, "a");
    AddRow(Items, 2, 20, "b");
    AddRow(Items, 3, 20, "c");
    AddRow(Items, 4, 30, "d");
    AddRow(Items, 5, 20, "e");
    GroupsSource.SetDataSet(&Groups);
  }
  void TearDown() override {
    Items.Close();
    Groups.Close();
    TKolvexTableTest::TearDown();
  }
  void LinkItems(TDataSource& Source) {
    Items.SetIndexFieldNames("Grp");
    Items.SetMasterSource(&Source);
    Items.SetMasterFields("Grp");
  }
  // Nums in ascending order, whatever the table's index.
  std::vector<int32_t> SortedNums() {
    std::vector<int32_t> nums = Nums(Items);
    std::sort(nums.begin(), nums.end());
    return nums;
  }

  TKolvexTable Groups{nullptr};
  TDataSource GroupsSource{nullptr};
};

TEST_F(KolvexTableFilterStateTest, FiltersComeBackOnTheTablesCursor) {
  Items.SetFilter("Grp = 20");
  Items.SetOnFilterRecordValue([](TDataSet* DataSet, bool& Accept) {
    Accept = DataSet->FieldByName("Num")->AsInteger() != 3;
  });
  Items.SetFilteredValue(true);
  ASSERT_EQ(Nums(Items), (std::vector<int32_t>{2, 5}));

  Items.BeginCachedUpdates();
  EXPECT_FALSE(Items.Filtered());
  EXPECT_EQ(Items.Filter(), "");
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2, 5}));
  // The copy filters on its own.
  Items.SetFilter("Num > 2");
  Items.SetFilteredValue(true);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{5}));
  Items.CancelCachedUpdates();

  EXPECT_TRUE(Items.Filtered());
  EXPECT_EQ(Items.Filter(), "Grp = 20");
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2, 5}));
  EXPECT_EQ(Items.FilterRecordCount(), 2);
  // Both restored filters are the table's: switching off removes both.
  Items.SetFilteredValue(false);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  Items.SetFilteredValue(true);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{2, 5}));
}

TEST_F(KolvexTableFilterStateTest, TheMasterLinkRestsWhileCaching) {
  Items.Close();
  LinkItems(GroupsSource);
  Items.Open();
  Groups.Locate("Grp", int32_t{20}, 0);
  ASSERT_EQ(SortedNums(), (std::vector<int32_t>{2, 3, 5}));

  Items.BeginCachedUpdates();
  EXPECT_EQ(Items.MasterSource(), nullptr);
  EXPECT_EQ(Items.MasterFields(), "");
  Groups.Next();
  EXPECT_EQ(SortedNums(), (std::vector<int32_t>{2, 3, 5}));
  Items.CancelCachedUpdates();

  EXPECT_EQ(Items.MasterSource(), &GroupsSource);
  EXPECT_EQ(Items.MasterFields(), "Grp");
  EXPECT_EQ(SortedNums(), (std::vector<int32_t>{4}));
  Groups.First();
  EXPECT_EQ(SortedNums(), (std::vector<int32_t>{1}));
}

TEST_F(KolvexTableFilterStateTest, AMasterSourceDestroyedWhileCachingIsForgotten) {
  Items.Close();
  auto source = std::make_unique<TDataSource>(nullptr);
  source->SetDataSet(&Groups);
  LinkItems(*source);
  Items.Open();
  Items.BeginCachedUpdates();
  source.reset();
  Items.CancelCachedUpdates();
  EXPECT_EQ(Items.MasterSource(), nullptr);
  EXPECT_EQ(Items.State(), dsBrowse);
}

}  // namespace
}  // namespace kolvex::components_test
