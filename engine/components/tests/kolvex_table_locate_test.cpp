// Record searches of a table through its cursor: FindFirst, FindNext,
// FindPrior and FindLast with the table's filters while it is unfiltered,
// Locate by one or many fields with partial and case-insensitive matches,
// and Lookup.
#include <functional>
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/components/tests/raised_message.h"

namespace kolvex::components_test {
namespace {

// Six rows, chosen for names that differ by case, by a longer ending or by being NULL, are
// searched with the Find methods, Locate and Lookup. Each test checks the result together with the
// record the cursor ends on, since a failed search must leave it where it was. The scroll handlers
// append to one shared list, which makes the order of events checkable; tests clear it after
// positioning the cursor, just before the calls they judge.
class KolvexTableLocateTest : public TKolvexTableTest {
 protected:
  void SetUp() override {
    TKolvexTableTest::SetUp();
    Items.Open();
    AddRow(Items, 1, 1, "apple");
    AddRow(Items, 2, 1, "Apricot");
    AddRow(Items, 3, 2, "banana");
    AddRow(Items, 4, 2, "apple");
    // Written out by hand because AddRow always sets a name, and this row needs a NULL one.
    Items.Append();
    Items.FieldByName("Num")->SetAsInteger(5);
    Items.FieldByName("Grp")->SetAsInteger(3);
    Items.Post();
    AddRow(Items, 6, 3, "apples");
    Items.BeforeScroll = [this](TDataSet*) { Events.push_back("before"); };
    Items.AfterScroll = [this](TDataSet*) { Events.push_back("after"); };
    // Puts every test on record 1; the clearing that follows drops the events of this move.
    Items.First();
    Events.clear();
  }

