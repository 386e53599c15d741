// The table statements run on a real database: what each leaves in the
// table's definitions and records, IF [NOT] EXISTS, rows affected, the
// callbacks, and a unique index that must not lose rows unasked.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

class TableStatementTest : public DatabaseTest {
 protected:
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // Prepares and executes Text on a new statement (with the callbacks the
  // test installed); the code and message of an engine error, else empty.
  std::string Run(const std::string& Text) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    if (log_) statement_->SetLogCallback(&log_lines_, CollectLog);
    if (data_lost_answer_ >= 0) statement_->SetDataLostCallback(this, AnswerDataLost);
    try {
      statement_->PrepareStatement(Text, 1, 1);
      TDataCursor* ResultSet = nullptr;
      std::string Plan;
      statement_->ExecuteStatement(ResultSet, {}, nullptr, false, Plan);
    } catch (const EKolvexEngineError& e) {
      return std::to_string(e.ErrorCode) + " " + e.ErrorMessage;
    }
    return {};
  }
  int32_t Rows() const { return statement_->RowsAffected(); }

  static bool CollectLog(void* Lines, const std::string& Line) {
    static_cast<std::vector<std::string>*>(Lines)->push_back(Line);
    return true;
  }
  static bool AnswerDataLost(void* Test, uint8_t Cause, const std::string& Context, bool& Continue,
                             bool&) {
    auto& Self = *static_cast<TableStatementTest*>(Test);
    Self.data_lost_asked_.push_back(std::to_string(Cause) + " " + Context);
    Continue = Self.data_lost_answer_ == 1;
    return true;
  }

  // An open cursor on Name, for looking at what a statement left.
  std::unique_ptr<TDataCursor> Open(const std::string& Name) {
    auto Cursor = std::make_unique<TDataCursor>(*directory_);
    Cursor->SetTableName(Name);
    Cursor->OpenCursor();
    return Cursor;
  }

  // The names of the table's fields in order.
  std::string FieldNames(const std::string& Name) {
    auto Cursor = Open(Name);
    std::string Names;
    for (int32_t i = 1; i <= Cursor->FieldCount(); ++i)
      Names += (i > 1 ? "," : "") + Cursor->GetFieldDefinitionByPos(i).FieldName;
    return Names;
  }

  // Appends rows of integer values, field 1 on (INSERT is not part of this
  // test's subject: rows go in through the cursor).
  void AppendRows(const std::string& Name, const std::vector<std::vector<int32_t>>& Rows) {
    auto Cursor = Open(Name);
    std::vector<uint8_t> Record(Cursor->RecordSize());
    for (const auto& Values : Rows) {
      Cursor->InitRecord(Record.data());
      for (std::size_t i = 0; i < Values.size(); ++i)
        Cursor->PutField(static_cast<int32_t>(i + 1), Record.data(), &Values[i], false, false);
      Cursor->AppendRecord(Record.data(), true, true, false, false, false);
    }
  }

  // Every record as "v1 v2 ..." (integer fields; "-" for a blank one), in
  // the primary index's order.
  std::vector<std::string> IntegerRows(const std::string& Name) {
    auto Cursor = Open(Name);
    std::vector<std::string> Result;
    std::vector<uint8_t> Record(Cursor->RecordSize());
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      std::string Line;
      for (int32_t i = 1; i <= Cursor->FieldCount(); ++i) {
        int32_t Value = 0;
        bool IsBlank = false;
        Cursor->GetField(i, Record.data(), &Value, IsBlank);
        Line += (i > 1 ? " " : "") + (IsBlank ? std::string("-") : std::to_string(Value));
      }
      Result.push_back(Line);
    }
    return Result;
  }

  std::string Path(const std::string& File) const { return folder_.path() + "/" + File; }

  std::unique_ptr<TQueryStatement> statement_;
  bool log_ = false;
  std::vector<std::string> log_lines_;
  int data_lost_answer_ = -1;  // -1 no callback, 0 stop, 1 continue
  std::vector<std::string> data_lost_asked_;
};

