// The table component's key buffers, searches by key and key ranges.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/components/tests/raised_message.h"

namespace kolvex::components_test {
namespace {

// Five rows with repeated Grp values are opened afresh for each test, so that the primary key,
// ByGrp and ByGrpName put them in different orders and the record reached tells which index was
// searched. The tests choose an index, then search it directly, through the lookup buffer, or
// narrow it to a range, and check the current Num. The two counters are fed by the scroll handlers
// and include whatever scrolls after set-up, so a test that reads them zeroes them first.
class KolvexTableKeysTest : public TKolvexTableTest {
 protected:
  // Num 1..5; by Grp and Name: 4 (10 e), 3 (20 a), 2 (20 b), 5 (30 a), 1 (30 c).
  void SetUp() override {
    TKolvexTableTest::SetUp();
    Items.Open();
    AddRow(Items, 1, 30, "c");
    AddRow(Items, 2, 20, "b");
    AddRow(Items, 3, 20, "a");
    AddRow(Items, 4, 10, "e");
    AddRow(Items, 5, 30, "a");
    // Installed after the rows are written, so the scrolling done by the appends is not counted.
    Items.BeforeScroll = [this](TDataSet*) { ++BeforeScrolls; };
    Items.AfterScroll = [this](TDataSet*) { ++AfterScrolls; };
  }
  int BeforeScrolls = 0;
  int AfterScrolls = 0;
};

TEST_F(KolvexTableKeysTest, FindKeyAndFindNearestOverLeadingKeyFields) {
  struct TCase {
    const char* Name;
    std::string Index;
    std::vector<Variant> Values;
    bool Found;
    int32_t Num;  // the record reached (FindKey: only when found)
  };
  // A key may give fewer values than the index has fields: 20 alone on ByGrpName matches records 3
  // and 2 and stops at 3, the first in index order.
  const TCase cases[] = {
      {"whole unique key", "", {Variant(int32_t{4})}, true, 4},
      {"missing unique key", "", {Variant(int32_t{9})}, false, 0},
      {"leading field of two", "ByGrpName", {Variant(int32_t{20})}, true, 3},
      {"both fields", "ByGrpName", {Variant(int32_t{20}), Variant(std::string("b"))}, true, 2},
      {"missing leading field", "ByGrpName", {Variant(int32_t{25})}, false, 0},
      {"missing second field", "ByGrpName", {Variant(int32_t{30}), Variant(std::string("b"))},
       false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Items.SetIndexName(c.Index);
    // Starts from the last record, which no case finds, so a hit has to move the cursor and a miss
    // has to leave it there.
    Items.Last();
    const int32_t before = CurrentNum(Items);
    EXPECT_EQ(Items.FindKey(c.Values), c.Found);
    EXPECT_EQ(CurrentNum(Items), c.Found ? c.Num : before);
  }
  struct TNearestCase {
    const char* Name;
    std::vector<Variant> Values;
    int32_t Num;
  };
  // The search lands on the first key not below the values: 25 lies between groups 20 and 30 and
  // gives record 5 (30 a), while 30 with "b" passes over 5 and gives record 1 (30 c).
  const TNearestCase nearest[] = {
      {"equal", {Variant(int32_t{20})}, 3},
      {"between", {Variant(int32_t{25})}, 5},
      {"between on the second field", {Variant(int32_t{30}), Variant(std::string("b"))}, 1},
      {"before every key", {Variant(int32_t{0})}, 4},
      // Past every key the last record is reached.
      {"past every key", {Variant(int32_t{99})}, 1},
  };
  Items.SetIndexName("ByGrpName");
  for (const TNearestCase& c : nearest) {
    SCOPED_TRACE(c.Name);
    Items.First();
    Items.FindNearest(c.Values);
    EXPECT_EQ(CurrentNum(Items), c.Num);
    const std::vector<int32_t> order{4, 3, 2, 5, 1};
    // RecNo counts from 1 in index order: record 5 stands at offset 3 of the list, so 4 is
    // expected.
    EXPECT_EQ(Items.RecNo(), std::find(order.begin(), order.end(), c.Num) - order.begin() + 1);
  }
}

TEST_F(KolvexTableKeysTest, ScrollEventsOfTheSearches) {
  Items.SetIndexName("ByGrp");
  // Zeroed here so that only the searches below count, whatever the index switch raised.
  BeforeScrolls = AfterScrolls = 0;
  // A miss raises BeforeScroll but not AfterScroll, as the cursor never arrives anywhere.
  EXPECT_FALSE(Items.FindKey({Variant(int32_t{25})}));
  EXPECT_EQ(BeforeScrolls, 1);
  EXPECT_EQ(AfterScrolls, 0);
  EXPECT_TRUE(Items.FindKey({Variant(int32_t{30})}));
  EXPECT_EQ(BeforeScrolls, 2);
  EXPECT_EQ(AfterScrolls, 1);
  // FindNearest raises only AfterScroll, so the first counter stays at 2.
  Items.FindNearest({Variant(int32_t{25})});
  EXPECT_EQ(BeforeScrolls, 2);
  EXPECT_EQ(AfterScrolls, 2);
}

TEST_F(KolvexTableKeysTest, EditingTheLookupBufferWithPostAndCancel) {
  Items.SetIndexName("ByGrpName");
  // The key field count can be read only while a key is being edited; in browse state it raises.
  EXPECT_EQ(MessageOf([&] { Items.KeyFieldCount(); }),
            "Items: Table is not in edit or insert mode");
  Items.SetKey();
  EXPECT_EQ(Items.State(), dsSetKey);
  Items.FieldByName("Grp")->SetAsInteger(20);
  // Limits the search to Grp, so Name, left unset, takes no part in it.
  Items.SetKeyFieldCount(1);
  EXPECT_EQ(MessageOf([&] { Items.FieldByName("Num")->SetAsInteger(1); }),
            "Items: Field 'Num' is not in the current index");
  // In the key state Post stores the lookup buffer and writes no record; the search itself waits
  // for GotoKey.
  Items.Post();
  EXPECT_EQ(Items.State(), dsBrowse);
  EXPECT_TRUE(Items.GotoKey());
  EXPECT_EQ(CurrentNum(Items), 3);

  // A cancelled edit leaves the buffer as it was.
  Items.EditKey();
  EXPECT_EQ(Items.FieldByName("Grp")->AsInteger(), 20);
  Items.FieldByName("Name")->SetAsString("b");
  Items.SetKeyFieldCount(2);
  Items.Cancel();
  // Moves off record 3 first, so the search has to bring the cursor back. Had the cancelled edit
  // been kept, the key (20 b) would lead to record 2.
  Items.Last();
  EXPECT_TRUE(Items.GotoKey());
  EXPECT_EQ(CurrentNum(Items), 3);

  // The same edit, now posted: Grp 20 is still in the buffer, and the added Name makes the key (20
  // b).
  Items.EditKey();
  Items.FieldByName("Name")->SetAsString("b");
  Items.SetKeyFieldCount(2);
  Items.Post();
  EXPECT_TRUE(Items.GotoKey());
  EXPECT_EQ(CurrentNum(Items), 2);

  // SetKey starts from an empty buffer; moving ends the key edit.
  Items.SetKey();
  EXPECT_TRUE(Items.FieldByName("Grp")->IsNull());
  Items.First();
  EXPECT_EQ(Items.State(), dsBrowse);
}

TEST_F(KolvexTableKeysTest, RangesWithOpenEnds) {
  Items.SetIndexName("ByGrp");
  struct TCase {
    const char* Name;
    std::vector<Variant> Start;
    std::vector<Variant> End;
    std::vector<int32_t> Nums;
  };
  // Both bounds are inclusive, and an empty list leaves that end open. Rows of equal Grp come in
  // Num order on ByGrp, hence 2 before 3 and 1 before 5.
  const TCase cases[] = {
      {"one key", {Variant(int32_t{20})}, {Variant(int32_t{20})}, {2, 3}},
      {"between keys", {Variant(int32_t{15})}, {Variant(int32_t{25})}, {2, 3}},
      {"start only", {Variant(int32_t{20})}, {}, {2, 3, 1, 5}},
      {"end only", {}, {Variant(int32_t{20})}, {4, 2, 3}},
      {"neither end", {}, {}, {4, 2, 3, 1, 5}},
      {"empty", {Variant(int32_t{21})}, {Variant(int32_t{29})}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Items.SetRange(c.Start, c.End);
    // Holds even with neither end given, when the range covers all five rows.
    EXPECT_TRUE(Items.Ranged());
    EXPECT_EQ(Nums(Items), c.Nums);
    EXPECT_EQ(Items.RecordCount(), static_cast<int>(c.Nums.size()));
  }
  // A range with only a start, set through the range buffer.
  Items.CancelRange();
  // The last case had an end of 29; rows of group 30 appearing here show that nothing of it
  // remains after the cancel.
  Items.SetRangeStart();
  Items.FieldByName("Grp")->SetAsInteger(30);
  Items.ApplyRange();
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 5}));
  Items.CancelRange();
  EXPECT_FALSE(Items.Ranged());
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{4, 2, 3, 1, 5}));
}

