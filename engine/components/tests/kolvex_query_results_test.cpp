#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/components/table/kolvex_table.h"
#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/kolvex_query_fixture.h"
#include "engine/core/tests/environment_size.h"
#include "engine/cursor/write/data_cursor.h"
#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

// A small parts table as the program keeps it: Merged with its yes/no
// properties as codes followed by "|", and Topics whose "Search Results"
// row holds the statement of the last published search.
class KolvexQueryResultsTest : public components_test::TKolvexQueryTest {
 protected:
  void SetUp() override {
    TKolvexQueryTest::SetUp();
    Database.Execute(
        "CREATE TABLE merged (compid INTEGER, compname VARCHAR(30), comptableid INTEGER, "
        "compprops VARCHAR(100), sr FLOAT, PRIMARY KEY (compid))");
    Database.Execute("CREATE INDEX ByName ON merged (compname)");
    Database.Execute(
        "INSERT INTO merged VALUES (1, 'OPA350', 3, 'typerr|typevf|', 22);"
        "INSERT INTO merged VALUES (2, 'LM393', 2, 'typeoc|', NULL);"
        "INSERT INTO merged VALUES (3, 'BUF634', 1, 'typevf|', 2000);"
        "INSERT INTO merged VALUES (4, 'AD8605', 3, 'typerr|', 9.999999);"
        "INSERT INTO merged VALUES (5, 'LMV7219', 2, 'typepp|typevf|', 9.5)");
    Database.Execute(
        "CREATE TABLE topics (topicid INTEGER, title VARCHAR(40), contentreference MEMO, "
        "PRIMARY KEY (topicid))");
    Database.Execute("INSERT INTO topics VALUES (1, 'Search Results', NULL)");
  }

  // The rows and record count of Text run with RequestLive as given.
  std::string ResultOf(const std::string& Text, bool Live) {
    Query.Close();
    Query.SetRequestLive(Live);
    Query.SQL().SetText(Text);
    Query.Open();
    return RowsOf(Query) + " (" + std::to_string(Query.RecordCount()) + ")";
  }
};

struct TResultCase {
  const char* Text;
  const char* Rows;
  // The result can be the table's own cursor.
  bool Live;
};

// The program's own statements and a few shapes around them: a live and a
// canned result give the same rows in the same order.
TEST_F(KolvexQueryResultsTest, LiveAndCannedResultsGiveTheSameRows) {
  const std::vector<TResultCase> cases{
      {"select compid from merged where compprops like '%typevf|%'", "1; 3; 5 (3)", true},
      {"select compid, sr from merged where sr <> null and sr >= 9.999999",
       "1|22; 3|2000; 4|9.999999 (3)", true},
      {"select compid, compname from merged order by compname",
       "4|AD8605; 3|BUF634; 2|LM393; 5|LMV7219; 1|OPA350 (5)", true},
      {"select compname from merged where comptableid = 2 order by compname", "LM393; LMV7219 (2)",
       true},
      {"select compid, sr from merged order by sr", "2|NULL; 5|9.5; 4|9.999999; 1|22; 3|2000 (5)",
       false},
      {"select count(*) from merged where sr >= 9.999999", "3 (1)", false},
  };
  for (const TResultCase& resultCase : cases) {
    SCOPED_TRACE(resultCase.Text);
    EXPECT_EQ(ResultOf(resultCase.Text, /*Live=*/false), resultCase.Rows);
    EXPECT_FALSE(Query.ResultIsLive());
    EXPECT_EQ(ResultOf(resultCase.Text, /*Live=*/true), resultCase.Rows);
    EXPECT_EQ(Query.ResultIsLive(), resultCase.Live);
    // Either way the statement owns the cursor; a live one is a source
    // table's own.
    EXPECT_TRUE(Query.Handle()->ResultSet());
    EXPECT_EQ(Query.Handle()->SourceTable(), resultCase.Live);
  }
  // The whole table in the program's order.
  EXPECT_EQ(ResultOf("select * from merged order by compname", /*Live=*/true),
            "4|AD8605|3|typerr||9.999999; 3|BUF634|1|typevf||2000; 2|LM393|2|typeoc||NULL; "
            "5|LMV7219|2|typepp|typevf||9.5; 1|OPA350|3|typerr|typevf||22 (5)");
}

