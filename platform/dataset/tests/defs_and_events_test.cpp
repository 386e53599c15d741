// Collections and their update notification, field and index definitions,
// field events.
#include <gtest/gtest.h>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

class TCountedCollection : public TCollection {
 public:
  int Updates = 0;

 protected:
  void Update(TCollectionItem*) override { ++Updates; }
};

TEST(DefsTest, CollectionsNotifyOncePerUpdateLevel) {
  TCountedCollection Items;
  new TCollectionItem(&Items);
  EXPECT_EQ(Items.Updates, 1);
  Items.BeginUpdate();
  new TCollectionItem(&Items);
  new TCollectionItem(&Items);
  Items.Delete(0);
  EXPECT_EQ(Items.Updates, 1);
  Items.EndUpdate();
  EXPECT_EQ(Items.Updates, 2);
  EXPECT_EQ(Items.Count(), 2);
  EXPECT_EQ(Items.Item(1)->Index(), 1);
  Items.Clear();
  EXPECT_EQ(Items.Updates, 3);
  EXPECT_EQ(Items.Count(), 0);
}

TEST(DefsTest, FieldDefsMakeFieldsOfTheirType) {
  TVectorDataSet DataSet(nullptr, {});
  TFieldDefs& Defs = DataSet.FieldDefs();
  EXPECT_THROW(Defs.Add("", ftInteger), EDatabaseError);
  TFieldDef* Code = Defs.Add("Code", ftFixedChar, 8, true);
  EXPECT_EQ(Defs.Find("CODE"), Code);
  EXPECT_EQ(Defs.Find("none"), nullptr);
  TField* Field = Code->CreateField(&DataSet);
  EXPECT_NE(dynamic_cast<TStringField*>(Field), nullptr);
  EXPECT_TRUE(static_cast<TStringField*>(Field)->FixedChar);
  EXPECT_EQ(Field->Size(), 8);
  EXPECT_TRUE(Field->Required());
  EXPECT_EQ(DataSet.FindField("code"), Field);
  EXPECT_THROW(Defs.Add("Odd", ftCursor)->CreateField(&DataSet), EDatabaseError);
  TFieldDef* Money = Defs.Add("Money", ftBCD);
  EXPECT_EQ(Money->Size(), 4);
  EXPECT_NE(dynamic_cast<TBCDField*>(Money->CreateField(&DataSet)), nullptr);
}

TEST(DefsTest, IndexForFieldsTakesLeadingKeys) {
  TVectorDataSet DataSet(nullptr, {});
  TIndexDefs& Indexes = DataSet.IndexDefs();
  Indexes.Add("Primary", "Id", ixPrimary | ixUnique);
  Indexes.Add("ByName", "Name;Kind", 0);
  Indexes.Add("ByNameCI", "Name", ixCaseInsensitive);
  Indexes.Add("ByExpr", "Name", ixExpression);
  EXPECT_EQ(Indexes.GetIndexForFields("name", false)->Name, "ByName");
  EXPECT_EQ(Indexes.GetIndexForFields("Name", true)->Name, "ByNameCI");
  EXPECT_EQ(Indexes.GetIndexForFields("Name;Kind", false)->Name, "ByName");
  EXPECT_EQ(Indexes.GetIndexForFields("Kind", false), nullptr);
  EXPECT_EQ(Indexes.FindIndexForFields("Id")->Name, "Primary");
  EXPECT_THROW(Indexes.FindIndexForFields("Kind"), EDatabaseError);
  EXPECT_THROW(Indexes.Find("Missing"), EDatabaseError);
}

TEST(DefsTest, FieldEventsValidateBeforeAndChangeAfterAWrite) {
  auto DataSet = NumberedDataSet(2);
  TField* N = DataSet->FieldByName("N");
  std::string Log;
  N->OnValidate = [&](TField* Sender) {
    Log += "validate(" + Sender->AsString() + ") ";
    if (Sender->DataSet()->FieldByName("Name")->AsString() == "locked") Abort();
  };
  N->OnChange = [&](TField* Sender) { Log += "change(" + Sender->AsString() + ") "; };
  DataSet->Edit();
  N->SetAsInteger(5);
  EXPECT_EQ(Log, "validate(1) change(5) ");
  DataSet->FieldByName("Name")->SetAsString("locked");
  EXPECT_THROW(N->SetAsInteger(6), EAbort);
  EXPECT_EQ(N->AsInteger(), 5);
  DataSet->Cancel();
}

}  // namespace
}  // namespace kolvex::test
