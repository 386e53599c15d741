// Navigation over the ring of record buffers: a table of moves for ring
// sizes 1 and 5, the end flags, resynchronisation and bookmarks.
#include <gtest/gtest.h>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

enum class TMove { First, Last, Next, Prior, MoveBy, Resync, ResyncCenter, Refresh };

// One move and the state it must leave. Steps run in sequence, each starting where the one before
// ended: MoveBy 10 from N = 5 stops at 7, returns 2 and sets Eof. Landing exactly on the last
// record does not set Eof, as the final step shows by moving 5 from N = 2 to 7.
struct TStep {
  TMove Move;
  int Distance;  // MoveBy only
  int ExpectN;
  bool ExpectBof, ExpectEof;
  int ExpectMoved;  // MoveBy only
};

// Over N = 1..7.
const TStep kSteps[] = {
    {TMove::First, 0, 1, true, false, 0},         {TMove::Next, 0, 2, false, false, 0},
    {TMove::MoveBy, 3, 5, false, false, 3},       {TMove::MoveBy, 10, 7, false, true, 2},
    {TMove::Next, 0, 7, false, true, 0},          {TMove::Prior, 0, 6, false, false, 0},
    {TMove::MoveBy, -10, 1, true, false, -5},     {TMove::Prior, 0, 1, true, false, 0},
    {TMove::MoveBy, 0, 1, true, false, 0},        {TMove::Last, 0, 7, false, true, 0},
    {TMove::MoveBy, -3, 4, false, false, -3},     {TMove::Resync, 0, 4, false, false, 0},
    {TMove::ResyncCenter, 0, 4, false, false, 0}, {TMove::MoveBy, 2, 6, false, false, 2},
    {TMove::Refresh, 0, 6, false, false, 0},      {TMove::MoveBy, -4, 2, false, false, -4},
    {TMove::MoveBy, 5, 7, false, false, 5},
};

// The ring holds consecutive records around the active one.
void ExpectConsecutiveRing(TVectorDataSet& dataSet, TDataLink& link, int ringSize) {
  // Reads each slot by making it the active one for a moment. A failed ASSERT ends only this
  // helper, not the calling test.
  const int count = link.RecordCount();
  ASSERT_LE(count, ringSize);
  ASSERT_EQ(count, std::min(ringSize, dataSet.RecordCount()));
  const int active = link.ActiveRecord();
  ASSERT_GE(active, 0);
  ASSERT_LT(active, count);
  const int activeN = dataSet.FieldByName("N")->AsInteger();
  for (int slot = 0; slot < count; ++slot) {
    link.SetActiveRecord(slot);
    // With N = 4 active in slot 2, slot 0 must hold 2 and slot 4 must hold 6.
    EXPECT_EQ(dataSet.FieldByName("N")->AsInteger(), activeN + slot - active) << "slot " << slot;
  }
  // Puts back the slot the dataset stood on, so that the caller's next move starts from the right
  // record.
  link.SetActiveRecord(active);
}

