// Changes through a dataset over an engine table: a seeded mix of inserts,
// edits, deletes and cancels checked step by step against a map of the rows
// (the table's contents, the record shown, record count and number); the
// record being inserted; a refused post; copying the current record into a
// new one.
//
// KOLVEX_DATASET_EDIT_STEPS sets the steps of the mix.
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "engine/components/tests/engine_table_data_set.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/tests/environment_size.h"

namespace kolvex::components_test {
namespace {

using DataSetEditingTest = TEngineTableTest;

int EditSteps() {
  return testing::SizeFromEnvironment("KOLVEX_DATASET_EDIT_STEPS", 300);
}

TEST_F(DataSetEditingTest, ChangesFollowAModelOfTheRows) {
  CreateItemsTable();
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.SetBufferCount(5);
  TField* num = dataSet.FieldByName("Num");
  TField* name = dataSet.FieldByName("Name");
  std::map<int32_t, std::string> model;
  std::mt19937 random(1213);
  auto someName = [&] { return "n" + std::to_string(random() % 1000); };
  for (int step = 0; step < EditSteps(); ++step) {
    const int32_t newNum = static_cast<int32_t>(random() % 200);
    const bool cancel = random() % 5 == 0;
    std::string move;
    // The Num the dataset must show afterwards; -1 where the step leaves it
    // to the dataset layer.
    int32_t expectedNum = -1;
    switch (dataSet.IsEmpty() ? 0 : random() % 4) {
      case 0: {
        move = "insert " + std::to_string(newNum);
        const std::string newName = someName();
        random() % 2 == 0 ? dataSet.Insert() : dataSet.Append();
        ASSERT_EQ(dataSet.RecNo(), 0);
        num->SetAsInteger(newNum);
        name->SetAsString(newName);
        if (cancel) {
          dataSet.Cancel();
        } else if (model.count(newNum) != 0) {
          EXPECT_THROW(dataSet.Post(), EKolvexEngineError);
          EXPECT_EQ(dataSet.State(), dsInsert);
          dataSet.Cancel();
        } else {
          dataSet.Post();
          model[newNum] = newName;
          expectedNum = newNum;
        }
        break;
      }
      case 1: {
        const int32_t oldNum = num->AsInteger();
        move = "edit " + std::to_string(oldNum);
        const std::string newName = someName();
        dataSet.Edit();
        const bool renumber = random() % 2 == 0 && model.count(newNum) == 0;
        if (renumber) num->SetAsInteger(newNum);
        name->SetAsString(newName);
        if (cancel) {
          dataSet.Cancel();
          expectedNum = oldNum;
        } else {
          dataSet.Post();
          model.erase(oldNum);
          model[renumber ? newNum : oldNum] = newName;
          expectedNum = renumber ? newNum : oldNum;
        }
        break;
      }
      case 2: {
        const int32_t oldNum = num->AsInteger();
        move = "delete " + std::to_string(oldNum);
        dataSet.Delete();
        model.erase(oldNum);
        auto next = model.upper_bound(oldNum);
        if (next == model.end() && !model.empty()) next = std::prev(model.end());
        if (next != model.end()) expectedNum = next->first;
        break;
      }
      case 3:
        move = "move";
        dataSet.MoveBy(static_cast<int>(random() % 9) - 4);
        break;
    }
    SCOPED_TRACE("step " + std::to_string(step) + ": " + move);
    ASSERT_EQ(dataSet.State(), dsBrowse);
    ASSERT_EQ(StoredItems(), model);
    ASSERT_EQ(dataSet.RecordCount(), static_cast<int>(model.size()));
    ASSERT_EQ(dataSet.IsEmpty(), model.empty());
    if (model.empty()) continue;
    const int32_t shown = num->AsInteger();
    if (expectedNum >= 0) {
      ASSERT_EQ(shown, expectedNum);
    }
    ASSERT_EQ(model.count(shown), 1U);
    ASSERT_EQ(name->AsString(), model[shown]);
    ASSERT_EQ(dataSet.RecNo(), std::distance(model.begin(), model.find(shown)) + 1);
  }
}

TEST_F(DataSetEditingTest, NewRecordIsMarkedInsertedUntilPosted) {
  CreateItemsTable();
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.Append();
  // An appended record sits at the end of the ring; one inserted between
  // records is marked inserted; neither has a record number or bookmark.
  EXPECT_EQ(dataSet.RecNo(), 0);
  EXPECT_EQ(dataSet.GetBookmarkFlag(dataSet.ActiveBuffer()), bfEOF);
  dataSet.FieldByName("Num")->SetAsInteger(7);
  dataSet.Post();
  dataSet.Insert();
  EXPECT_EQ(dataSet.RecNo(), 0);
  EXPECT_EQ(dataSet.GetBookmarkFlag(dataSet.ActiveBuffer()), bfInserted);
  EXPECT_TRUE(dataSet.GetBookmark().empty());
  EXPECT_EQ(dataSet.RecordID(), 0);
  dataSet.FieldByName("Num")->SetAsInteger(3);
  dataSet.Post();
  EXPECT_EQ(dataSet.RecNo(), 1);
  EXPECT_EQ(dataSet.GetBookmarkFlag(dataSet.ActiveBuffer()), bfCurrent);
  EXPECT_GT(dataSet.RecordID(), 0);
  EXPECT_EQ(dataSet.RecordHash().size(), 32U);
}

TEST_F(DataSetEditingTest, CopyOnAppendStartsFromTheCurrentRecord) {
  CreateItemsTable();
  TEngineTableDataSet dataSet(Database, "Items");
  dataSet.Open();
  dataSet.Append();
  dataSet.FieldByName("Num")->SetAsInteger(1);
  dataSet.FieldByName("Name")->SetAsString("first");
  dataSet.Post();
  dataSet.CopyOnAppend = true;
  dataSet.Insert();
  EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), "first");
  dataSet.FieldByName("Num")->SetAsInteger(2);
  dataSet.Post();
  EXPECT_EQ(StoredItems(), (std::map<int32_t, std::string>{{1, "first"}, {2, "first"}}));
}

}  // namespace
}  // namespace kolvex::components_test
