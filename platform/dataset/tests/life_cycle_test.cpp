// Owners, removal notifications and freeing linked objects, run under
// AddressSanitizer: a dangling pointer or a leak fails the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "platform/dataset/connection.h"
#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

// Remembers the components whose removal it heard of; holds one of them.
class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  // Destroying is called here because, once this destructor has finished, Notification no longer
  // dispatches to TWatcher and Removed is gone.
  ~TWatcher() override { Destroying(); }
  std::vector<std::string> Removed;
  TComponent* Watched = nullptr;
  TComponent* FreeOnRemoval = nullptr;  // freed at the next removal heard of

  // Asks for the notice explicitly, so the watcher hears of the component even when the two do not
  // share an owner.
  void Watch(TComponent* component) {
    Watched = component;
    component->FreeNotification(this);
  }

 protected:
  void Notification(TComponent* aComponent, TOperation operation) override {
    TComponent::Notification(aComponent, operation);
    if (operation != TOperation::opRemove) return;
    // The name is read while the component is on its way out, so a component must send its removal
    // notice before its name is destroyed.
    Removed.push_back(aComponent->Name());
    if (aComponent == Watched) Watched = nullptr;
    // The member is emptied before the delete starts, because that delete sends another removal
    // notice into this same method, which would otherwise free the object a second time.
    delete std::exchange(FreeOnRemoval, nullptr);
  }
};

TEST(LifeCycleTest, FreeingAnOwnerFreesItsComponentsAndTellsWatchers) {
  // Has no owner and hears only through Watch, which is why its list ends up with "Parts" and
  // neither "Sibling" nor "PartsSource".
  TWatcher outside(nullptr);
  auto* owner = new TComponent(nullptr);
  auto* sibling = new TWatcher(owner);
  sibling->SetName("Sibling");
  auto dataSetHolder = NumberedDataSet(3, owner);
  TVectorDataSet* dataSet = dataSetHolder.release();  // the owner frees it
  dataSet->SetName("Parts");
  auto* source = new TDataSource(owner);
  source->SetName("PartsSource");
  source->SetDataSet(dataSet);
  TSpyLink link;  // lives beyond the owner
  link.SetDataSource(source);
  outside.Watch(dataSet);
  // Names are matched without regard to case, and two components of one owner may not share a
  // name: the rename below raises.
  EXPECT_EQ(owner->FindComponent("parts"), dataSet);
  EXPECT_THROW(sibling->SetName("Parts"), std::invalid_argument);

  delete owner;
  EXPECT_EQ(outside.Watched, nullptr);
  EXPECT_EQ(outside.Removed, std::vector<std::string>{"Parts"});
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
}

TEST(LifeCycleTest, ComponentRemovedFromItsOwnerOutlivesIt) {
  auto* owner = new TComponent(nullptr);
  auto* sibling = new TWatcher(owner);
  auto* child = new TComponent(owner);
  child->SetName("Child");
  // Ownership passes to the caller: the owner's count drops from 2 to 1, and the test must delete
  // the child itself.
  owner->RemoveComponent(child);
  EXPECT_EQ(child->Owner(), nullptr);
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(sibling->Removed, std::vector<std::string>{"Child"});  // siblings hear of it
  delete owner;
  EXPECT_EQ(child->Name(), "Child");
  delete child;
}

TEST(LifeCycleTest, SiblingsHearOfAFreedSiblingOnceAndNotAfterTheirOwnEnd) {
  TComponent owner(nullptr);
  auto* first = new TWatcher(&owner);
  auto* second = new TWatcher(&owner);
  auto* third = new TWatcher(&owner);
  auto* doomed = new TComponent(&owner);
  first->SetName("First");
  second->SetName("Second");
  third->SetName("Third");
  doomed->SetName("Doomed");
  // Nested removal: First hears of Doomed and frees Third from inside that notice. Third's removal
  // reaches First and Second at once, before the outer round gets to Second, so Second sees
  // "Third" and then "Doomed". The outer round must also cope with the list shrinking under it and
  // not call the freed Third.
  first->FreeOnRemoval = third;  // while the owner is telling its components
  delete doomed;
  EXPECT_EQ(first->Removed, (std::vector<std::string>{"Doomed", "Third"}));
  EXPECT_EQ(second->Removed, (std::vector<std::string>{"Third", "Doomed"}));
  EXPECT_EQ(owner.ComponentCount(), 2);
}

TEST(LifeCycleTest, DataSourceFreedWhileLinked) {
  auto dataSet = NumberedDataSet(5);
  auto* source = new TDataSource(nullptr);
  source->SetDataSet(dataSet.get());
  TSpyLink link;
  link.SetBufferCount(4);
  link.SetDataSource(source);
  ASSERT_EQ(dataSet->BufferCount(), 4);
  delete source;
  EXPECT_EQ(link.DataSource(), nullptr);
  EXPECT_FALSE(link.Active());
  // One change came when the link was attached to the open dataset, the other when its source was
  // freed.
  EXPECT_EQ(link.ActiveChanges, 2);
  EXPECT_EQ(dataSet->BufferCount(), 1);  // no link asks for more
  // Moving and editing must still work after the ring has shrunk from 4 buffers to 1.
  dataSet->Next();
  dataSet->Edit();
  dataSet->FieldByName("N")->SetAsInteger(9);
  dataSet->Post();
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 9);
}

