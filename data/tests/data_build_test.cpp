// The build itself: one seed, one catalogue; the folders it may replace;
// System.dat; and the refusal of a text its column cannot hold.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "data/src/data_build_error.h"
#include "data/src/data_folder_build.h"
#include "data/src/query_rows.h"
#include "data/src/source_files.h"
#include "data/src/table_writer.h"
#include "data/tests/data_folder_fixture.h"

namespace kestrova::data::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary directory of its own and helpers to build a small catalogue in it
// and to read one back as comparable text.
class DataBuildTest : public ::testing::Test {
 protected:
  // TearDown runs before the fixture's members are destroyed, so the engine is inactive by the
  // time Folder goes.
  void TearDown() override { kolvex::GetEngineInstance().SetActive(false); }

  // A small catalogue: the same road as the shipped one, in a fraction of
  // its time.
  TDataBuildOptions SmallBuild(const std::string& Folder, uint64_t Seed) const {
    TDataBuildOptions options;
    options.ContentDir = ContentDir();
    options.OutputDir = Folder;
    options.Seed = Seed;
    // The seed test expects exactly this number of rows in OpAmps, so the two values change
    // together.
    options.OpAmpCount = 150;
    options.ComparatorCount = 60;
    options.BufferCount = 30;
    return options;
  }

  // Every table of Folder, all columns, in key order, as one text.
  static std::string TablesText(const std::string& Folder) {
    kolvex::TKolvexDatabase database(nullptr);
    database.SetDatabaseName("Compared");
    database.SetDirectory(Folder);
    std::string text;
    // Each table is paired with its key column, because without ORDER BY the row order would not
    // be defined and equal tables could compare as different. A table missing from this list is
    // not compared.
    const std::pair<const char*, const char*> tables[] = {
        {"Topics", "TopicId"},   {"Documents", "DocumentId"}, {"Templates", "TemplateId"},
        {"CompTypes", "CompTypeId"}, {"OpAmps", "CompId"},    {"Comparators", "CompId"},
        {"Buffers", "CompId"}};
    for (const auto& [table, key] : tables)
      for (const TSelectedRow& row :
           SelectRows(database, std::string("SELECT * FROM ") + table + " ORDER BY " + key).Rows) {
        // The "|" after each value keeps neighbouring values apart: "1" followed by NULL is
        // written as "1|NULL|".
        for (const auto& value : row) text += value.value_or("NULL") + "|";
        text += "\n";
      }
    return text;
  }

  kolvex::testing::TempDirectory Folder;
};

// Builds seed 7 twice in separate folders, then seed 8 over the second one. The text of the first
// build is kept in memory and serves both comparisons.
TEST_F(DataBuildTest, OneSeedGivesIdenticalTablesAndAnotherSeedOthers) {
  const std::string first = Folder.path() + "/first", second = Folder.path() + "/second";
  BuildDataFolder(SmallBuild(first, 7));
  BuildDataFolder(SmallBuild(second, 7));
  const std::string firstText = TablesText(first);
  EXPECT_EQ(firstText, TablesText(second));
  // Two empty catalogues would be equal as well, so this checks that real content was compared.
  EXPECT_NE(firstText.find("KV"), std::string::npos);

  // A rebuild replaces an earlier data folder in place.
  for (const auto& table : BuildDataFolder(SmallBuild(second, 8))) {
    EXPECT_TRUE(table.Sound) << table.Table;
    if (table.Table == "OpAmps") {
      EXPECT_EQ(table.Rows, 150);
    }
  }
  // The second folder now holds the catalogue of seed 8, while firstText still comes from seed 7.
  EXPECT_NE(firstText, TablesText(second));
}

// The part-number search numbers its rows and copies each part's CompId
// into Merged: both auto-increment columns keep the values it assigns.
TEST_F(DataBuildTest, MergedKeepsTheIdsTheSearchAssigns) {
  const std::string folder = Folder.path() + "/Data";
  BuildDataFolder(SmallBuild(folder, 5));
  kolvex::TKolvexDatabase database(nullptr);
  database.SetDatabaseName("Searched");
  database.SetDirectory(folder);
  // The CompId values go down from 57 to 12, which a counter assigning its own numbers would not
  // produce.
  database.Execute("INSERT INTO Merged (Id, CompId, CompName, CompDesc, CompTemplate, CompTableId) "
                   "VALUES (1, 57, 'KB2101I-SO8', 'video buffer', 'Buffer', 1)");
  database.Execute("INSERT INTO Merged (Id, CompId, CompName, CompDesc, CompTemplate, CompTableId) "
                   "VALUES (2, 12, 'KV1102I-SO8', 'op amp', 'Op Amp Standard', 3)");
  const TSelectedRows rows = SelectRows(database, "SELECT Id, CompId FROM Merged ORDER BY Id");
  // ASSERT stops the test here, so the indexing below never reaches past the end of Rows.
  ASSERT_EQ(rows.Rows.size(), 2u);
  EXPECT_EQ(rows.Rows[0], (TSelectedRow{"1", "57"}));
  EXPECT_EQ(rows.Rows[1], (TSelectedRow{"2", "12"}));
}

