// Navigation over the ring of record buffers: a table of moves for ring
// sizes 1 and 5, the end flags, resynchronisation and bookmarks.
#include <gtest/gtest.h>

#include "platform/dataset/tests/data_set_fixture.h"

namespace kolvex::test {
namespace {

enum class TMove { First, Last, Next, Prior, MoveBy, Resync, ResyncCenter, Refresh };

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
void ExpectConsecutiveRing(TVectorDataSet& DataSet, TDataLink& Link, int RingSize) {
  const int Count = Link.RecordCount();
  ASSERT_LE(Count, RingSize);
  ASSERT_EQ(Count, std::min(RingSize, DataSet.RecordCount()));
  const int Active = Link.ActiveRecord();
  ASSERT_GE(Active, 0);
  ASSERT_LT(Active, Count);
  const int ActiveN = DataSet.FieldByName("N")->AsInteger();
  for (int Slot = 0; Slot < Count; ++Slot) {
    Link.SetActiveRecord(Slot);
    EXPECT_EQ(DataSet.FieldByName("N")->AsInteger(), ActiveN + Slot - Active) << "slot " << Slot;
  }
  Link.SetActiveRecord(Active);
}

TEST(DataSetNavigationTest, MovesOverRingsOfOneAndFive) {
  for (int RingSize : {1, 5}) {
    SCOPED_TRACE("ring " + std::to_string(RingSize));
    auto DataSet = NumberedDataSet(7);
    TDataSource Source(nullptr);
    Source.SetDataSet(DataSet.get());
    TSpyLink Link;
    Link.SetBufferCount(RingSize);
    Link.SetDataSource(&Source);
    ASSERT_EQ(DataSet->BufferCount(), RingSize);
    for (size_t I = 0; I < std::size(kSteps); ++I) {
      const TStep& Step = kSteps[I];
      SCOPED_TRACE("step " + std::to_string(I));
      int Moved = 0;
      switch (Step.Move) {
        case TMove::First:
          DataSet->First();
          break;
        case TMove::Last:
          DataSet->Last();
          break;
        case TMove::Next:
          DataSet->Next();
          break;
        case TMove::Prior:
          DataSet->Prior();
          break;
        case TMove::MoveBy:
          Moved = DataSet->MoveBy(Step.Distance);
          break;
        // Resync re-reads around the record the cursor stands on: callers
        // put it on the active record first.
        case TMove::Resync:
          DataSet->UpdateCursorPos();
          DataSet->Resync(0);
          break;
        case TMove::ResyncCenter:
          DataSet->UpdateCursorPos();
          DataSet->Resync(rmCenter);
          if (RingSize == 5) {
            EXPECT_EQ(Link.ActiveRecord(), 2);
          }
          break;
        case TMove::Refresh:
          DataSet->Refresh();
          break;
      }
      EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), Step.ExpectN);
      EXPECT_EQ(DataSet->Bof(), Step.ExpectBof);
      EXPECT_EQ(DataSet->Eof(), Step.ExpectEof);
      EXPECT_EQ(Moved, Step.ExpectMoved);
      EXPECT_EQ(DataSet->RecNo(), Step.ExpectN);
      ExpectConsecutiveRing(*DataSet, Link, RingSize);
    }
  }
}

TEST(DataSetNavigationTest, RingResizesAroundTheActiveRecord) {
  auto DataSet = NumberedDataSet(9);
  TDataSource Source(nullptr);
  Source.SetDataSet(DataSet.get());
  TSpyLink Link;
  Link.SetBufferCount(5);
  Link.SetDataSource(&Source);
  DataSet->MoveBy(6);  // N = 7, in the last slot of the ring
  for (int RingSize : {2, 1, 5, 3, 9}) {
    SCOPED_TRACE("ring " + std::to_string(RingSize));
    Link.SetBufferCount(RingSize);
    EXPECT_EQ(DataSet->BufferCount(), RingSize);
    EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 7);
    ExpectConsecutiveRing(*DataSet, Link, RingSize);
    DataSet->Prior();
    DataSet->Next();
    EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 7);
    ExpectConsecutiveRing(*DataSet, Link, RingSize);
  }
}