TEST_F(KolvexTableKeysTest, AnUnchangedRangeIsNotAppliedAgain) {
  Items.SetIndexName("ByGrp");
  Items.SetRange({Variant(int32_t{20})}, {Variant(int32_t{30})});
  Items.Next();
  ASSERT_EQ(CurrentNum(Items), 3);
  // Applying the range anew would go back to its first record, 2; staying on 3 shows that equal
  // bounds are left alone.
  Items.ApplyRange();
  EXPECT_EQ(CurrentNum(Items), 3);
  // A changed end applies and moves to the first record.
  Items.EditRangeEnd();
  Items.FieldByName("Grp")->SetAsInteger(20);
  // Ends the edit of the range end by itself, with no Post before it. Bounds 20 to 20 leave
  // records 2 and 3.
  Items.ApplyRange();
  EXPECT_EQ(CurrentNum(Items), 2);
  EXPECT_EQ(Items.RecordCount(), 2);
}

// The cursor drops its range with the index, and the same range set again
// on the new index applies there.
TEST_F(KolvexTableKeysTest, ARangeSetAgainAfterAnIndexSwitchApplies) {
  Items.SetIndexName("ByGrp");
  Items.SetRange({Variant(int32_t{20})}, {Variant(int32_t{20})});
  Items.SetIndexName("ByGrpName");
  EXPECT_FALSE(Items.Ranged());
  EXPECT_EQ(Items.RecordCount(), 5);
  // The bounds equal those given before the switch, so comparing values alone would wrongly skip
  // them. The order 3, 2 is that of ByGrpName, where "a" precedes "b".
  Items.SetRange({Variant(int32_t{20})}, {Variant(int32_t{20})});
  EXPECT_TRUE(Items.Ranged());
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{3, 2}));
}

}  // namespace
}  // namespace kolvex::components_test
