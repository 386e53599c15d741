// The table component opening its table, choosing an index by name or by
// field list, and reading a closed table's information.
#include <string>
#include <vector>

#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/file/path_routines.h"

namespace kolvex::components_test {
namespace {

// Runs the table component against a small items table and checks the row order, the current
// record, the messages and the connection count it gives. AddRows opens Items and leaves it open,
// so a test that needs it closed closes it first. The index tests read the order back through
// Nums, or step through it with CurrentNum and RecNo. The later tests take errors as text through
// MessageOf and count connections through the database's AfterConnect event.
class KolvexTableOpenTest : public TKolvexTableTest {
 protected:
  // Rows whose orders differ by index: Num 1..5, Grp falling, Names mixed.
  void AddRows() {
    Items.Open();
    // Grp 20 and 30 each occur twice, so an order by Grp alone and one by Grp and Name differ:
    // rows 2 and 3 tie on Grp, and only Name puts 3 ("a") before 2 ("b").
    AddRow(Items, 1, 30, "c");
    AddRow(Items, 2, 20, "b");
    AddRow(Items, 3, 20, "a");
    AddRow(Items, 4, 10, "e");
    AddRow(Items, 5, 30, "a");
  }
};

TEST_F(KolvexTableOpenTest, OpensOnTheIndexChosenByNameOrByFieldList) {
  AddRows();
  Items.Close();
  struct TCase {
    const char* Name;
    std::string IndexName;
    std::string IndexFieldNames;
    std::vector<int32_t> Order;
  };
  const TCase cases[] = {
      {"primary", "", "", {1, 2, 3, 4, 5}},
      {"by name", "ByGrpName", "", {4, 3, 2, 5, 1}},
      {"by two fields", "", "Grp;Name", {4, 3, 2, 5, 1}},
      // A leading part of an index's fields chooses that index.
      {"by a leading field", "", "Grp", {4, 2, 3, 1, 5}},
      {"primary by field", "", "Num", {1, 2, 3, 4, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Chosen while closed, then while open from the primary index.
    Items.SetIndexFieldNames("");
    Items.SetIndexName(c.IndexName);
    // Set only when the case has a list, so an index name just chosen is not followed by an empty
    // list.
    if (!c.IndexFieldNames.empty()) Items.SetIndexFieldNames(c.IndexFieldNames);
    Items.Open();
    EXPECT_EQ(Nums(Items), c.Order);
    Items.Close();
    Items.SetIndexFieldNames("");
    Items.SetIndexName("");
    // Opens with both properties empty, so the order checked below can only come from switching
    // the index on the open table.
    Items.Open();
    Items.SetIndexName(c.IndexName);
    if (!c.IndexFieldNames.empty()) Items.SetIndexFieldNames(c.IndexFieldNames);
    EXPECT_EQ(Nums(Items), c.Order);
    EXPECT_EQ(Items.IndexName(), c.IndexFieldNames.empty() ? c.IndexName : "");
    EXPECT_EQ(Items.IndexFieldNames(), c.IndexFieldNames);
    Items.Close();
  }
}

TEST_F(KolvexTableOpenTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  AddRows();
  Items.First();
  Items.MoveBy(2);
  ASSERT_EQ(CurrentNum(Items), 3);
  Items.SetIndexName("ByGrpName");
  EXPECT_EQ(CurrentNum(Items), 3);
  // In Grp;Name order the rows run 4, 3, 2, 5, 1, so Num 3 moves from third place to second and
  // the row after it is Num 2.
  EXPECT_EQ(Items.RecNo(), 2);
  Items.Next();
  EXPECT_EQ(CurrentNum(Items), 2);
  EXPECT_EQ(Items.IndexFieldCount(), 2);
  EXPECT_EQ(Items.GetIndexField(1)->FieldName(), "Name");
  // Index fields count from 0: with two of them, 1 is the last valid position.
  EXPECT_EQ(MessageOf([&] { Items.GetIndexField(2); }), "Items: Field index out of range");
}

// While closed, a field list that matches no index is accepted and fails only at Open, which
// leaves the table inactive and without a database. While open, the setter itself raises and the
// property keeps its earlier value.
TEST_F(KolvexTableOpenTest, AFieldListWithoutAnIndexFailsOpenAndClosed) {
  Items.SetIndexFieldNames("Name");
  EXPECT_EQ(MessageOf([&] { Items.Open(); }), "Items: No index for fields 'Name'");
  EXPECT_FALSE(Items.Active());
  EXPECT_EQ(Items.Database(), nullptr);
  Items.SetIndexFieldNames("");
  Items.Open();
  // The order of the fields counts: ByGrpName covers Grp;Name, yet the same two fields reversed
  // find no index.
  EXPECT_EQ(MessageOf([&] { Items.SetIndexFieldNames("Name;Grp"); }),
            "Items: No index for fields 'Name;Grp'");
  EXPECT_EQ(Items.IndexFieldNames(), "");
  // Caught by hand because the check is on the error code, which MessageOf does not return.
  try {
    Items.SetIndexName("NoSuchIndex");
    ADD_FAILURE() << "no error";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_INVALIDINDEXNAME);
  }
  EXPECT_EQ(Items.IndexName(), "");
}

TEST_F(KolvexTableOpenTest, NamesOfTheTableAndItsDatabase) {
  EXPECT_EQ(MessageOf([&] {
              TKolvexTable unnamed(nullptr);
              unnamed.SetName("Unnamed");
              unnamed.SetDatabaseName("Data");
              unnamed.Open();
            }),
            "Unnamed: Missing table name");
  TKolvexTable table(nullptr);
  table.SetTableName("C:/parts/data/Topics.DAT");
  // A path given as the table name is split after its last separator: the folder, with backslashes
  // and a closing one, becomes the database name, and the rest, extension included, stays the
  // table name. A bare name set later leaves that folder alone.
  EXPECT_EQ(table.DatabaseName(), "C:\\parts\\data\\");
  EXPECT_EQ(table.TableName(), "Topics.DAT");
  table.SetTableName("Items");
  EXPECT_EQ(table.TableName(), "Items");
  EXPECT_EQ(table.DatabaseName(), "C:\\parts\\data\\");
  Items.Open();
  EXPECT_EQ(MessageOf([&] { Items.SetTableName("Other"); }),
            "Items: Cannot perform this operation on an open dataset");
  EXPECT_EQ(MessageOf([&] { Items.SetReadOnly(true); }),
            "Items: Cannot perform this operation on an open dataset");
}

// The database is held exactly while a closed table's information is read.
TEST_F(KolvexTableOpenTest, AClosedTablesInformationHoldsTheDatabaseForTheReadOnly) {
  Database.Close();
  // Without this the connection could outlast the read that opened it, and the counts below would
  // not show one connect per read.
  Database.SetKeepConnection(false);
  int connects = 0;
  Database.AfterConnect = [&](TCustomConnection*) { ++connects; };

  EXPECT_TRUE(Items.Exists());
  EXPECT_TRUE(Items.Exists());
  EXPECT_EQ(connects, 2);
  EXPECT_FALSE(Database.Connected());

  EXPECT_EQ(Items.GetIndexNames(), (std::vector<std::string>{"", "ByGrp", "ByGrpName"}));
  EXPECT_EQ(Items.IndexPageSize(), 1024);
  EXPECT_EQ(Items.BlobBlockSize(), 512);
  EXPECT_EQ(Items.UserMajorVersion(), 1);
  EXPECT_EQ(Items.Description(), "");
  // Two connects from Exists plus one for each of the five reads above: 2 + 5 = 7.
  EXPECT_EQ(connects, 7);
  EXPECT_FALSE(Database.Connected());
  EXPECT_EQ(Items.FieldDefs().Count(), 3);
  EXPECT_EQ(Items.FieldDefs()[2]->Name(), "Name");
  EXPECT_EQ(Items.IndexDefs()[2]->Fields(), "Grp;Name");

  TKolvexTable missing(nullptr);
  missing.SetDatabaseName("Data");
  missing.SetTableName("Missing");
  // A table that isn't there gives false, not an error, and the database is let go all the same.
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(Database.Connected());

  // Open, the table holds the database throughout.
  Items.Open();
  EXPECT_TRUE(Items.Exists());
  EXPECT_EQ(Items.IndexPageSize(), 1024);
  // Seven so far, one for missing.Exists() and one for Open make 9; the two reads on the open
  // table add none.
  EXPECT_EQ(connects, 9);
  EXPECT_EQ(Items.FullTableName(), ToBackslashPath(Folder.path()) + "\\Items");
  Items.Close();
  EXPECT_FALSE(Database.Connected());
}

}  // namespace
}  // namespace kolvex::components_test
