// Editing: the ordered events of edit, insert, append, post, cancel and
// delete, failing posts retried, aborted or failed, required fields, old
// and new values.
#include <gtest/gtest.h>

#include <functional>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

// Run changes the dataset and must leave it browsing, since the test checks the state and the rows
// afterwards. ExpectLog is the exact order of events, separated by single spaces.
struct TEditCase {
  const char* Name;
  std::function<void(TVectorDataSet&)> Run;
  const char* ExpectLog;
  // N of the rows afterwards, in order, and the current row's N.
  std::vector<int> ExpectRows;
  int ExpectCurrent;
};

void SetN(TVectorDataSet& dataSet, int value) {
  dataSet.FieldByName("N")->SetAsInteger(value);
}

// Walks the whole dataset and returns to the starting row through a bookmark. The walk moves the
// dataset, so compare an event log before calling this, or scroll events could be added to it.
std::vector<int> RowsOf(TVectorDataSet& dataSet) {
  const TBookmark saved = dataSet.GetBookmark();
  std::vector<int> rows;
  dataSet.DisableControls();
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
    rows.push_back(dataSet.FieldByName("N")->AsInteger());
  dataSet.GotoBookmark(saved);
  dataSet.EnableControls();
  return rows;
}

// Each case starts on N = 2 of N = 1..3.
const TEditCase kCases[] = {
    {"edit and post",
     [](TVectorDataSet& d) {
       d.Edit();
       SetN(d, 20);
       d.Post();
     },
     "BeforeEdit AfterEdit BeforePost AfterPost",
     {1, 20, 3},
     20},
    {"edit and cancel",
     [](TVectorDataSet& d) {
       d.Edit();
       SetN(d, 20);
       d.Cancel();
     },
     "BeforeEdit AfterEdit BeforeCancel AfterCancel",
     {1, 2, 3},
     2},
    {"edit, then a move posts",
     [](TVectorDataSet& d) {
       d.Edit();
       SetN(d, 20);
       // Leaving a modified record posts it before the scroll, so the move goes from 20 to 3.
       d.Next();
     },
     "BeforeEdit AfterEdit BeforePost AfterPost BeforeScroll AfterScroll",
     {1, 20, 3},
     3},
    {"edit unchanged, then a move cancels",
     [](TVectorDataSet& d) {
       d.Edit();
       // Nothing was written, so the move cancels the edit instead of posting it.
       d.Prior();
     },
     "BeforeEdit AfterEdit BeforeCancel AfterCancel BeforeScroll AfterScroll",
     {1, 2, 3},
     1},
    {"insert and post",
     [](TVectorDataSet& d) {
       // The new row goes in front of the current one, which puts 15 between 1 and 2. It becomes
       // the current row, hence the scroll pair.
       d.Insert();
       SetN(d, 15);
       d.Post();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost",
     {1, 15, 2, 3},
     15},
    {"insert and cancel",
     [](TVectorDataSet& d) {
       d.Insert();
       SetN(d, 15);
       // Unlike cancelling an edit, this leaves the new row and returns to N = 2, so a second
       // scroll pair is logged.
       d.Cancel();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel BeforeScroll "
     "AfterCancel AfterScroll",
     {1, 2, 3},
     2},
    {"append and post",
     [](TVectorDataSet& d) {
       d.Append();
       SetN(d, 40);
       d.Post();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost",
     {1, 2, 3, 40},
     40},
    {"delete",
     [](TVectorDataSet& d) { d.Delete(); },
     "BeforeDelete BeforeScroll AfterDelete AfterScroll",
     {1, 3},
     3},
    {"delete the last row",
     [](TVectorDataSet& d) {
       d.Last();
       // With no row after the deleted one, the current row falls back to N = 2; the case above
       // moves on to the following row instead.
       d.Delete();
     },
     "BeforeScroll AfterScroll BeforeDelete BeforeScroll AfterDelete AfterScroll",
     {1, 2},
     2},
    {"delete while inserting cancels the insert",
     [](TVectorDataSet& d) {
       d.Insert();
       // Drops only the pending row: no delete event is logged and N = 2 survives.
       d.Delete();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel BeforeScroll "
     "AfterCancel AfterScroll",
     {1, 2, 3},
     2},
    {"post that fails once and is retried",
     [](TVectorDataSet& d) {
       d.PostFailures = 1;
       // The retry happens inside the same Post, so BeforePost and AfterPost are each logged once
       // for two attempts.
       d.OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daRetry; };
       d.Edit();
       SetN(d, 20);
       d.Post();
     },
     "BeforeEdit AfterEdit BeforePost AfterPost",
     {1, 20, 3},
     20},
    {"post that fails and is aborted",
     [](TVectorDataSet& d) {
       d.PostFailures = 1;
       d.OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& action) { action = daAbort; };
       d.Edit();
       SetN(d, 20);
       // daAbort turns the failure into EAbort and leaves the edit open with its value of 20, so
       // the case must cancel before it ends.
       EXPECT_THROW(d.Post(), EAbort);
       EXPECT_EQ(d.State(), dsEdit);
       EXPECT_EQ(d.FieldByName("N")->AsInteger(), 20);
       d.Cancel();
     },
     "BeforeEdit AfterEdit BeforePost BeforeCancel AfterCancel",
     {1, 2, 3},
     2},
    {"post that fails",
     [](TVectorDataSet& d) {
       d.PostFailures = 1;
       d.Insert();
       SetN(d, 15);
       // With no OnPostError handler the error reaches the caller and the insert stays open. Each
       // call to Post logs its own BeforePost, so that event appears twice but AfterPost only
       // once.
       EXPECT_THROW(d.Post(), EDatabaseError);
       EXPECT_EQ(d.State(), dsInsert);
       d.Post();  // the second try succeeds
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost BeforePost "
     "AfterPost",
     {1, 15, 2, 3},
     15},
    {"required field left empty",
     [](TVectorDataSet& d) {
       // Append moves to the end of the data, so cancelling lands on the last row, N = 3, not on
       // the N = 2 the case started from.
       d.Append();
       d.FieldByName("Name")->SetAsString("x");
       try {
         d.Post();
         ADD_FAILURE() << "Post succeeded";
       } catch (const EDatabaseError& e) {
         EXPECT_NE(std::string(e.what()).find("Field 'N' must have a value"), std::string::npos);
       }
       d.Cancel();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost BeforeCancel "
     "BeforeScroll AfterCancel AfterScroll",
     {1, 2, 3},
     3},
};

TEST(DataSetEditingTest, EventLogOfEachChange) {
  for (const TEditCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    auto dataSet = NumberedDataSet(3);
    // Moving to N = 2 before the log is hooked up keeps this scroll out of the expected text.
    dataSet->Next();
    std::string log;
    LogEvents(*dataSet, log);
    c.Run(*dataSet);
    EXPECT_EQ(log, c.ExpectLog);
    EXPECT_EQ(dataSet->State(), dsBrowse);
    EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), c.ExpectCurrent);
    EXPECT_EQ(RowsOf(*dataSet), c.ExpectRows);
  }
}

TEST(DataSetEditingTest, EditOfAnEmptyDataSetInserts) {
  auto dataSet = NumberedDataSet(0);
  // With no record to edit, Edit opens an insert, and the Post that follows adds the first row.
  dataSet->Edit();
  EXPECT_EQ(dataSet->State(), dsInsert);
  SetN(*dataSet, 1);
  dataSet->Post();
  EXPECT_EQ(dataSet->RecordCount(), 1);
  EXPECT_EQ(RowsOf(*dataSet), std::vector<int>{1});
}

// Edit alone does not mark the record modified; the write does. Until Post, OldValue still gives
// the row's 1 while NewValue gives the pending 10.
TEST(DataSetEditingTest, OldAndNewValuesAndModified) {
  auto dataSet = NumberedDataSet(2);
  TField* n = dataSet->FieldByName("N");
  dataSet->Edit();
  EXPECT_FALSE(dataSet->Modified());
  n->SetAsInteger(10);
  EXPECT_TRUE(dataSet->Modified());
  EXPECT_EQ(n->OldValue(), Variant(int32_t(1)));
  EXPECT_EQ(n->NewValue(), Variant(int32_t(10)));
  EXPECT_EQ(dataSet->State(), dsEdit);
  dataSet->Post();
  EXPECT_FALSE(dataSet->Modified());
  EXPECT_EQ(n->AsInteger(), 10);
}

// PostFailures = 3 makes three attempts fail and the fourth succeed, all within one Post. The
// action is back at daFail on each call, so the handler has to ask for a retry every time.
TEST(DataSetEditingTest, ErrorEventSeesEachFailureUntilRetrySucceeds) {
  auto dataSet = NumberedDataSet(2);
  dataSet->PostFailures = 3;
  int failures = 0;
  dataSet->OnPostError = [&](TDataSet* sender, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(sender, dataSet.get());
    EXPECT_NE(std::string(e.what()).find("Post failed"), std::string::npos);
    EXPECT_EQ(action, daFail);  // every call starts at fail
    ++failures;
    action = daRetry;
  };
  dataSet->Edit();
  SetN(*dataSet, 5);
  dataSet->Post();
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(RowsOf(*dataSet), (std::vector<int>{5, 2}));
}

}  // namespace
}  // namespace kolvex::test
