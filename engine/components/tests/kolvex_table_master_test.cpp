// A table following a master dataset, and a table moved to the record of
// another on the same engine table.
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/components/tests/raised_message.h"
#include "platform/dataset/data_source.h"

namespace kolvex::components_test {
namespace {

// Groups is the master and Items the detail, joined through GroupsSource. A test links Items while
// it is closed, places Groups on a record and opens Items, which then shows the rows of that
// group. The rows are added out of group order so that index order and Num order differ.
class KolvexTableMasterTest : public TKolvexTableTest {
 protected:
  // "Groups": Grp (unique) and Title; Items in groups 10, 20 and 30, none
  // in group 40.
  void SetUp() override {
    TKolvexTableTest::SetUp();
    CreateTable("Groups",
                {testing::Field(1, "Grp", kDataTypeInteger),
                 testing::Field(2, "Title", kDataTypeString, 0, 10)},
                {testing::Index("", {1}, true)});
    Groups.SetName("Groups");
    Groups.SetDatabaseName("Data");
    Groups.SetTableName("Groups");
    Groups.Open();
    for (int32_t grp : {10, 20, 30, 40}) {
      Groups.Append();
      Groups.FieldByName("Grp")->SetAsInteger(grp);
      Groups.Post();
    }
    Items.Open();
    AddRow(Items, 1, 30, "c");
    AddRow(Items, 2, 20, "b");
    AddRow(Items, 3, 20, "a");
    AddRow(Items, 4, 10, "e");
    AddRow(Items, 5, 30, "a");
    Items.Close();
    GroupsSource.SetDataSet(&Groups);
  }
  void TearDown() override {
    // The detail closes before its master, so closing Groups does not move it.
    Items.Close();
    Groups.Close();
    TKolvexTableTest::TearDown();
  }
  // Items follows Groups over Grp.
  void LinkItems(const std::string& IndexFieldNames) {
    // The fields must begin with Grp, the field the master's value ranges.
    Items.SetIndexFieldNames(IndexFieldNames);
    Items.SetMasterSource(&GroupsSource);
    Items.SetMasterFields("Grp");
  }

  TKolvexTable Groups{nullptr};
  // Declared after Groups, so it is destroyed before the dataset it points to.
  TDataSource GroupsSource{nullptr};
};

TEST_F(KolvexTableMasterTest, MovingTheMasterRangesTheDetail) {
  LinkItems("Grp;Name");
  Groups.First();
  Items.Open();
  EXPECT_TRUE(Items.Ranged());
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{4}));
  // Groups 20, 30 and 40 in turn, ordered by Name: in 20 row 3 ("a") precedes row 2 ("b"), in 30
  // row 5 precedes row 1, and 40 is empty.
  const std::vector<std::vector<int32_t>> byGroup{{3, 2}, {5, 1}, {}};
  for (const std::vector<int32_t>& nums : byGroup) {
    Groups.Next();
    EXPECT_EQ(Items.RecordCount(), static_cast<int>(nums.size()));
    EXPECT_EQ(Nums(Items), nums);
  }
  // A new detail record takes the master's values.
  Groups.First();
  Groups.Next();
  // A value written over the master's stays (and leaves the range).
  AddRow(Items, 6, 0, "c");
  Items.Append();
  Items.FieldByName("Num")->SetAsInteger(7);
  EXPECT_EQ(Items.FieldByName("Grp")->AsInteger(), 20);
  Items.Post();
  // Name NULL sorts first.
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{7, 3, 2}));

  std::vector<TField*> masterFields, detailFields;
  Items.GetDetailLinkFields(masterFields, detailFields);
  ASSERT_EQ(masterFields.size(), 1u);
  EXPECT_EQ(masterFields[0], Groups.FieldByName("Grp"));
  // The detail list covers both index fields, Grp and Name, so it is longer than the master list.
  ASSERT_EQ(detailFields.size(), 2u);
  EXPECT_EQ(detailFields[1], Items.FieldByName("Name"));

  // Without its master the detail shows every record.
  Groups.Close();
  EXPECT_FALSE(Items.Ranged());
  // Five rows from SetUp and the two added here.
  EXPECT_EQ(Items.RecordCount(), 7);
}

TEST_F(KolvexTableMasterTest, AnIndexSwitchKeepsTheDetailRanged) {
  LinkItems("Grp");
  Groups.Last();
  // One back from the last group, 40, is 30.
  Groups.Prior();
  Items.Open();
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 5}));
  Items.SetIndexName("ByGrpName");
  EXPECT_TRUE(Items.Ranged());
  // By Name within the group, row 5 ("a") now comes before row 1 ("c").
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{5, 1}));
}

TEST_F(KolvexTableMasterTest, CircularLinksAreRefused) {
  // The shortest circle: Items as its own master.
  TDataSource itemsSource(nullptr);
  itemsSource.SetDataSet(&Items);
  EXPECT_EQ(MessageOf([&] { Items.SetMasterSource(&itemsSource); }),
            "Items: Circular data links are not allowed");
  EXPECT_EQ(Items.MasterSource(), nullptr);
}

TEST_F(KolvexTableMasterTest, GotoCurrentMovesToTheOtherTablesRecord) {
  TKolvexTable byName(nullptr);
  // Other letter case and an added extension still name the same engine table, which GotoCurrent
  // requires.
  byName.SetDatabaseName("data");
  byName.SetTableName("ITEMS.dat");
  byName.SetIndexName("ByGrpName");
  byName.Open();
  Items.Open();
  byName.First();
  // By Grp and Name the order is 4, 3, 2, 5, 1, so three on from the first is Num 5.
  byName.MoveBy(3);
  ASSERT_EQ(CurrentNum(byName), 5);
  Items.GotoCurrent(byName);
  EXPECT_EQ(CurrentNum(Items), 5);
  // Items is in primary order, where the same record is the fifth.
  EXPECT_EQ(Items.RecNo(), 5);
  Items.Prior();
  EXPECT_EQ(CurrentNum(Items), 4);
  EXPECT_EQ(MessageOf([&] { Items.GotoCurrent(Groups); }),
            "Items: Source and destination tables are incompatible");
}

}  // namespace
}  // namespace kolvex::components_test