TEST(LifeCycleTest, DataSetFreedWhileSourcesAndLinksRemain) {
  TDataSource source(nullptr);
  TSpyLink link;
  TMasterDataLink masterLink(nullptr);
  link.SetDataSource(&source);
  {
    // The inner block ends the dataset's life while the source and the link still point towards
    // it.
    auto dataSet = NumberedDataSet(3);
    source.SetDataSet(dataSet.get());
    EXPECT_TRUE(link.Active());
  }
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), dsInactive);
  EXPECT_FALSE(link.Active());
}

TEST(LifeCycleTest, FieldsLeaveTheirDataSetWhenFreed) {
  TComponent form(nullptr);
  TVectorDataSet dataSet(nullptr, {{"N", ftInteger}, {"Name", ftString, 10}});
  // The form owns this field while dataSet uses it, so either may go first and each has to let go
  // of the other.
  auto* n = new TIntegerField(&form);
  n->SetFieldName("N");
  n->SetDataSet(&dataSet);
  dataSet.Open();  // persistent fields only: Name gets no field
  EXPECT_FALSE(dataSet.DefaultFields());
  EXPECT_EQ(dataSet.FieldCount(), 1);
  EXPECT_THROW(n->SetDataSet(nullptr), EDatabaseError);  // not while open
  dataSet.Close();
  delete n;
  // With the last persistent field gone, the next Open falls back to creating one default field
  // per column.
  EXPECT_EQ(dataSet.FieldCount(), 0);
  dataSet.Open();  // default fields now, owned by the dataset
  EXPECT_TRUE(dataSet.DefaultFields());
  EXPECT_EQ(dataSet.FieldCount(), 2);
  dataSet.Close();
  // Default fields last only while the dataset is open; InternalClose destroys them.
  EXPECT_EQ(dataSet.FieldCount(), 0);

  // A field of another owner outlives an open dataset freed under it.
  auto* name = new TStringField(&form);
  name->SetFieldName("Name");
  {
    TVectorDataSet shortLived(nullptr, {{"N", ftInteger}, {"Name", ftString, 20}});
    name->SetDataSet(&shortLived);
    shortLived.Open();
  }
  // The field was still attached to an open dataset. It must end up detached, so that AsString
  // raises instead of reading a freed buffer.
  EXPECT_EQ(name->DataSet(), nullptr);
  EXPECT_THROW(name->AsString(), EDatabaseError);
  delete name;
}

// A connection counting its switches, with datasets registered.
class TTestConnection : public TCustomConnection {
 public:
  using TCustomConnection::TCustomConnection;
  ~TTestConnection() override {
    Destroying();
    // Closing must happen in this destructor: by the time the base destructor runs, DoDisconnect
    // and IsOpen of this class are no longer there to use.
    Close();
  }
  bool IsOpen = false;

 protected:
  bool GetConnected() override { return IsOpen; }
  void DoConnect() override { IsOpen = true; }
  void DoDisconnect() override { IsOpen = false; }
};

TEST(LifeCycleTest, ConnectionEventsAndClientsThatGoAway) {
  std::string log;  // outlives the connection, whose destructor disconnects
  TTestConnection connection(nullptr);
  auto add = [&log](const char* name) {
    // Events are joined with single blanks, so one comparison checks both their order and that
    // none came twice.
    return [&log, name](TCustomConnection*) { log += std::string(log.empty() ? "" : " ") + name; };
  };
  connection.BeforeConnect = add("BeforeConnect");
  connection.AfterConnect = add("AfterConnect");
  connection.BeforeDisconnect = add("BeforeDisconnect");
  connection.AfterDisconnect = add("AfterDisconnect");
  TWatcher client(nullptr);
  std::vector<bool> clientHeard;
  // A client that is no dataset registers a callback, which gets true on connecting and false on
  // disconnecting.
  connection.RegisterClient(
      &client, [&](TCustomConnection*, bool connecting) { clientHeard.push_back(connecting); });
  {
    auto first = NumberedDataSet(1);
    auto second = NumberedDataSet(1);
    connection.RegisterClient(first.get());
    connection.RegisterClient(second.get());
    EXPECT_EQ(connection.DataSetCount(), 2);
    connection.Open();
    connection.Open();  // already connected: nothing
  }
  EXPECT_EQ(connection.DataSetCount(), 0);  // freed datasets left the list
  connection.Close();
  EXPECT_EQ(log, "BeforeConnect AfterConnect BeforeDisconnect AfterDisconnect");
  EXPECT_EQ(clientHeard, (std::vector<bool>{true, false}));
  connection.UnRegisterClient(&client);
  connection.Open();
  // The connection opened again, yet the unregistered client heard nothing: the size stays at the
  // 2 calls from before.
  EXPECT_EQ(clientHeard.size(), 2u);
}

TEST(LifeCycleTest, LoadingDefersActivationToLoaded) {
  TComponent form(nullptr);
  auto dataSet = NumberedDataSet(2, &form);
  // The fixture comes back open, so it is closed first to give SetActive something to do.
  dataSet->Close();
  form.BeginLoading();
  dataSet->SetActive(true);
  EXPECT_FALSE(dataSet->Active());
  // The request made during loading was only remembered; the end of the owner's loading carries it
  // out.
  form.EndLoading();
  EXPECT_TRUE(dataSet->Active());
  dataSet.release();  // the form frees it
}

}  // namespace
}  // namespace kolvex::test