// A folder with unrelated content must make the build throw, and the file in it must still exist
// afterwards.
TEST_F(DataBuildTest, RefusesToReplaceAFolderThatIsNoDataFolder) {
  const fs::path foreign = fs::path(Folder.path()) / "foreign";
  fs::create_directories(foreign);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // build looks at the folder.
  std::ofstream(foreign / "thesis.txt") << "years of work";
  EXPECT_THROW(BuildDataFolder(SmallBuild(foreign.string(), 1)), EDataBuildError);
  EXPECT_TRUE(fs::exists(foreign / "thesis.txt"));
}

// Checks the section name in system.cfg and decodes System.dat, which holds a single date as an
// 8-byte double.
TEST_F(DataBuildTest, SystemFilesMarkTheFolderAndDateTheDatabase) {
  const fs::path folder = fs::path(Folder.path()) / "Data";
  BuildDataFolder(SmallBuild(folder.string(), 3));
  EXPECT_NE(ReadSourceFile((folder / "system.cfg").string()).find("[Kestrova]"), std::string::npos);

  const std::string bytes = ReadSourceFile((folder / "System.dat").string());
  ASSERT_EQ(bytes.size(), 8u);
  uint64_t bits = 0;
  // The bytes are stored lowest first, so going from index 7 down to 0 leaves byte 0 in the low
  // bits, whatever the byte order of the host.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<uint8_t>(bytes[i]);
  const double date = std::bit_cast<double>(bits);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Dates count in days, so the tolerance of 1.0 / 24 allows one hour between build and check. In
  // the fixed case below, 1767268800 seconds are 20454.5 days since 1970, which puts the start of
  // 1970 at day 25569.
  EXPECT_NEAR(date, DatabaseDateOf(now.count()), 1.0 / 24);
  // 1 January 2026 at noon is day 46023.5 of the platform's calendar.
  EXPECT_DOUBLE_EQ(DatabaseDateOf(1767268800), 46023.5);
}

// Tests both sides of the limit: 50 characters are stored whole and 51 are refused.
TEST_F(DataBuildTest, TextLongerThanItsColumnIsRefusedNotCut) {
  kolvex::TKolvexDatabase database(nullptr);
  database.SetDatabaseName("Refusal");
  database.SetDirectory(Folder.path());
  database.Execute("CREATE TABLE Parts (CompId AUTOINC, CompProps VARCHAR(50), PRIMARY KEY (CompId))");
  // CompId is left out of the layout, so the INSERT does not name it and the engine numbers the
  // row.
  const TRowLayout layout({"CompProps"});
  // Declared after database and layout, the writer is destroyed before both, as its statement and
  // its reference require.
  TTableWriter writer(database, "Parts", layout);
  TTableRow row(layout);
  const std::string fits = "typecf|typeQGRADE|typeDCOMP|typeMULT|partsp|packq|";
  // Guards the boundary case: if the text were edited to another length, the test would no longer
  // meet the limit exactly.
  ASSERT_EQ(fits.size(), 50u);
  row.SetText("CompProps", fits);
  writer.Append(row);
  // Setting the column again replaces the cell, so the same row can be reused with one character
  // more.
  row.SetText("CompProps", fits + "x");
  EXPECT_THROW(writer.Append(row), EDataBuildError);
  const TSelectedRows stored = SelectRows(database, "SELECT CompProps FROM Parts");
  // A single stored row shows that the refused text did not arrive in a shortened form either.
  ASSERT_EQ(stored.Rows.size(), 1u);
  EXPECT_EQ(stored.Rows[0][0], fits);
}

TEST_F(DataBuildTest, MalformedSourcesAreReportedWithTheirPlace) {
  // The comment and the blank line vanish, and the statements come back without their semicolons.
  EXPECT_EQ(SplitSqlScript("-- note\nCREATE TABLE a (x INTEGER);\n\nDROP TABLE a;\n"),
            (std::vector<std::string>{"CREATE TABLE a (x INTEGER)", "DROP TABLE a"}));
  EXPECT_THROW(SplitSqlScript("CREATE TABLE a (x INTEGER)"), EDataBuildError);
  try {
    ReadTabSeparated("# comment\na\tb\nc\n", 2, "topics.tsv");
    // Without this the test would pass when no exception is thrown.
    ADD_FAILURE() << "a short record passed";
  } catch (const EDataBuildError& error) {
    EXPECT_STREQ(error.what(), "topics.tsv line 3: 1 fields where 2 belong");
  }
}

}  // namespace
}  // namespace kestrova::data::testing
