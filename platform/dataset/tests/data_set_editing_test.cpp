// Editing: the ordered events of edit, insert, append, post, cancel and
// delete, failing posts retried, aborted or failed, required fields, old
// and new values.
#include <gtest/gtest.h>

#include <functional>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

struct TEditCase {
  const char* Name;
  std::function<void(TVectorDataSet&)> Run;
  const char* ExpectLog;
  // N of the rows afterwards, in order, and the current row's N.
  std::vector<int> ExpectRows;
  int ExpectCurrent;
};

void SetN(TVectorDataSet& DataSet, int Value) {
  DataSet.FieldByName("N")->SetAsInteger(Value);
}

std::vector<int> RowsOf(TVectorDataSet& DataSet) {
  const TBookmark Saved = DataSet.GetBookmark();
  std::vector<int> Rows;
  DataSet.DisableControls();
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next())
    Rows.push_back(DataSet.FieldByName("N")->AsInteger());
  DataSet.GotoBookmark(Saved);
  DataSet.EnableControls();
  return Rows;
}

// Each case starts on N = 2 of N = 1..3.
const TEditCase kCases[] = {
    {"edit and post",
     [](TVectorDataSet& D) {
       D.Edit();
       SetN(D, 20);
       D.Post();
     },
     "BeforeEdit AfterEdit BeforePost AfterPost",
     {1, 20, 3},
     20},
    {"edit and cancel",
     [](TVectorDataSet& D) {
       D.Edit();
       SetN(D, 20);
       D.Cancel();
     },
     "BeforeEdit AfterEdit BeforeCancel AfterCancel",
     {1, 2, 3},
     2},
    {"edit, then a move posts",
     [](TVectorDataSet& D) {
       D.Edit();
       SetN(D, 20);
       D.Next();
     },
     "BeforeEdit AfterEdit BeforePost AfterPost BeforeScroll AfterScroll",
     {1, 20, 3},
     3},
    {"edit unchanged, then a move cancels",
     [](TVectorDataSet& D) {
       D.Edit();
       D.Prior();
     },
     "BeforeEdit AfterEdit BeforeCancel AfterCancel BeforeScroll AfterScroll",
     {1, 2, 3},
     1},
    {"insert and post",
     [](TVectorDataSet& D) {
       D.Insert();
       SetN(D, 15);
       D.Post();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost",
     {1, 15, 2, 3},
     15},
    {"insert and cancel",
     [](TVectorDataSet& D) {
       D.Insert();
       SetN(D, 15);
       D.Cancel();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel BeforeScroll "
     "AfterCancel AfterScroll",
     {1, 2, 3},
     2},
    {"append and post",
     [](TVectorDataSet& D) {
       D.Append();
       SetN(D, 40);
       D.Post();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost AfterPost",
     {1, 2, 3, 40},
     40},
    {"delete",
     [](TVectorDataSet& D) { D.Delete(); },
     "BeforeDelete BeforeScroll AfterDelete AfterScroll",
     {1, 3},
     3},
    {"delete the last row",
     [](TVectorDataSet& D) {
       D.Last();
       D.Delete();
     },
     "BeforeScroll AfterScroll BeforeDelete BeforeScroll AfterDelete AfterScroll",
     {1, 2},
     2},
    {"delete while inserting cancels the insert",
     [](TVectorDataSet& D) {
       D.Insert();
       D.Delete();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforeCancel BeforeScroll "
     "AfterCancel AfterScroll",
     {1, 2, 3},
     2},
    {"post that fails once and is retried",
     [](TVectorDataSet& D) {
       D.PostFailures = 1;
       D.OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& Action) { Action = daRetry; };
       D.Edit();
       SetN(D, 20);
       D.Post();
     },
     "BeforeEdit AfterEdit BeforePost AfterPost",
     {1, 20, 3},
     20},
    {"post that fails and is aborted",
     [](TVectorDataSet& D) {
       D.PostFailures = 1;
       D.OnPostError = [](TDataSet*, EDatabaseError&, TDataAction& Action) { Action = daAbort; };
       D.Edit();
       SetN(D, 20);
       EXPECT_THROW(D.Post(), EAbort);
       EXPECT_EQ(D.State(), dsEdit);
       EXPECT_EQ(D.FieldByName("N")->AsInteger(), 20);
       D.Cancel();
     },
     "BeforeEdit AfterEdit BeforePost BeforeCancel AfterCancel",
     {1, 2, 3},
     2},
    {"post that fails",
     [](TVectorDataSet& D) {
       D.PostFailures = 1;
       D.Insert();
       SetN(D, 15);
       EXPECT_THROW(D.Post(), EDatabaseError);
       EXPECT_EQ(D.State(), dsInsert);
       D.Post();  // the second try succeeds
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost BeforePost "
     "AfterPost",
     {1, 15, 2, 3},
     15},
    {"required field left empty",
     [](TVectorDataSet& D) {
       D.Append();
       D.FieldByName("Name")->SetAsString("x");
       try {
         D.Post();
         ADD_FAILURE() << "Post succeeded";
       } catch (const EDatabaseError& E) {
         EXPECT_NE(std::string(E.what()).find("Field 'N' must have a value"), std::string::npos);
       }
       D.Cancel();
     },
     "BeforeInsert BeforeScroll OnNewRecord AfterInsert AfterScroll BeforePost BeforeCancel "
     "BeforeScroll AfterCancel AfterScroll",
     {1, 2, 3},
     3},
};

TEST(DataSetEditingTest, EventLogOfEachChange) {
  for (const TEditCase& Case : kCases) {
    SCOPED_TRACE(Case.Name);
    auto DataSet = NumberedDataSet(3);
    DataSet->Next();
    std::string Log;
    LogEvents(*DataSet, Log);
    Case.Run(*DataSet);
    EXPECT_EQ(Log, Case.ExpectLog);
    EXPECT_EQ(DataSet->State(), dsBrowse);
    EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), Case.ExpectCurrent);
    EXPECT_EQ(RowsOf(*DataSet), Case.ExpectRows);
  }
}

TEST(DataSetEditingTest, EditOfAnEmptyDataSetInserts) {
  auto DataSet = NumberedDataSet(0);
  DataSet->Edit();
  EXPECT_EQ(DataSet->State(), dsInsert);
  SetN(*DataSet, 1);
  DataSet->Post();
  EXPECT_EQ(DataSet->RecordCount(), 1);
  EXPECT_EQ(RowsOf(*DataSet), std::vector<int>{1});
}

TEST(DataSetEditingTest, OldAndNewValuesAndModified) {
  auto DataSet = NumberedDataSet(2);
  TField* N = DataSet->FieldByName("N");
  DataSet->Edit();
  EXPECT_FALSE(DataSet->Modified());
  N->SetAsInteger(10);
  EXPECT_TRUE(DataSet->Modified());
  EXPECT_EQ(N->OldValue(), Variant(int32_t(1)));
  EXPECT_EQ(N->NewValue(), Variant(int32_t(10)));
  EXPECT_EQ(DataSet->State(), dsEdit);
  DataSet->Post();
  EXPECT_FALSE(DataSet->Modified());
  EXPECT_EQ(N->AsInteger(), 10);
}

TEST(DataSetEditingTest, ErrorEventSeesEachFailureUntilRetrySucceeds) {
  auto DataSet = NumberedDataSet(2);
  DataSet->PostFailures = 3;
  int Failures = 0;
  DataSet->OnPostError = [&](TDataSet* Sender, EDatabaseError& E, TDataAction& Action) {
    EXPECT_EQ(Sender, DataSet.get());
    EXPECT_NE(std::string(E.what()).find("Post failed"), std::string::npos);
    EXPECT_EQ(Action, daFail);  // every call starts at fail
    ++Failures;
    Action = daRetry;
  };
  DataSet->Edit();
  SetN(*DataSet, 5);
  DataSet->Post();
  EXPECT_EQ(Failures, 3);
  EXPECT_EQ(RowsOf(*DataSet), (std::vector<int>{5, 2}));
}

}  // namespace
}  // namespace kolvex::test
