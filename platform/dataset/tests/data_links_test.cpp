// Data sources and links: notification counts, disabled controls, the
// field link and a master link moving its detail.
#include <gtest/gtest.h>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

struct TCounts {
  int Active, Record, DataSet, Scroll, Editing, UpdateData, BrowseCheck;
};

void ExpectCounts(const TSpyLink& Link, const TCounts& Expected) {
  EXPECT_EQ(Link.ActiveChanges, Expected.Active);
  EXPECT_EQ(Link.RecordChanges, Expected.Record);
  EXPECT_EQ(Link.DataSetChanges, Expected.DataSet);
  EXPECT_EQ(Link.Scrolls, Expected.Scroll);
  EXPECT_EQ(Link.LayoutChanges, 0);
  EXPECT_EQ(Link.EditingChanges, Expected.Editing);
  EXPECT_EQ(Link.UpdateDatas, Expected.UpdateData);
  EXPECT_EQ(Link.BrowseChecks, Expected.BrowseCheck);
}

TEST(DataLinksTest, NotificationCounts) {
  auto DataSet = NumberedDataSet(3);
  TDataSource Source(nullptr);
  Source.SetDataSet(DataSet.get());
  int StateChanges = 0, DataChanges = 0;
  Source.OnStateChange = [&](TDataSource*) { ++StateChanges; };
  Source.OnDataChange = [&](TDataSource*, TField*) { ++DataChanges; };
  TSpyLink Link;
  Link.SetDataSource(&Source);
  ExpectCounts(Link, {1, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(Link.Active());

  DataSet->Next();
  ExpectCounts(Link, {1, 0, 0, 1, 0, 0, 1});
  EXPECT_EQ(Link.ScrollDistance, 1);

  DataSet->Edit();
  EXPECT_TRUE(Link.Editing());
  ExpectCounts(Link, {1, 1, 0, 1, 1, 0, 2});
  DataSet->FieldByName("N")->SetAsInteger(7);
  ExpectCounts(Link, {1, 2, 0, 1, 1, 0, 2});
  DataSet->Post();
  EXPECT_FALSE(Link.Editing());
  ExpectCounts(Link, {1, 2, 1, 1, 2, 1, 3});

  DataSet->Close();
  EXPECT_FALSE(Link.Active());
  ExpectCounts(Link, {2, 2, 1, 1, 2, 1, 3});
  // Source events: browse->edit->browse->inactive; scroll, record, field,
  // refresh.
  EXPECT_EQ(StateChanges, 3);
  EXPECT_EQ(DataChanges, 4);

  Source.SetEnabled(false);
  DataSet->Open();
  EXPECT_FALSE(Link.Active());
  Source.SetEnabled(true);
  EXPECT_TRUE(Link.Active());
}

TEST(DataLinksTest, DisabledControlsHearNothingThenOneRefresh) {
  auto DataSet = NumberedDataSet(5);
  TDataSource Source(nullptr);
  Source.SetDataSet(DataSet.get());
  TSpyLink Link;
  Link.SetDataSource(&Source);
  const int Before = Link.Total();

  DataSet->DisableControls();
  DataSet->DisableControls();
  DataSet->Next();
  DataSet->Last();
  DataSet->Edit();
  DataSet->FieldByName("N")->SetAsInteger(50);
  DataSet->Post();
  DataSet->EnableControls();
  EXPECT_EQ(Link.Total(), Before);  // still disabled once
  DataSet->EnableControls();
  EXPECT_EQ(Link.Total(), Before + 1);
  EXPECT_EQ(Link.DataSetChanges, 1);

  // A state that differs after enabling is announced once, with no refresh
  // of a closed dataset.
  DataSet->DisableControls();
  DataSet->Close();
  EXPECT_TRUE(Link.Active());
  DataSet->EnableControls();
  EXPECT_FALSE(Link.Active());
  EXPECT_EQ(Link.ActiveChanges, 2);
  EXPECT_EQ(Link.DataSetChanges, 1);
}

TEST(DataLinksTest, FieldLinkFollowsItsField) {
  auto DataSet = NumberedDataSet(2);
  TDataSource Source(nullptr);
  Source.SetDataSet(DataSet.get());
  TFieldDataLink Link;
  int DataChanges = 0, Updates = 0;
  Link.OnDataChange = [&] { ++DataChanges; };
  Link.OnUpdateData = [&] {
    ++Updates;
    Link.Field()->SetAsString("typed");
  };
  Link.SetFieldName("Name");
  Link.SetDataSource(&Source);
  ASSERT_EQ(Link.Field(), DataSet->FieldByName("Name"));
  const int Bound = DataChanges;
  DataSet->FieldByName("N");  // reading changes nothing
  DataSet->Edit();
  DataSet->FieldByName("N")->SetAsInteger(9);  // another field: not this link's
  EXPECT_EQ(DataChanges, Bound + 1);           // only the record change of Edit
  Link.Modified();
  DataSet->Post();  // asks the control for its value first
  EXPECT_EQ(Updates, 1);
  EXPECT_EQ(DataSet->FieldByName("Name")->AsString(), "typed");
  DataSet->Close();
  EXPECT_EQ(Link.Field(), nullptr);
}

TEST(DataLinksTest, MasterLinkMovesItsDetail) {
  auto Master = NumberedDataSet(3);
  TVectorDataSet Detail(nullptr, {{"MasterN", ftInteger}, {"Item", ftString, 4}});
  for (auto [N, Item] : {std::pair{1, "a"}, {1, "b"}, {2, "c"}, {3, "d"}})
    Detail.AddRow({Variant(int32_t(N)), Variant(Item)});
  TDataSource MasterSource(nullptr);
  MasterSource.SetDataSet(Master.get());

  TMasterDataLink Link(&Detail);
  int Changes = 0, Disables = 0;
  Link.OnMasterChange = [&] {
    ++Changes;
    const int32_t Key = Link.Fields().front()->AsInteger();
    Detail.DisableControls();
    for (Detail.First(); !Detail.Eof(); Detail.Next())
      if (Detail.FieldByName("MasterN")->AsInteger() == Key) break;
    Detail.EnableControls();
  };
  Link.OnMasterDisable = [&] { ++Disables; };
  Link.SetDataSource(&MasterSource);
  EXPECT_EQ(Disables, 1);  // active, but no key fields yet
  Link.SetFieldNames("N");
  auto DetailItem = [&] { return Detail.FieldByName("Item")->AsString(); };
  EXPECT_EQ(DetailItem(), "a");

  Master->Next();
  EXPECT_EQ(DetailItem(), "c");
  Master->Last();
  EXPECT_EQ(DetailItem(), "d");
  const int Moves = Changes;
  Master->Edit();
  EXPECT_EQ(Changes, Moves + 1);  // the record change of Edit
  Master->FieldByName("Name")->SetAsString("x");
  EXPECT_EQ(Changes, Moves + 1);  // not a key field
  Master->FieldByName("N")->SetAsInteger(2);
  EXPECT_EQ(DetailItem(), "c");
  Master->Cancel();
  EXPECT_EQ(DetailItem(), "d");
  EXPECT_EQ(Changes, Moves + 3);

  Master->Close();
  EXPECT_EQ(Disables, 2);
  EXPECT_TRUE(Link.Fields().empty());
}

}  // namespace
}  // namespace kolvex::test
