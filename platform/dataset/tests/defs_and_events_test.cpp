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
  TCountedCollection items;
  // Passing the collection to the constructor is what adds the item; no pointer is kept here.
  new TCollectionItem(&items);
  EXPECT_EQ(items.Updates, 1);
  items.BeginUpdate();
  new TCollectionItem(&items);
  new TCollectionItem(&items);
  // Two additions and this deletion count as one update, sent by EndUpdate. One item plus two
  // minus one leaves two, numbered from 0 again.
  items.Delete(0);
  EXPECT_EQ(items.Updates, 1);
  items.EndUpdate();
  EXPECT_EQ(items.Updates, 2);
  EXPECT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Item(1)->Index(), 1);
  items.Clear();
  EXPECT_EQ(items.Updates, 3);
  EXPECT_EQ(items.Count(), 0);
}

TEST(DefsTest, FieldDefsMakeFieldsOfTheirType) {
  TVectorDataSet dataSet(nullptr, {});
  TFieldDefs& defs = dataSet.FieldDefs();
  EXPECT_THROW(defs.Add("", ftInteger), EDatabaseError);
  TFieldDef* code = defs.Add("Code", ftFixedChar, 8, true);
  // Names are matched without regard to case, and a missing one gives null.
  EXPECT_EQ(defs.Find("CODE"), code);
  EXPECT_EQ(defs.Find("none"), nullptr);
  TField* field = code->CreateField(&dataSet);
  EXPECT_NE(dynamic_cast<TStringField*>(field), nullptr);
  EXPECT_TRUE(static_cast<TStringField*>(field)->FixedChar);
  EXPECT_EQ(field->Size(), 8);
  EXPECT_TRUE(field->Required());
  EXPECT_EQ(dataSet.FindField("code"), field);
  EXPECT_THROW(defs.Add("Odd", ftCursor)->CreateField(&dataSet), EDatabaseError);
  TFieldDef* money = defs.Add("Money", ftBCD);
  // No size was passed to Add; a BCD definition takes 4.
  EXPECT_EQ(money->Size(), 4);
  EXPECT_NE(dynamic_cast<TBCDField*>(money->CreateField(&dataSet)), nullptr);
}

// A field list matches an index whose key begins with it, so "name" finds ByName through
// "Name;Kind", while "Kind" alone matches nothing. GetIndexForFields answers a miss with null;
// FindIndexForFields and Find throw.
TEST(DefsTest, IndexForFieldsTakesLeadingKeys) {
  TVectorDataSet dataSet(nullptr, {});
  TIndexDefs& indexes = dataSet.IndexDefs();
  indexes.Add("Primary", "Id", ixPrimary | ixUnique);
  indexes.Add("ByName", "Name;Kind", 0);
  indexes.Add("ByNameCI", "Name", ixCaseInsensitive);
  indexes.Add("ByExpr", "Name", ixExpression);
  EXPECT_EQ(indexes.GetIndexForFields("name", false)->Name, "ByName");
  EXPECT_EQ(indexes.GetIndexForFields("Name", true)->Name, "ByNameCI");
  EXPECT_EQ(indexes.GetIndexForFields("Name;Kind", false)->Name, "ByName");
  EXPECT_EQ(indexes.GetIndexForFields("Kind", false), nullptr);
  EXPECT_EQ(indexes.FindIndexForFields("Id")->Name, "Primary");
  EXPECT_THROW(indexes.FindIndexForFields("Kind"), EDatabaseError);
  EXPECT_THROW(indexes.Find("Missing"), EDatabaseError);
}

// OnValidate runs before the value is stored and still reads the old 1; OnChange runs after the
// write and reads 5.
TEST(DefsTest, FieldEventsValidateBeforeAndChangeAfterAWrite) {
  auto dataSet = NumberedDataSet(2);
  TField* n = dataSet->FieldByName("N");
  std::string log;
  n->OnValidate = [&](TField* sender) {
    log += "validate(" + sender->AsString() + ") ";
    if (sender->DataSet()->FieldByName("Name")->AsString() == "locked") Abort();
  };
  n->OnChange = [&](TField* sender) { log += "change(" + sender->AsString() + ") "; };
  dataSet->Edit();
  n->SetAsInteger(5);
  EXPECT_EQ(log, "validate(1) change(5) ");
  dataSet->FieldByName("Name")->SetAsString("locked");
  // Abort in the handler throws EAbort before the write, so N keeps the 5 from the earlier
  // assignment and the edit stays open until Cancel.
  EXPECT_THROW(n->SetAsInteger(6), EAbort);
  EXPECT_EQ(n->AsInteger(), 5);
  dataSet->Cancel();
}

}  // namespace
}  // namespace kolvex::test
