// A closed table's header and full-text index information through the
// table component.
#include <array>
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"

namespace kolvex::components_test {
namespace {

// Creates a table with a full-text index straight through an engine cursor, then reads its header
// and text index settings back through the table component. SetUp leaves Notes closed but pointed
// at the new table. The test makes the same checks twice, first closed and then open, and tells
// the two apart by how often the database connects.
class KolvexTableTextIndexTest : public TKolvexTableTest {
 protected:
  // "Notes": Num (primary key) and Body, full-text indexed, with stop words
  // and their own space and include characters; described and versioned.
  void SetUp() override {
    // Must come first: the cursor below is built on the database's open handle.
    TKolvexTableTest::SetUp();
    TDataCursor cursor(*Database.Handle());
    cursor.SetTableName("Notes");
    cursor.SetExclusive(true);
    std::array<TFieldDefinition, 2> fields{testing::Field(1, "Num", kDataTypeInteger),
                                           testing::Field(2, "Body", kDataTypeString, 0, 40)};
    std::vector<TFieldDefinition*> fieldPointers{&fields[0], &fields[1]};
    // CreateTable takes a pointer for every index slot, so the unused ones point at empty
    // definitions. The primary key sits in slot 0 and the text index over field 2, Body, in its
    // own fixed slot.
    std::array<TIndexDefinition, kIndexSlotCount> slots{};
    slots[0] = testing::Index("", {1}, true);
    slots[kTextIndexPos] = testing::Index("", {2}, false);
    std::array<TIndexDefinition*, kIndexSlotCount> indexes{};
    for (size_t i = 0; i < kIndexSlotCount; ++i) indexes[i] = &slots[i];
    const std::vector<std::string> stopWords{"and", "the"};
    // The 2 and 7 are the user's major and minor version, which the test reads back.
    cursor.CreateTable(0, 2, 7, false, "", "Notes of parts", 1024, 512, -1, &stopWords,
                       TCharSet{' ', ',', '\t'}, TCharSet{'-', '_'}, false, fieldPointers, 0,
                       indexes, false);
    Notes.SetDatabaseName("Data");
    Notes.SetTableName("Notes");
  }
  TKolvexTable Notes{nullptr};
};

TEST_F(KolvexTableTextIndexTest, AClosedTablesHeaderAndTextIndex) {
  Database.Close();
  Database.SetKeepConnection(false);
  int connects = 0;
  Database.AfterConnect = [&](TCustomConnection*) { ++connects; };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "closed" : "open");
    EXPECT_EQ(Notes.Description(), "Notes of parts");
    EXPECT_EQ(Notes.UserMajorVersion(), 2);
    EXPECT_EQ(Notes.UserMinorVersion(), 7);
    EXPECT_FALSE(Notes.Encrypted());
    EXPECT_EQ(Notes.Password(), "");
    EXPECT_EQ(Notes.TextIndexFields(), "Body");
    const std::vector<std::string>& stopWords = Notes.TextIndexStopWords();
    EXPECT_EQ(stopWords, (std::vector<std::string>{"and", "the"}));
    // Both calls return a reference to the same list, even when the closed table is read again in
    // between.
    EXPECT_EQ(&Notes.TextIndexStopWords(), &stopWords);
    // The characters come back in order of their codes, not as given to CreateTable: tab (9),
    // space (32), comma (44).
    EXPECT_EQ(Notes.TextIndexSpaceChars(), "\t ,");
    EXPECT_EQ(Notes.TextIndexIncludeChars(), "-_");
    if (round == 0) {
      EXPECT_FALSE(Database.Connected());
      // Ten reads on the closed table, the second TextIndexStopWords call included, each connect
      // once.
      EXPECT_EQ(connects, 10);
      // Opening at the end of the first round makes the second repeat the checks on an open table.
      Notes.Open();
    }
  }
  // Only Open added to the ten, so the second round's reads used the connection the table already
  // held.
  EXPECT_EQ(connects, 11);
}

}  // namespace
}  // namespace kolvex::components_test