TEST_F(KolvexQueryResultsTest, ALiveResultWritesToItsTableUnlessReadOnly) {
  Query.SetReadOnly(true);
  ResultOf("select compid, compname from merged where comptableid = 3", /*Live=*/true);
  EXPECT_FALSE(Query.CanModify());
  EXPECT_THROW(Query.Edit(), EDatabaseError);

  Query.Close();
  Query.SetReadOnly(false);
  ResultOf("select compid, compname from merged where comptableid = 3", /*Live=*/true);
  EXPECT_FALSE(Query.ReadOnly());
  ASSERT_TRUE(Query.CanModify());
  Query.First();
  Query.Edit();
  Query.FieldByName("compname")->SetAsString("OPA350A");
  Query.Post();
  Query.Close();
  EXPECT_EQ(components_test::SelectedRows(Database, "select compname from merged where compid = 1"),
            "OPA350A");

  // A result the engine gives read-only makes the query read-only.
  Database.Close();
  const std::string dataFile = Folder.path() + "/merged.dat";
  ASSERT_EQ(chmod(dataFile.c_str(), 0444), 0);
  ResultOf("select compid, compname from merged where comptableid = 3", /*Live=*/true);
  EXPECT_TRUE(Query.ReadOnly());
  EXPECT_FALSE(Query.CanModify());
  Query.Close();
  chmod(dataFile.c_str(), 0644);
}

// Publishing a search stores its statement as a literal with every quote
// doubled, longer than a string parameter may be, in a memo.
TEST_F(KolvexQueryResultsTest, PublishedSearchIsStoredWhole) {
  std::string search = "select * from opamps where compprops like '%typerr|%'";
  while (search.size() <= 600)
    search += " and compname <> 'X" + std::to_string(search.size()) + "'";
  std::string literal;
  for (char c : search) literal += c == '\'' ? std::string("''") : std::string(1, c);
  Query.SQL().SetText("update topics set contentreference = '" + literal +
                      "' where title = 'Search Results'");
  Query.ExecSQL();
  EXPECT_EQ(Query.RowsAffected(), 1);
  EXPECT_EQ(ResultOf("select contentreference from topics", /*Live=*/false), search + " (1)");
}

// A live result is the table's cursor: closing the query, or freeing its
// statement, must leave a table component on the same table whole.
TEST_F(KolvexQueryResultsTest, OpenCloseCyclesLeaveTheTableUsable) {
  TKolvexTable parts(nullptr);
  parts.SetDatabaseName("QueryData");
  parts.SetTableName("merged");
  parts.Open();
  const int cycles = testing::SizeFromEnvironment("KOLVEX_QUERY_OPEN_CYCLES", 40);
  Query.SetRequestLive(true);
  Query.SQL().SetText("select compid, compname from merged where comptableid = 3");
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Every third cycle keeps the statement across the close.
    if (cycle % 3 == 0) Query.Prepare();
    Query.Open();
    ASSERT_TRUE(Query.ResultIsLive());
    EXPECT_EQ(RowsOf(Query), "1|OPA350; 4|AD8605");
    parts.Last();
    Query.Close();
    if (cycle % 3 == 0) Query.UnPrepare();
    EXPECT_EQ(parts.RecordCount(), 5);
    parts.First();
    EXPECT_EQ(parts.FieldByName("compname")->AsString(), "OPA350");
  }
  // The table's cursor still writes.
  parts.Edit();
  parts.FieldByName("sr")->SetAsFloat(23);
  parts.Post();
  parts.Close();
  EXPECT_EQ(components_test::SelectedRows(Database, "select sr from merged where compid = 1"),
            "23");
}

}  // namespace
}  // namespace kolvex