  std::vector<std::string> Events;
};

TEST_F(KolvexTableLocateTest, FindWithTheFilterOfAnUnfilteredTable) {
  // The match is case-sensitive here, so "Apricot" fails it and the passing records are 1, 4 and
  // 6.
  Items.SetFilter("Name = 'ap*'");
  // From a record that does not pass the filter the next one that does is
  // found, not the one after it.
  Items.Locate("Num", Variant(int32_t{3}), 0);
  // Goes from 3 back to 1, passing over record 2.
  EXPECT_TRUE(Items.FindPrior());
  EXPECT_EQ(CurrentNum(Items), 1);
  Items.Locate("Num", Variant(int32_t{3}), 0);
  EXPECT_TRUE(Items.FindNext());
  EXPECT_EQ(CurrentNum(Items), 4);
  EXPECT_TRUE(Items.FindNext());
  EXPECT_EQ(CurrentNum(Items), 6);
  // No record after 6 passes: the search reports it through both its result and Found, and the
  // cursor stays on 6.
  EXPECT_FALSE(Items.FindNext());
  EXPECT_FALSE(Items.Found());
  EXPECT_EQ(CurrentNum(Items), 6);
  EXPECT_TRUE(Items.FindPrior());
  EXPECT_EQ(CurrentNum(Items), 4);
  EXPECT_TRUE(Items.FindFirst());
  EXPECT_EQ(CurrentNum(Items), 1);
  EXPECT_TRUE(Items.FindLast());
  EXPECT_EQ(CurrentNum(Items), 6);
  // The table stays unfiltered throughout.
  EXPECT_FALSE(Items.Filtered());
  EXPECT_EQ(Items.RecordCount(), 6);
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  // OnFilterRecord selects the same way, and a table without either filter
  // finds every record.
  Items.SetFilter("");
  // Only records 3 and 4 are in group 2, so FindFirst has to skip the first two.
  Items.SetOnFilterRecordValue([](TDataSet* DataSet, bool& Accept) {
    Accept = DataSet->FieldByName("Grp")->IsNull() || DataSet->FieldByName("Grp")->AsInteger() == 2;
  });
  EXPECT_TRUE(Items.FindFirst());
  EXPECT_EQ(CurrentNum(Items), 3);
  Items.SetOnFilterRecordValue(nullptr);
  EXPECT_TRUE(Items.FindNext());
  EXPECT_EQ(CurrentNum(Items), 4);
}

TEST_F(KolvexTableLocateTest, FindOnAFilteredTableMovesWithinTheFilter) {
  // Leaves records 1, 2, 5 and 6 visible.
  Items.SetFilter("Grp = 1 OR Grp = 3");
  Items.SetFilteredValue(true);
  // Turning the filter on moves to the first record; its events are dropped so that only those of
  // FindNext are compared.
  Events.clear();
  EXPECT_TRUE(Items.FindNext());
  EXPECT_EQ(CurrentNum(Items), 2);
  EXPECT_EQ(Events, (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(Items.FindLast());
  EXPECT_EQ(CurrentNum(Items), 6);
  EXPECT_TRUE(Items.Filtered());
}

TEST_F(KolvexTableLocateTest, LocateByValues) {
  // A NULL value is searched for like any other and matches the row whose field is NULL.
  const Variant null = Variant::Null();
  struct {
    const char* Fields;
    Variant Values;
    TLocateOptions Options;
    int32_t Found;  // 0: none
  } cases[] = {
      {"Num", int32_t{4}, 0, 4},
      {"Name", "apple", 0, 1},
      {"Name", "APPLE", 0, 0},
      {"Name", "APPLE", loCaseInsensitive, 1},
      {"Name", "apricot", loCaseInsensitive, 2},
      {"Name", "ap", 0, 0},
      {"Name", "ap", loPartialKey, 1},
      {"Name", "Ap", loPartialKey, 2},
      {"Name", "AP", loPartialKey | loCaseInsensitive, 1},
      {"Name", "apples", loPartialKey, 6},
      {"Name", null, 0, 5},
      // Several fields, through the index they lead or through a scan.
      {"Grp;Name", std::vector<Variant>{int32_t{2}, "apple"}, 0, 4},
      {"Grp;Name", std::vector<Variant>{int32_t{3}, null}, 0, 5},
      {"Name;Grp", std::vector<Variant>{"apple", int32_t{2}}, 0, 4},
      {"Grp;Name", std::vector<Variant>{int32_t{2}, "APP"}, loPartialKey | loCaseInsensitive, 4},
      {"Num;Grp;Name", std::vector<Variant>{int32_t{6}, int32_t{3}, "apples"}, 0, 6},
      {"Num;Grp;Name", std::vector<Variant>{int32_t{6}, int32_t{2}, "apples"}, 0, 0},
      // Only a last string field matches by its start; the others whole.
      {"Name;Grp", std::vector<Variant>{"ap", int32_t{1}}, loPartialKey, 0},
      {"Name;Num", std::vector<Variant>{"apple", int32_t{6}}, loPartialKey, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.Fields) + " options " + std::to_string(each.Options));
    // Every case starts from record 3, which none of them finds, so staying there can only mean a
    // miss.
    Items.Locate("Num", Variant(int32_t{3}), 0);
    Events.clear();
    EXPECT_EQ(Items.Locate(each.Fields, each.Values, each.Options), each.Found != 0);
    EXPECT_EQ(CurrentNum(Items), each.Found != 0 ? each.Found : 3);
    // A miss has already raised BeforeScroll by the time it is known, so one event remains; a hit
    // adds AfterScroll.
    const std::vector<std::string> scrolls = each.Found != 0
                                                 ? std::vector<std::string>{"before", "after"}
                                                 : std::vector<std::string>{"before"};
    EXPECT_EQ(Events, scrolls);
  }
}

TEST_F(KolvexTableLocateTest, LocateOverManyFields) {
  // 128 key fields are the most one locate takes.
  std::string fields = "Num";
  std::vector<Variant> values{int32_t{5}};
  // Adds 127 fields to the first, for 128 in all. Repeating Num with the same value keeps the
  // condition true for record 5 alone.
  for (int i = 1; i < 128; ++i) {
    fields += ";Num";
    values.emplace_back(int32_t{5});
  }
  EXPECT_TRUE(Items.Locate(fields, values, 0));
  EXPECT_EQ(CurrentNum(Items), 5);
  // The 129th field raises, although each field and value is valid by itself.
  fields += ";Num";
  values.emplace_back(int32_t{5});
  EXPECT_EQ(MessageOf([&] { Items.Locate(fields, values, 0); }),
            "Items: Too many fields for locate");
}

TEST_F(KolvexTableLocateTest, MisusedLocatesRaise) {
  // A single value for two fields and a list of one value fail alike: the number of values must
  // equal the number of fields.
  struct {
    const char* Fields;
    Variant Values;
    const char* Message;
  } cases[] = {
      {"", int32_t{1}, "Items: No fields specified for locate"},
      {"Nope", int32_t{1}, "Items: Field 'Nope' not found"},
      {"Num;Grp", int32_t{1}, "Items: Locate needs one value for each key field"},
      {"Num;Grp", std::vector<Variant>{int32_t{1}},
       "Items: Locate needs one value for each key field"},
  };
  for (const auto& each : cases)
    EXPECT_EQ(MessageOf([&] { Items.Locate(each.Fields, each.Values, 0); }), each.Message)
        << each.Fields;
  // Lookup makes the same check of its key fields as Locate and raises the same message.
  EXPECT_EQ(MessageOf([&] { Items.Lookup("", int32_t{1}, "Name"); }),
            "Items: No fields specified for locate");
  // The table is still in browse state on its record.
  EXPECT_EQ(Items.State(), dsBrowse);
  // Record 1 is where the set-up left the cursor, so the refused searches did not move it.
  EXPECT_EQ(CurrentNum(Items), 1);
  // A closed table has no cursor to search.
  Items.Close();
  for (const auto& search : std::vector<std::function<void()>>{
           [&] { Items.FindFirst(); }, [&] { Items.Locate("Num", int32_t{1}, 0); },
           [&] { Items.Lookup("Num", int32_t{1}, "Name"); }})
    EXPECT_EQ(MessageOf(search), "Items: Cannot perform this operation on a closed dataset");

  // Items has no blob field, so a second table supplies one. It is refused as a key field even
  // beside a valid one, and the table must return to browse state afterwards.
  CreateTable("Notes",
              {testing::Field(1, "Num", kDataTypeInteger),
               testing::Field(2, "Memo", kDataTypeBlob, kSubTypeMemo)},
              {testing::Index("", {1}, true)});
  TKolvexTable notes(nullptr);
  notes.SetDatabaseName("Data");
  notes.SetTableName("Notes");
  notes.Open();
  EXPECT_EQ(MessageOf([&] {
              notes.Locate("Num;Memo", std::vector<Variant>{int32_t{1}, "x"}, 0);
            }),
            "Blob field 'Memo' not allowed in locate or lookup");
  EXPECT_EQ(notes.State(), dsBrowse);
}

TEST_F(KolvexTableLocateTest, LookupLeavesThePositionAlone) {
  Items.Last();
  Events.clear();
  // One result field comes back as a plain value, several as a list in the order they were named.
  EXPECT_EQ(Items.Lookup("Grp;Name", std::vector<Variant>{int32_t{2}, "apple"}, "Num"),
            Variant(int32_t{4}));
  EXPECT_EQ(Items.Lookup("Name", "banana", "Num;Grp"),
            Variant(std::vector<Variant>{int32_t{3}, int32_t{2}}));
  // No matching row gives NULL, and so does record 5, which is found but has a NULL Name; the
  // result alone does not tell the two apart.
  EXPECT_TRUE(Items.Lookup("Name", "cherry", "Num").IsNull());
  EXPECT_TRUE(Items.Lookup("Num", int32_t{5}, "Name").IsNull());
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(CurrentNum(Items), 6);
  // Moving one step back from 6 must give 5. This checks that the cursor itself, and not just the
  // record shown, kept its place through the lookups.
  Items.Prior();
  EXPECT_EQ(CurrentNum(Items), 5);
}

}  // namespace
}  // namespace kolvex::components_test