TEST(DataSetNavigationTest, MovesOverRingsOfOneAndFive) {
  // The same steps and results apply to both sizes: the number of buffers must not show in where a
  // move ends.
  for (int ringSize : {1, 5}) {
    SCOPED_TRACE("ring " + std::to_string(ringSize));
    auto dataSet = NumberedDataSet(7);
    TDataSource source(nullptr);
    source.SetDataSet(dataSet.get());
    TSpyLink link;
    link.SetBufferCount(ringSize);
    link.SetDataSource(&source);
    ASSERT_EQ(dataSet->BufferCount(), ringSize);
    for (size_t i = 0; i < std::size(kSteps); ++i) {
      const TStep& step = kSteps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      // Stays 0 for moves other than MoveBy, matching ExpectMoved in their rows.
      int moved = 0;
      switch (step.Move) {
        case TMove::First:
          dataSet->First();
          break;
        case TMove::Last:
          dataSet->Last();
          break;
        case TMove::Next:
          dataSet->Next();
          break;
        case TMove::Prior:
          dataSet->Prior();
          break;
        case TMove::MoveBy:
          moved = dataSet->MoveBy(step.Distance);
          break;
        // Resync re-reads around the record the cursor stands on: callers
        // put it on the active record first.
        case TMove::Resync:
          dataSet->UpdateCursorPos();
          dataSet->Resync(0);
          break;
        case TMove::ResyncCenter:
          dataSet->UpdateCursorPos();
          dataSet->Resync(rmCenter);
          // N = 4 has enough neighbours on both sides for centring, so five slots hold 2 to 6 with
          // it in slot 2.
          if (ringSize == 5) {
            EXPECT_EQ(link.ActiveRecord(), 2);
          }
          break;
        case TMove::Refresh:
          dataSet->Refresh();
          break;
      }
      EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), step.ExpectN);
      EXPECT_EQ(dataSet->Bof(), step.ExpectBof);
      EXPECT_EQ(dataSet->Eof(), step.ExpectEof);
      EXPECT_EQ(moved, step.ExpectMoved);
      // Rows were added in the order of N, so record numbers and N agree.
      EXPECT_EQ(dataSet->RecNo(), step.ExpectN);
      ExpectConsecutiveRing(*dataSet, link, ringSize);
    }
  }
}

TEST(DataSetNavigationTest, RingResizesAroundTheActiveRecord) {
  auto dataSet = NumberedDataSet(9);
  TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  TSpyLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  dataSet->MoveBy(6);  // N = 7, in the last slot of the ring
  // The sizes shrink and grow the ring in turn, down to a single buffer and up to all nine rows,
  // while N = 7 must stay current.
  for (int ringSize : {2, 1, 5, 3, 9}) {
    SCOPED_TRACE("ring " + std::to_string(ringSize));
    link.SetBufferCount(ringSize);
    EXPECT_EQ(dataSet->BufferCount(), ringSize);
    EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 7);
    ExpectConsecutiveRing(*dataSet, link, ringSize);
    // Stepping away and back shows that the cursor still agrees with the resized ring.
    dataSet->Prior();
    dataSet->Next();
    EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 7);
    ExpectConsecutiveRing(*dataSet, link, ringSize);
  }
}

TEST(DataSetNavigationTest, FilteredMovesToTheFirstAcceptedRecord) {
  auto dataSet = NumberedDataSet(6);
  // The filter reads the candidate record's field through the sender; here it accepts 2, 4 and 6.
  dataSet->SetOnFilterRecordValue([](TDataSet* sender, bool& accept) {
    accept = sender->FieldByName("N")->AsInteger() % 2 == 0;
  });
  dataSet->MoveBy(2);  // N = 3
  std::string log;
  LogEvents(*dataSet, log);
  // Turning the filter on moves to the first accepted record, not to the one after N = 3, and logs
  // one scroll pair.
  dataSet->SetFilteredValue(true);
  EXPECT_EQ(log, "BeforeScroll AfterScroll");
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 2);
  dataSet->Last();
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 6);
  dataSet->Prior();
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 4);

  dataSet->Edit();  // a pending edit is posted first
  dataSet->FieldByName("Name")->SetAsString("four");
  dataSet->SetFilteredValue(false);
  EXPECT_EQ(dataSet->State(), dsBrowse);
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 1);
  // Turning the filter off went back to N = 1, so three steps reach N = 4, where the posted name
  // must be found.
  dataSet->MoveBy(3);
  EXPECT_EQ(dataSet->FieldByName("Name")->AsString(), "four");

  dataSet->Close();  // closed: the flag only
  dataSet->SetFilteredValue(true);
  EXPECT_TRUE(dataSet->Filtered());
  dataSet->Open();
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 2);
}

