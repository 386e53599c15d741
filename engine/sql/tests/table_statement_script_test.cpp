// A small parts database made and kept through SQL statements alone:
// created, filled (by IMPORT TABLE from text files), indexed, queried,
// altered, verified, exported and dropped.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

// Runs SQL against a real database directory from the fixture and checks what comes back. Run
// prepares and executes one statement and returns the first column of its rows; Rows then reports
// the affected count of that same statement. The single test is one long script whose steps build
// on each other: later queries rely on the tables, imported rows and altered columns of earlier
// ones, so steps cannot be reordered freely.
class PartsScriptTest : public DatabaseTest {
 protected:
  // The statement was built on *directory_, so it is destroyed before the base class tears down.
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // Runs Text; a SELECT's rows as their first column's text, one per row.
  std::vector<std::string> Run(const std::string& Text) {
    // Kept in a member so that Rows() can still read the count after Run returns; the next Run
    // replaces it.
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    statement_->PrepareStatement(Text, 1, 1);
    TDataCursor* Result = nullptr;
    std::string Plan;
    statement_->ExecuteStatement(Result, {}, nullptr, false, Plan);
    std::vector<std::string> Rows;
    // A statement without a result set leaves the cursor null and yields no rows.
    if (Result == nullptr) return Rows;
    std::vector<uint8_t> Record(Result->RecordSize());
    // The extra byte leaves room for a terminator, as the buffer is read as a C string below.
    std::vector<char> Value(Result->GetFieldDefinitionByPos(1).DataSize + 1u);
    Result->SetToBegin();
    while (Result->GetNextRecord(Record.data()) == 0) {
      bool IsBlank = false;
      Result->GetField(1, Record.data(), Value.data(), IsBlank);
      Rows.emplace_back(IsBlank ? "-" : Value.data());
    }
    return Rows;
  }
  int32_t Rows() const { return statement_->RowsAffected(); }

  std::string WriteFile(const std::string& Name, const std::string& Text) {
    const std::string Path = folder_.path() + "/" + Name;
    // The temporary stream is flushed and closed at the end of this line, before an import opens
    // the file.
    std::ofstream(Path) << Text;
    return Path;
  }

  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(PartsScriptTest, CreateFillIndexQueryAlterVerify) {
  Run("CREATE TABLE Makers (MakerId INTEGER NOT NULL, Name VARCHAR(30) NOT NULL, "
      "PRIMARY KEY (MakerId) DESCRIPTION 'Part makers')");
  Run("CREATE TABLE OpAmps (CompId INTEGER NOT NULL, MakerId INTEGER, "
      "PartNumber VARCHAR(20) NOT NULL CHARCASE UPPER, Gbw FLOAT MIN 0, "
      "SupplyMin FLOAT DEFAULT 1.8, PRIMARY KEY (CompId) COMPRESS FULL)");
  // Makers exists, so this must change nothing; the import below still needs its MakerId and Name.
  Run("CREATE TABLE IF NOT EXISTS Makers (Other INTEGER)");

  const std::string Makers =
      WriteFile("makers.txt", "MakerId,Name\r\n1,\"Avix\"\r\n2,\"Brell\"\r\n");
  Run("IMPORT TABLE Makers FROM [" + Makers + "] WITH HEADERS");
  // The file has three lines, but WITH HEADERS keeps the first from counting as a row.
  EXPECT_EQ(Rows(), 2);
  const std::string Parts = WriteFile("opamps.txt",
                                      "1;1;\"av101\";1.5;3\r\n"
                                      "2;1;\"av202\";12;2.7\r\n"
                                      "3;2;\"br7\";45;\r\n"
                                      "4;2;\"br80\";0.9;5\r\n");
  Run("IMPORT TABLE OpAmps FROM [" + Parts +
      "] DELIMITER ';' COLUMNS (CompId, MakerId, PartNumber, Gbw, SupplyMin)");
  EXPECT_EQ(Rows(), 4);

  Run("CREATE NOCASE INDEX ByPart ON OpAmps (PartNumber)");
  Run("CREATE INDEX ByGbw ON OpAmps (Gbw DESC) NOKEYSTATS");
  // Of 1.5, 12, 45 and 0.9 the last drops out. The names come back in capitals because the column
  // is CHARCASE UPPER.
  EXPECT_EQ(Run("SELECT PartNumber, Gbw FROM OpAmps WHERE Gbw >= 1 ORDER BY Gbw DESC"),
            (std::vector<std::string>{"BR7", "AV202", "AV101"}));
  EXPECT_EQ(Run("SELECT PartNumber FROM OpAmps WHERE PartNumber LIKE 'BR%' ORDER BY PartNumber"),
            (std::vector<std::string>{"BR7", "BR80"}));
  EXPECT_EQ(Run("SELECT Name FROM Makers WHERE MakerId = 2"), (std::vector<std::string>{"Brell"}));

  // A new column before the others, filled with its default; a renamed
  // one, whose empty import entry took its default; a text index.
  Run("ALTER TABLE OpAmps ADD Family VARCHAR(10) AT 1 DEFAULT 'general', "
      "REDEFINE SupplyMin VsMin FLOAT, TEXT INDEX (PartNumber)");
  // SupplyMin held 3, 2.7, 1.8 and 5; just 3 and 5 exceed 2.8, hence two rows.
  EXPECT_EQ(Run("SELECT Family FROM OpAmps WHERE VsMin > 2.8"),
            (std::vector<std::string>{"general", "general"}));
  EXPECT_EQ(Run("SELECT PartNumber FROM OpAmps WHERE VsMin < 2"),
            (std::vector<std::string>{"BR7"}));
  Run("VERIFY TABLE OpAmps");
  Run("REPAIR TABLE Makers FORCEINDEXREBUILD");
  EXPECT_EQ(Run("SELECT PartNumber FROM OpAmps WHERE Gbw < 10 ORDER BY PartNumber"),
            (std::vector<std::string>{"AV101", "BR80"}));

  const std::string Out = folder_.path() + "/out.txt";
  Run("EXPORT TABLE OpAmps TO [" + Out + "] COLUMNS (PartNumber)");
  EXPECT_EQ(Rows(), 4);
  std::ifstream Exported(Out);
  std::string FirstLine;
  std::getline(Exported, FirstLine);
  // getline removes the \n and leaves the \r of the line end. Without WITH HEADERS the first line
  // is already data.
  EXPECT_EQ(FirstLine, "\"AV101\"\r");

  Run("DROP INDEX OpAmps.ByGbw");
  Run("EMPTY TABLE OpAmps");
  // EMPTY TABLE reports the rows it removed.
  EXPECT_EQ(Rows(), 4);
  Run("DROP TABLE OpAmps");
  // With IF EXISTS, dropping the table a second time must not raise an error.
  Run("DROP TABLE IF EXISTS OpAmps");
  EXPECT_FALSE(directory_->DataTableExists("OpAmps", false, false));
  EXPECT_TRUE(directory_->DataTableExists("Makers", false, false));
}

}  // namespace
}  // namespace kolvex::sql_test