// Indexes take slots in the order they are written: a column's UNIQUE
// written before the PRIMARY KEY clause becomes the primary index, and the
// PRIMARY KEY, which has no name, a secondary one, which must have one.
TEST_F(TableStatementTest, IndexSlotsFollowTheOrderOfTheText) {
  EXPECT_EQ(Run("CREATE TABLE t (a INTEGER, b INTEGER UNIQUE, PRIMARY KEY (a))"),
            std::to_string(KOLVEX_INVALIDINDEXNAME) + " ");
  const TDataQuery& Query = *statement_->DataQuery();
  EXPECT_EQ(Query.FIndexCount, 1);
  EXPECT_EQ(Query.FIndexDefinitions[0].KeyFields[0], 2);
  EXPECT_EQ(Query.FIndexDefinitions[1].IndexName, "");
  EXPECT_EQ(Query.FIndexDefinitions[1].KeyFields[0], 1);
  EXPECT_FALSE(directory_->DataTableExists("t", false, false));

  ASSERT_EQ(Run("CREATE TABLE u (a INTEGER PRIMARY KEY, b CHAR(5) UNIQUE)"), "");
  auto U = Open("u");
  EXPECT_EQ(U->GetIndexDefinition(0).KeyFields[0], 1);
  EXPECT_EQ(U->GetIndexDefinition(1).IndexName, "b");
  EXPECT_TRUE(U->GetIndexDefinition(1).KeyUnique);
  EXPECT_EQ(U->GetFieldDefinitionByPos(2).Length, 5);
  U.reset();

  ASSERT_EQ(Run("CREATE TABLE v (a INTEGER)"), "");
  EXPECT_TRUE(Open("v")->AutoPrimaryIndex());
  EXPECT_EQ(Run("CREATE TABLE v (a INTEGER, b INTEGER, PRIMARY KEY (c))"),
            "11949 Expected column name but instead found c in CREATE TABLE SQL statement");
}

TEST_F(TableStatementTest, IfExistsAndIfNotExistsDoNothing) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER)"), "");
  EXPECT_EQ(Run("CREATE TABLE IF NOT EXISTS t (b INTEGER, c INTEGER)"), "");
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(FieldNames("t"), "a");
  EXPECT_NE(Run("CREATE TABLE t (b INTEGER)"), "");
  EXPECT_EQ(FieldNames("t"), "a");
  for (const char* Text :
       {"DROP TABLE IF EXISTS gone", "EMPTY TABLE IF EXISTS gone", "VERIFY TABLE IF EXISTS gone",
        "REPAIR TABLE IF EXISTS gone", "OPTIMIZE TABLE IF EXISTS gone",
        "RENAME TABLE IF EXISTS gone TO other", "ALTER TABLE IF EXISTS gone ADD b INTEGER",
        "EXPORT TABLE IF EXISTS gone TO [x.txt]", "DROP INDEX IF EXISTS t.PRIMARY",
        "DROP INDEX IF EXISTS t.nosuch", "CREATE INDEX IF NOT EXISTS ia ON t (a)"}) {
    EXPECT_EQ(Run(Text), "") << Text;
    EXPECT_EQ(Rows(), 0) << Text;
  }
  // The second CREATE INDEX IF NOT EXISTS finds the first's index.
  EXPECT_EQ(Run("CREATE INDEX IF NOT EXISTS ia ON t (a DESC)"), "");
  EXPECT_NE(Run("CREATE INDEX ia ON t (a)"), "");
  EXPECT_NE(Run("DROP TABLE gone"), "");
  EXPECT_NE(Run("DROP INDEX t.nosuch"), "");
  // IF EXISTS of DROP INDEX is about the index: the table must exist.
  EXPECT_NE(Run("DROP INDEX IF EXISTS gone.ia"), "");
  EXPECT_FALSE(directory_->DataTableExists("other", false, false));
}

TEST_F(TableStatementTest, AlterAddAtOneNumbersTheNewFieldAboveTheOthers) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b INTEGER)"), "");
  AppendRows("t", {{1, 2}, {3, 4}});
  ASSERT_EQ(Run("ALTER TABLE t ADD c INTEGER AT 1"), "");
  const auto& Fields = statement_->DataQuery()->FFieldDefinitions;
  ASSERT_EQ(Fields.size(), 3u);
  EXPECT_EQ(Fields[0].FieldName, "c");
  EXPECT_EQ(Fields[0].FieldNum, 3);
  EXPECT_EQ(FieldNames("t"), "c,a,b");
  EXPECT_EQ(IntegerRows("t"), (std::vector<std::string>{"- 1 2", "- 3 4"}));

  // A position past the end appends; REDEFINE renames, retypes and moves,
  // and the data follow the field.
  ASSERT_EQ(Run("ALTER TABLE t ADD d INTEGER AT 9, REDEFINE b e SMALLINT AT 1, DROP c"), "");
  EXPECT_EQ(FieldNames("t"), "e,a,d");
  EXPECT_EQ(Open("t")->GetFieldDefinitionByPos(1).DataType, kDataTypeSmallInt);
  auto T = Open("t");
  std::vector<uint8_t> Record(T->RecordSize());
  T->SetToBegin();
  ASSERT_EQ(T->GetNextRecord(Record.data()), 0);
  int16_t E = 0;
  bool IsBlank = true;
  T->GetField(1, Record.data(), &E, IsBlank);
  EXPECT_EQ(E, 2);
  T.reset();

  EXPECT_EQ(Run("ALTER TABLE t ADD a INTEGER"),
            "11949 Duplicate a column not allowed in ALTER TABLE SQL statement");
  EXPECT_EQ(Run("ALTER TABLE t ADD IF NOT EXISTS a INTEGER"), "");
  EXPECT_FALSE(statement_->DataQuery()->FStructureAltered);
  EXPECT_EQ(Run("ALTER TABLE t DROP zz"),
            "11949 Expected column name but instead found zz in ALTER TABLE SQL statement");
  EXPECT_EQ(Run("ALTER TABLE t DROP IF EXISTS zz, REDEFINE IF EXISTS yy CHAR(3)"), "");
  EXPECT_EQ(FieldNames("t"), "e,a,d");
}

