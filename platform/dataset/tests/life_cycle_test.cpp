// Owners, removal notifications and freeing linked objects, run under
// AddressSanitizer: a dangling pointer or a leak fails the run.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dataset/connection.h"
#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

// Remembers the components whose removal it heard of; holds one of them.
class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  ~TWatcher() override { Destroying(); }
  std::vector<std::string> Removed;
  TComponent* Watched = nullptr;

  void Watch(TComponent* Component) {
    Watched = Component;
    Component->FreeNotification(this);
  }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (Operation != TOperation::opRemove) return;
    Removed.push_back(AComponent->Name());
    if (AComponent == Watched) Watched = nullptr;
  }
};

TEST(LifeCycleTest, FreeingAnOwnerFreesItsComponentsAndTellsWatchers) {
  TWatcher Outside(nullptr);
  auto* Owner = new TComponent(nullptr);
  auto* Sibling = new TWatcher(Owner);
  Sibling->SetName("Sibling");
  auto DataSetHolder = NumberedDataSet(3, Owner);
  TVectorDataSet* DataSet = DataSetHolder.release();  // the owner frees it
  DataSet->SetName("Parts");
  auto* Source = new TDataSource(Owner);
  Source->SetName("PartsSource");
  Source->SetDataSet(DataSet);
  TSpyLink Link;  // lives beyond the owner
  Link.SetDataSource(Source);
  Outside.Watch(DataSet);
  EXPECT_EQ(Owner->FindComponent("parts"), DataSet);
  EXPECT_THROW(Sibling->SetName("Parts"), std::invalid_argument);

  delete Owner;
  EXPECT_EQ(Outside.Watched, nullptr);
  EXPECT_EQ(Outside.Removed, std::vector<std::string>{"Parts"});
  EXPECT_EQ(Link.DataSource(), nullptr);
  EXPECT_FALSE(Link.Active());
}

TEST(LifeCycleTest, ComponentRemovedFromItsOwnerOutlivesIt) {
  auto* Owner = new TComponent(nullptr);
  auto* Sibling = new TWatcher(Owner);
  auto* Child = new TComponent(Owner);
  Child->SetName("Child");
  Owner->RemoveComponent(Child);
  EXPECT_EQ(Child->Owner(), nullptr);
  EXPECT_EQ(Owner->ComponentCount(), 1);
  EXPECT_EQ(Sibling->Removed, std::vector<std::string>{"Child"});  // siblings hear of it
  delete Owner;
  EXPECT_EQ(Child->Name(), "Child");
  delete Child;
}

TEST(LifeCycleTest, DataSourceFreedWhileLinked) {
  auto DataSet = NumberedDataSet(5);
  auto* Source = new TDataSource(nullptr);
  Source->SetDataSet(DataSet.get());
  TSpyLink Link;
  Link.SetBufferCount(4);
  Link.SetDataSource(Source);
  ASSERT_EQ(DataSet->BufferCount(), 4);
  delete Source;
  EXPECT_EQ(Link.DataSource(), nullptr);
  EXPECT_FALSE(Link.Active());
  EXPECT_EQ(Link.ActiveChanges, 2);
  EXPECT_EQ(DataSet->BufferCount(), 1);  // no link asks for more
  DataSet->Next();
  DataSet->Edit();
  DataSet->FieldByName("N")->SetAsInteger(9);
  DataSet->Post();
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 9);
}

TEST(LifeCycleTest, DataSetFreedWhileSourcesAndLinksRemain) {
  TDataSource Source(nullptr);
  TSpyLink Link;
  TMasterDataLink MasterLink(nullptr);
  Link.SetDataSource(&Source);
  {
    auto DataSet = NumberedDataSet(3);
    Source.SetDataSet(DataSet.get());
    EXPECT_TRUE(Link.Active());
  }
  EXPECT_EQ(Source.DataSet(), nullptr);
  EXPECT_EQ(Source.State(), dsInactive);
  EXPECT_FALSE(Link.Active());
}