TEST(DataSetNavigationTest, FilteredMovesToTheFirstAcceptedRecord) {
  auto DataSet = NumberedDataSet(6);
  DataSet->SetOnFilterRecordValue([](TDataSet* Sender, bool& Accept) {
    Accept = Sender->FieldByName("N")->AsInteger() % 2 == 0;
  });
  DataSet->MoveBy(2);  // N = 3
  std::string Log;
  LogEvents(*DataSet, Log);
  DataSet->SetFilteredValue(true);
  EXPECT_EQ(Log, "BeforeScroll AfterScroll");
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 2);
  DataSet->Last();
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 6);
  DataSet->Prior();
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 4);

  DataSet->Edit();  // a pending edit is posted first
  DataSet->FieldByName("Name")->SetAsString("four");
  DataSet->SetFilteredValue(false);
  EXPECT_EQ(DataSet->State(), dsBrowse);
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 1);
  DataSet->MoveBy(3);
  EXPECT_EQ(DataSet->FieldByName("Name")->AsString(), "four");

  DataSet->Close();  // closed: the flag only
  DataSet->SetFilteredValue(true);
  EXPECT_TRUE(DataSet->Filtered());
  DataSet->Open();
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 2);
}

TEST(DataSetNavigationTest, InsertOpensASlotBeforeTheCurrentRecord) {
  auto DataSet = NumberedDataSet(7);
  TDataSource Source(nullptr);
  Source.SetDataSet(DataSet.get());
  TSpyLink Link;
  Link.SetBufferCount(5);
  Link.SetDataSource(&Source);
  DataSet->MoveBy(2);  // N = 3 in slot 2 of 1..5
  DataSet->Insert();
  EXPECT_EQ(DataSet->RecNo(), 0);  // not in the cursor yet
  std::vector<std::string> Ring;
  for (int Slot = 0; Slot < Link.RecordCount(); ++Slot) {
    Link.SetActiveRecord(Slot);
    Ring.push_back(DataSet->FieldByName("N")->AsString());
  }
  Link.SetActiveRecord(2);
  EXPECT_EQ(Ring, (std::vector<std::string>{"1", "2", "", "3", "4"}));
  DataSet->Cancel();
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 3);
  ExpectConsecutiveRing(*DataSet, Link, 5);
}

TEST(DataSetNavigationTest, EmptyDataSetIsAtBothEnds) {
  auto DataSet = NumberedDataSet(0);
  DataSet->Open();
  EXPECT_TRUE(DataSet->IsEmpty());
  EXPECT_TRUE(DataSet->Bof());
  EXPECT_TRUE(DataSet->Eof());
  EXPECT_EQ(DataSet->MoveBy(1), 0);
  DataSet->Last();
  EXPECT_TRUE(DataSet->Bof() && DataSet->Eof());
  EXPECT_TRUE(DataSet->FieldByName("N")->IsNull());
  EXPECT_TRUE(DataSet->GetBookmark().empty());
}

TEST(DataSetNavigationTest, BookmarksReturnToTheirRecordAfterChangesElsewhere) {
  auto DataSet = NumberedDataSet(6);
  TDataSource Source(nullptr);
  Source.SetDataSet(DataSet.get());
  TSpyLink Link;
  Link.SetBufferCount(3);
  Link.SetDataSource(&Source);

  DataSet->MoveBy(3);  // N = 4
  const TBookmark Four = DataSet->GetBookmark();
  ASSERT_EQ(Four.size(), 4u);

  DataSet->First();  // insert before N = 1
  DataSet->Insert();
  DataSet->FieldByName("N")->SetAsInteger(100);
  DataSet->Post();
  DataSet->Last();  // append after N = 6
  DataSet->Append();
  DataSet->FieldByName("N")->SetAsInteger(200);
  DataSet->Post();
  DataSet->First();  // delete N = 2 (after 100 and 1)
  DataSet->MoveBy(2);
  ASSERT_EQ(DataSet->FieldByName("N")->AsInteger(), 2);
  DataSet->Delete();
  ASSERT_EQ(DataSet->FieldByName("N")->AsInteger(), 3);

  DataSet->GotoBookmark(Four);
  EXPECT_EQ(DataSet->FieldByName("N")->AsInteger(), 4);
  EXPECT_TRUE(DataSet->BookmarkValid(Four));
  EXPECT_EQ(DataSet->RecNo(), 4);  // 100, 1, 3, 4

  DataSet->First();
  const TBookmark Hundred = DataSet->GetBookmark();
  EXPECT_EQ(DataSet->CompareBookmarks(Hundred, Four), -1);
  EXPECT_EQ(DataSet->CompareBookmarks(Four, Hundred), 1);
  EXPECT_EQ(DataSet->CompareBookmarks(Four, Four), 0);
  EXPECT_EQ(DataSet->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(DataSet->CompareBookmarks(Four, {}), -1);
  EXPECT_EQ(DataSet->CompareBookmarks({}, Four), 1);

  DataSet->GotoBookmark(Four);
  DataSet->Delete();
  EXPECT_FALSE(DataSet->BookmarkValid(Four));
  EXPECT_THROW(DataSet->GotoBookmark(Four), EDatabaseError);
}

}  // namespace
}  // namespace kolvex::test