// A given option is a change even when the value is the same; no option
// and no clause touch nothing.
TEST_F(TableStatementTest, AlterChangesTheTableOnlyWhenSomethingIsGiven) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, DESCRIPTION 'same')"), "");
  ASSERT_EQ(Run("ALTER TABLE t"), "");
  EXPECT_FALSE(statement_->DataQuery()->FStructureAltered);
  ASSERT_EQ(Run("ALTER TABLE t DESCRIPTION 'same' USER MAJOR VERSION 7"), "");
  EXPECT_TRUE(statement_->DataQuery()->FStructureAltered);
  auto T = Open("t");
  EXPECT_EQ(T->Description(), "same");
  EXPECT_EQ(T->UserMajorVersion(), 7);
}

TEST_F(TableStatementTest, PrimaryKeysAreAddedOnlyOverTheAutomaticOne) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))"), "");
  AppendRows("t", {{2, 20}, {1, 10}});
  EXPECT_EQ(Run("ALTER TABLE t ADD PRIMARY KEY (b)"),
            "11949 Cannot REDEFINE an existing primary index using the ADD keyword in ALTER "
            "TABLE SQL statement");
  ASSERT_EQ(Run("ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b DESC)"), "");
  EXPECT_EQ(IntegerRows("t"), (std::vector<std::string>{"2 20", "1 10"}));
  ASSERT_EQ(Run("ALTER TABLE t REDEFINE PRIMARY KEY (a)"), "");
  EXPECT_EQ(IntegerRows("t"), (std::vector<std::string>{"1 10", "2 20"}));

  // DROP INDEX t.PRIMARY removes the user's primary index; IF EXISTS then
  // finds only the automatic one and does nothing.
  ASSERT_EQ(Run("DROP INDEX t.PRIMARY"), "");
  EXPECT_TRUE(Open("t")->AutoPrimaryIndex());
  EXPECT_EQ(Run("DROP INDEX IF EXISTS t.primary"), "");
  ASSERT_EQ(Run("CREATE INDEX ib ON t (b)"), "");
  EXPECT_EQ(Open("t")->IndexCount(), 1);
  ASSERT_EQ(Run("DROP INDEX t.IB"), "");
  EXPECT_EQ(Open("t")->IndexCount(), 0);
}

TEST_F(TableStatementTest, EmptyReportsTheRecordsRemoved) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER)"), "");
  std::vector<std::vector<int32_t>> Rows120;
  for (int32_t i = 0; i < 120; ++i) Rows120.push_back({i});
  AppendRows("t", Rows120);
  ASSERT_EQ(Run("EMPTY TABLE t"), "");
  EXPECT_EQ(Rows(), 120);
  EXPECT_TRUE(IntegerRows("t").empty());
  ASSERT_EQ(Run("EMPTY TABLE t"), "");
  EXPECT_EQ(Rows(), 0);
}

