// Data sources and links: notification counts, disabled controls, the
// field link and a master link moving its detail.
#include <gtest/gtest.h>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

struct TCounts {
  int Active, Record, DataSet, Scroll, Editing, UpdateData, BrowseCheck;
};

void ExpectCounts(const TSpyLink& link, const TCounts& expected) {
  EXPECT_EQ(link.ActiveChanges, expected.Active);
  EXPECT_EQ(link.RecordChanges, expected.Record);
  EXPECT_EQ(link.DataSetChanges, expected.DataSet);
  EXPECT_EQ(link.Scrolls, expected.Scroll);
  EXPECT_EQ(link.LayoutChanges, 0);
  EXPECT_EQ(link.EditingChanges, expected.Editing);
  EXPECT_EQ(link.UpdateDatas, expected.UpdateData);
  EXPECT_EQ(link.BrowseChecks, expected.BrowseCheck);
}

TEST(DataLinksTest, NotificationCounts) {
  auto dataSet = NumberedDataSet(3);
  TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  int stateChanges = 0, dataChanges = 0;
  source.OnStateChange = [&](TDataSource*) { ++stateChanges; };
  source.OnDataChange = [&](TDataSource*, TField*) { ++dataChanges; };
  TSpyLink link;
  link.SetDataSource(&source);
  ExpectCounts(link, {1, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(link.Active());

  dataSet->Next();
  ExpectCounts(link, {1, 0, 0, 1, 0, 0, 1});
  EXPECT_EQ(link.ScrollDistance, 1);

  dataSet->Edit();
  EXPECT_TRUE(link.Editing());
  ExpectCounts(link, {1, 1, 0, 1, 1, 0, 2});
  dataSet->FieldByName("N")->SetAsInteger(7);
  ExpectCounts(link, {1, 2, 0, 1, 1, 0, 2});
  dataSet->Post();
  EXPECT_FALSE(link.Editing());
  ExpectCounts(link, {1, 2, 1, 1, 2, 1, 3});

  dataSet->Close();
  EXPECT_FALSE(link.Active());
  ExpectCounts(link, {2, 2, 1, 1, 2, 1, 3});
  // Source events: browse->edit->browse->inactive; scroll, record, field,
  // refresh.
  EXPECT_EQ(stateChanges, 3);
  EXPECT_EQ(dataChanges, 4);

  source.SetEnabled(false);
  dataSet->Open();
  EXPECT_FALSE(link.Active());
  source.SetEnabled(true);
  EXPECT_TRUE(link.Active());
}

// The source's state falls to inactive as it is destroyed, but its handler,
// whose captures may already be gone, hears nothing of it.
TEST(DataLinksTest, SourceBeingDestroyedCallsNoStateHandler) {
  auto dataSet = NumberedDataSet(2);
  int stateChanges = 0;
  {
    TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    source.OnStateChange = [&](TDataSource*) { ++stateChanges; };
    dataSet->Edit();
    EXPECT_EQ(stateChanges, 1);
  }
  EXPECT_EQ(stateChanges, 1);
}

TEST(DataLinksTest, DisabledControlsHearNothingThenOneRefresh) {
  auto dataSet = NumberedDataSet(5);
  TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  TSpyLink link;
  link.SetDataSource(&source);
  const int before = link.Total();

  dataSet->DisableControls();
  dataSet->DisableControls();
  dataSet->Next();
  dataSet->Last();
  dataSet->Edit();
  dataSet->FieldByName("N")->SetAsInteger(50);
  dataSet->Post();
  dataSet->EnableControls();
  EXPECT_EQ(link.Total(), before);  // still disabled once
  dataSet->EnableControls();
  EXPECT_EQ(link.Total(), before + 1);
  EXPECT_EQ(link.DataSetChanges, 1);

  // A state that differs after enabling is announced once, with no refresh
  // of a closed dataset.
  dataSet->DisableControls();
  dataSet->Close();
  EXPECT_TRUE(link.Active());
  dataSet->EnableControls();
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(link.ActiveChanges, 2);
  EXPECT_EQ(link.DataSetChanges, 1);
}

TEST(DataLinksTest, FieldLinkFollowsItsField) {
  auto dataSet = NumberedDataSet(2);
  TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  TFieldDataLink link;
  int dataChanges = 0, updates = 0;
  link.OnDataChange = [&] { ++dataChanges; };
  link.OnUpdateData = [&] {
    ++updates;
    link.Field()->SetAsString("typed");
  };
  link.SetFieldName("Name");
  link.SetDataSource(&source);
  ASSERT_EQ(link.Field(), dataSet->FieldByName("Name"));
  const int bound = dataChanges;
  dataSet->FieldByName("N");  // reading changes nothing
  dataSet->Edit();
  dataSet->FieldByName("N")->SetAsInteger(9);  // another field: not this link's
  EXPECT_EQ(dataChanges, bound + 1);           // only the record change of Edit
  link.Modified();
  dataSet->Post();  // asks the control for its value first
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(dataSet->FieldByName("Name")->AsString(), "typed");
  dataSet->Close();
  EXPECT_EQ(link.Field(), nullptr);
}

TEST(DataLinksTest, MasterLinkMovesItsDetail) {
  auto master = NumberedDataSet(3);
  TVectorDataSet detail(nullptr, {{"MasterN", ftInteger}, {"Item", ftString, 4}});
  for (auto [n, item] : {std::pair{1, "a"}, {1, "b"}, {2, "c"}, {3, "d"}})
    detail.AddRow({Variant(int32_t(n)), Variant(item)});
  TDataSource masterSource(nullptr);
  masterSource.SetDataSet(master.get());

  TMasterDataLink link(&detail);
  int changes = 0, disables = 0;
  link.OnMasterChange = [&] {
    ++changes;
    const int32_t key = link.Fields().front()->AsInteger();
    detail.DisableControls();
    for (detail.First(); !detail.Eof(); detail.Next())
      if (detail.FieldByName("MasterN")->AsInteger() == key) break;
    detail.EnableControls();
  };
  link.OnMasterDisable = [&] { ++disables; };
  link.SetDataSource(&masterSource);
  EXPECT_EQ(disables, 1);  // active, but no key fields yet
  link.SetFieldNames("N");
  auto detailItem = [&] { return detail.FieldByName("Item")->AsString(); };
  EXPECT_EQ(detailItem(), "a");

  master->Next();
  EXPECT_EQ(detailItem(), "c");
  master->Last();
  EXPECT_EQ(detailItem(), "d");
  const int moves = changes;
  master->Edit();
  EXPECT_EQ(changes, moves + 1);  // the record change of Edit
  master->FieldByName("Name")->SetAsString("x");
  EXPECT_EQ(changes, moves + 1);  // not a key field
  master->FieldByName("N")->SetAsInteger(2);
  EXPECT_EQ(detailItem(), "c");
  master->Cancel();
  EXPECT_EQ(detailItem(), "d");
  EXPECT_EQ(changes, moves + 3);

  master->Close();
  EXPECT_EQ(disables, 2);
  EXPECT_TRUE(link.Fields().empty());
}

}  // namespace
}  // namespace kolvex::test