TEST(DataSetNavigationTest, InsertOpensASlotBeforeTheCurrentRecord) {
  auto dataSet = NumberedDataSet(7);
  TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  TSpyLink link;
  link.SetBufferCount(5);
  link.SetDataSource(&source);
  dataSet->MoveBy(2);  // N = 3 in slot 2 of 1..5
  dataSet->Insert();
  EXPECT_EQ(dataSet->RecNo(), 0);  // not in the cursor yet
  // Collected as text, so the new record's empty N shows as "" between 2 and 3. The last slot now
  // holds 4; 5 has dropped out of the ring.
  std::vector<std::string> ring;
  for (int slot = 0; slot < link.RecordCount(); ++slot) {
    link.SetActiveRecord(slot);
    ring.push_back(dataSet->FieldByName("N")->AsString());
  }
  // The loop ended on slot 4; the new record in slot 2 has to be active again before Cancel.
  link.SetActiveRecord(2);
  EXPECT_EQ(ring, (std::vector<std::string>{"1", "2", "", "3", "4"}));
  dataSet->Cancel();
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 3);
  ExpectConsecutiveRing(*dataSet, link, 5);
}

// Both end flags are set at once, a move reports 0, and reading a field gives null instead of
// failing.
TEST(DataSetNavigationTest, EmptyDataSetIsAtBothEnds) {
  auto dataSet = NumberedDataSet(0);
  dataSet->Open();
  EXPECT_TRUE(dataSet->IsEmpty());
  EXPECT_TRUE(dataSet->Bof());
  EXPECT_TRUE(dataSet->Eof());
  EXPECT_EQ(dataSet->MoveBy(1), 0);
  dataSet->Last();
  EXPECT_TRUE(dataSet->Bof() && dataSet->Eof());
  EXPECT_TRUE(dataSet->FieldByName("N")->IsNull());
  EXPECT_TRUE(dataSet->GetBookmark().empty());
}

TEST(DataSetNavigationTest, BookmarksReturnToTheirRecordAfterChangesElsewhere) {
  auto dataSet = NumberedDataSet(6);
  TDataSource source(nullptr);
  source.SetDataSet(dataSet.get());
  TSpyLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);

  dataSet->MoveBy(3);  // N = 4
  const TBookmark four = dataSet->GetBookmark();
  ASSERT_EQ(four.size(), 4u);

  // The changes below all happen away from N = 4 and leave 100, 1, 3, 4, 5, 6, 200. One row added
  // and one removed ahead of it keep it at position 4.
  dataSet->First();  // insert before N = 1
  dataSet->Insert();
  dataSet->FieldByName("N")->SetAsInteger(100);
  dataSet->Post();
  dataSet->Last();  // append after N = 6
  dataSet->Append();
  dataSet->FieldByName("N")->SetAsInteger(200);
  dataSet->Post();
  dataSet->First();  // delete N = 2 (after 100 and 1)
  dataSet->MoveBy(2);
  ASSERT_EQ(dataSet->FieldByName("N")->AsInteger(), 2);
  dataSet->Delete();
  ASSERT_EQ(dataSet->FieldByName("N")->AsInteger(), 3);

  dataSet->GotoBookmark(four);
  EXPECT_EQ(dataSet->FieldByName("N")->AsInteger(), 4);
  EXPECT_TRUE(dataSet->BookmarkValid(four));
  EXPECT_EQ(dataSet->RecNo(), 4);  // 100, 1, 3, 4

  dataSet->First();
  const TBookmark hundred = dataSet->GetBookmark();
  // The order is that of the records, not of N, so 100 comes before 4. An empty bookmark sorts
  // after a real one, and two empty ones are equal.
  EXPECT_EQ(dataSet->CompareBookmarks(hundred, four), -1);
  EXPECT_EQ(dataSet->CompareBookmarks(four, hundred), 1);
  EXPECT_EQ(dataSet->CompareBookmarks(four, four), 0);
  EXPECT_EQ(dataSet->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(dataSet->CompareBookmarks(four, {}), -1);
  EXPECT_EQ(dataSet->CompareBookmarks({}, four), 1);

  dataSet->GotoBookmark(four);
  dataSet->Delete();
  // The bookmark of a deleted record is invalid, and going to it throws rather than settling on a
  // neighbour.
  EXPECT_FALSE(dataSet->BookmarkValid(four));
  EXPECT_THROW(dataSet->GotoBookmark(four), EDatabaseError);
}

}  // namespace
}  // namespace kolvex::test