// Creating a unique index over rows that collide loses none of them unless
// the caller's data-lost callback agrees.
TEST_F(TableStatementTest, UniqueIndexOverCollidingRowsLosesNoRowUnasked) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b INTEGER)"), "");
  AppendRows("t", {{1, 5}, {2, 5}, {3, 6}});
  const std::string Refused = Run("CREATE UNIQUE INDEX ub ON t (b)");
  EXPECT_EQ(Refused.substr(0, 6), std::to_string(KOLVEX_KEYVIOL) + " ") << Refused;
  EXPECT_EQ(IntegerRows("t").size(), 3u);
  EXPECT_EQ(Open("t")->IndexCount(), 0);

  // Asked and told to stop, the cursor puts the index file back.
  data_lost_answer_ = 0;
  EXPECT_EQ(Run("CREATE UNIQUE INDEX ub ON t (b)"), "");
  EXPECT_EQ(data_lost_asked_, (std::vector<std::string>{"1 ub"}));
  EXPECT_EQ(IntegerRows("t").size(), 3u);
  EXPECT_EQ(Open("t")->IndexCount(), 0);

  data_lost_answer_ = 1;
  EXPECT_EQ(Run("CREATE UNIQUE INDEX ub ON t (b)"), "");
  EXPECT_EQ(IntegerRows("t"), (std::vector<std::string>{"1 5", "3 6"}));
  EXPECT_EQ(Open("t")->IndexCount(), 1);
}

TEST_F(TableStatementTest, ExportThenImportRoundTrips) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))"), "");
  AppendRows("t", {{1, 10}, {2, 20}, {3, 30}});
  ASSERT_EQ(Run("EXPORT TABLE t TO [" + Path("t.txt") + "] DELIMITER ';' WITH HEADERS"), "");
  EXPECT_EQ(Rows(), 3);
  ASSERT_EQ(Run("CREATE TABLE u (b INTEGER, a INTEGER, PRIMARY KEY (a))"), "");
  ASSERT_EQ(Run("IMPORT TABLE u FROM [" + Path("t.txt") + "] DELIMITER ';' WITH HEADERS"), "");
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(IntegerRows("u"), (std::vector<std::string>{"10 1", "20 2", "30 3"}));

  // COLUMNS chooses the fields and their order.
  ASSERT_EQ(Run("EXPORT TABLE t TO [" + Path("ba.txt") + "] COLUMNS (b, a)"), "");
  std::ifstream File(Path("ba.txt"));
  std::string FirstLine;
  std::getline(File, FirstLine);
  EXPECT_EQ(FirstLine.substr(0, 4), "10,1");
  EXPECT_NE(Run("EXPORT TABLE t TO [" + Path("x.txt") + "] COLUMNS (b, nosuch)"), "");
}

TEST_F(TableStatementTest, VerifyFindsAndRepairMendsADamagedTable) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER)"), "");
  AppendRows("t", {{1}, {2}, {3}});
  log_ = true;
  ASSERT_EQ(Run("VERIFY TABLE t"), "");
  EXPECT_EQ(log_lines_.size(), 2u) << ::testing::PrintToString(log_lines_);  // start, end

  {
    auto T = Open("t");
    T->CloseCursor();
    T->SetExclusive(true);
    T->OpenCursor();
    T->IncRecordCount();
  }
  log_lines_.clear();
  ASSERT_EQ(Run("VERIFY TABLE t"), "");
  const std::string Found = ::testing::PrintToString(log_lines_);
  EXPECT_NE(Found.find("Invalid total record count of 4"), std::string::npos) << Found;
  log_lines_.clear();
  ASSERT_EQ(Run("REPAIR TABLE t"), "");
  EXPECT_NE(::testing::PrintToString(log_lines_).find("error fixed"), std::string::npos);
  log_lines_.clear();
  ASSERT_EQ(Run("VERIFY TABLE t"), "");
  EXPECT_EQ(log_lines_.size(), 2u) << ::testing::PrintToString(log_lines_);
  EXPECT_EQ(IntegerRows("t").size(), 3u);
}

TEST_F(TableStatementTest, RenameOptimizeAndDrop) {
  ASSERT_EQ(Run("CREATE TABLE t (a INTEGER, b INTEGER, PRIMARY KEY (a))"), "");
  AppendRows("t", {{3, 1}, {1, 3}, {2, 2}});
  ASSERT_EQ(Run("CREATE INDEX ib ON t (b)"), "");
  ASSERT_EQ(Run("OPTIMIZE TABLE t ON ib NOBACKUP"), "");
  EXPECT_EQ(Rows(), 3);
  ASSERT_EQ(Run("RENAME TABLE t TO u"), "");
  EXPECT_FALSE(directory_->DataTableExists("t", false, false));
  EXPECT_EQ(IntegerRows("u"), (std::vector<std::string>{"1 3", "2 2", "3 1"}));
  ASSERT_EQ(Run("DROP TABLE u"), "");
  EXPECT_FALSE(directory_->DataTableExists("u", false, false));
}

}  // namespace
}  // namespace kolvex::sql_test