TEST(LifeCycleTest, FieldsLeaveTheirDataSetWhenFreed) {
  TComponent Form(nullptr);
  TVectorDataSet DataSet(nullptr, {{"N", ftInteger}, {"Name", ftString, 10}});
  auto* N = new TIntegerField(&Form);
  N->SetFieldName("N");
  N->SetDataSet(&DataSet);
  DataSet.Open();  // persistent fields only: Name gets no field
  EXPECT_FALSE(DataSet.DefaultFields());
  EXPECT_EQ(DataSet.FieldCount(), 1);
  EXPECT_THROW(N->SetDataSet(nullptr), EDatabaseError);  // not while open
  DataSet.Close();
  delete N;
  EXPECT_EQ(DataSet.FieldCount(), 0);
  DataSet.Open();  // default fields now, owned by the dataset
  EXPECT_TRUE(DataSet.DefaultFields());
  EXPECT_EQ(DataSet.FieldCount(), 2);
  DataSet.Close();
  EXPECT_EQ(DataSet.FieldCount(), 0);

  // A field of another owner outlives an open dataset freed under it.
  auto* Name = new TStringField(&Form);
  Name->SetFieldName("Name");
  {
    TVectorDataSet Short(nullptr, {{"N", ftInteger}, {"Name", ftString, 20}});
    Name->SetDataSet(&Short);
    Short.Open();
  }
  EXPECT_EQ(Name->DataSet(), nullptr);
  EXPECT_THROW(Name->AsString(), EDatabaseError);
  delete Name;
}

// A connection counting its switches, with datasets registered.
class TTestConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  ~TTestConnection() override {
    Destroying();
    Close();
  }
  bool IsOpen = false;

 protected:
  bool GetConnected() override { return IsOpen; }
  void DoConnect() override { IsOpen = true; }
  void DoDisconnect() override { IsOpen = false; }
};

TEST(LifeCycleTest, ConnectionEventsAndClientsThatGoAway) {
  std::string Log;  // outlives the connection, whose destructor disconnects
  TTestConnection Connection(nullptr);
  auto Add = [&Log](const char* Name) {
    return [&Log, Name](TCustomConnection*) { Log += std::string(Log.empty() ? "" : " ") + Name; };
  };
  Connection.BeforeConnect = Add("BeforeConnect");
  Connection.AfterConnect = Add("AfterConnect");
  Connection.BeforeDisconnect = Add("BeforeDisconnect");
  Connection.AfterDisconnect = Add("AfterDisconnect");
  TWatcher Client(nullptr);
  std::vector<bool> ClientHeard;
  Connection.RegisterClient(
      &Client, [&](TCustomConnection*, bool Connecting) { ClientHeard.push_back(Connecting); });
  {
    auto First = NumberedDataSet(1);
    auto Second = NumberedDataSet(1);
    Connection.RegisterClient(First.get());
    Connection.RegisterClient(Second.get());
    EXPECT_EQ(Connection.DataSetCount(), 2);
    Connection.Open();
    Connection.Open();  // already connected: nothing
  }
  EXPECT_EQ(Connection.DataSetCount(), 0);  // freed datasets left the list
  Connection.Close();
  EXPECT_EQ(Log, "BeforeConnect AfterConnect BeforeDisconnect AfterDisconnect");
  EXPECT_EQ(ClientHeard, (std::vector<bool>{true, false}));
  Connection.UnRegisterClient(&Client);
  Connection.Open();
  EXPECT_EQ(ClientHeard.size(), 2u);
}

TEST(LifeCycleTest, LoadingDefersActivationToLoaded) {
  TComponent Form(nullptr);
  auto DataSet = NumberedDataSet(2, &Form);
  DataSet->Close();
  Form.BeginLoading();
  DataSet->SetActive(true);
  EXPECT_FALSE(DataSet->Active());
  Form.EndLoading();
  EXPECT_TRUE(DataSet->Active());
  DataSet.release();  // the form frees it
}

}  // namespace
}  // namespace kolvex::test
