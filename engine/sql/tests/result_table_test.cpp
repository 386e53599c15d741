// Result tables: where a SELECT's canned result lives and how it is named,
// its fields and hidden aggregate columns, its indexes and options, and the
// field map of a live result.
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/prepare/result_table.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/base/data_types.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_table.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/table_file/index_definition.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/text/charset_1252.h"
#include "engine/sql/query/data_query.h"
#include "engine/sql/query/statement_context.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

// The type SELECT preparation gives a column that is not a plain column.
struct TColumnType {
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint16_t DataSize = 0;
  uint8_t Decimals = 0;
};

// What a test expects of a key: result field numbers (RecordID as
// kRecordIDFieldNum) with their descending flags.
struct TKey {
  // Runs parallel to Descending: entry i of both describes one key field, so the two must be
  // equally long.
  std::vector<uint16_t> Fields;
  std::vector<bool> Descending;

  bool operator==(const TKey&) const = default;
};

// GoogleTest prints a mismatch through this operator: fields 1 and 2 with flags true and false
// show as "1 desc, 2".
std::ostream& operator<<(std::ostream& Out, const TKey& Key) {
  for (std::size_t i = 0; i < Key.Fields.size(); ++i)
    Out << (i ? ", " : "") << Key.Fields[i] << (Key.Descending[i] ? " desc" : "");
  return Out;
}

// Copies the first KeyFieldCount entries, so whatever stands in the unused places of the fixed
// arrays plays no part in a comparison.
TKey KeyOf(const TIndexDefinition& Index) {
  TKey Key;
  for (int32_t i = 0; i < Index.KeyFieldCount; ++i) {
    Key.Fields.push_back(Index.KeyFields[i]);
    Key.Descending.push_back(Index.KeyDescendingFields[i]);
  }
  return Key;
}

class ResultTableTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // A folder apart from the database's own, so that a test can tell by the path where a result's
    // files went.
    session_->SetPrivateDirectory(private_.path() + "/");
    // The numbers are out of order on purpose: insertion order, which gives "part 3" first,
    // differs from sorted order.
    CreateNumberedTable(*directory_, "parts", {3, 1, 2});
  }

  void TearDown() override {
    // Queries hold references to their contexts and have tables open, so they go first, then the
    // contexts, and the database last.
    queries_.clear();
    contexts_.clear();
    DatabaseTest::TearDown();
  }

  // Parses Sql as a new statement on the test database and prepares it as
  // SELECT preparation does for the result table: the source tables open,
  // each column bound to its source table and typed (a column that is not
  // plain takes its type from Types, by result name), numbered by its place
  // and named, and the ORDER BY and GROUP BY items given their columns'
  // numbers.
  TDataQuery& Parse(const std::string& Sql, const std::map<std::string, TColumnType>& Types = {}) {
    // Contexts and queries are held by pointer, so growing the vectors does not move them. The
    // query keeps a reference to its context, and tests keep references to earlier queries while
    // they create more.
    contexts_.push_back(std::make_unique<TStatementContext>(directory_));
    queries_.push_back(std::make_unique<TDataQuery>(*contexts_.back()));
    TDataQuery& Query = *queries_.back();
    contexts_.back()->ParseStatement(Query, Sql, 1, 1);
    PrepareBlock(Query, Types);
    // The blocks joined by INTERSECT and the like are bound to their own source tables, but share
    // the one Types map.
    for (const auto& Merge : Query.FMergeQueries) PrepareBlock(*Merge, Types);
    return Query;
  }

  // Returns void because ASSERT_TRUE needs that. A failed assertion leaves this function alone;
  // Parse still returns the half-prepared query.
  static void PrepareBlock(TDataQuery& Query, const std::map<std::string, TColumnType>& Types) {
    // The sources are opened first, since the field definitions below are read from their cursors.
    for (const auto& Source : Query.FSourceTables) Source->Open(Query.FWantLiveResult);
    uint16_t ResultNum = 0;
    for (const auto& Column : Query.FResultFields) {
      // Numbers start at 1, which leaves 0 free to mean an item not yet resolved in the ORDER BY
      // and GROUP BY loops below.
      Column->FResultNum = ++ResultNum;
      // An unnamed second column becomes "Column2". The name must be set before Types is searched,
      // because that is its key.
      if (Column->FResultName.empty()) Column->FResultName = "Column" + std::to_string(ResultNum);
      Column->FSourceTable = SourceOf(Query, Column->FAliasName);
      // A column of a source table, or an aggregate of one (not COUNT(*)).
      const int32_t FieldNum = !Column->FIsExpression && Column->FSourceTable != nullptr
                                   ? Column->FSourceTable->FindField(Column->FFieldName)
                                   : 0;
      if (FieldNum != 0) {
        Column->FFieldNum = static_cast<uint16_t>(FieldNum);
        const TFieldDefinition& Source =
            *Column->FSourceTable->DataCursor()->GetPhysicalFieldDefinition(FieldNum);
        Column->FDataType = Source.DataType;
        Column->FDataSize = Source.DataSize;
      }
      // An entry in Types wins over the source field's type, even for a plain column. The name
      // must match in case here, unlike in SourceOf and ResultNumOf.
      const auto Typed = Types.find(Column->FResultName);
      if (Typed != Types.end()) {
        Column->FResultDataType = Typed->second.DataType;
        Column->FResultSubType = Typed->second.SubType;
        Column->FResultDataSize = Typed->second.DataSize;
        Column->FResultDataDecimals = Typed->second.Decimals;
      } else {
        // An expression or an aggregate has no source type to fall back on, so a test that forgets
        // to give one fails here with the column's name.
        ASSERT_TRUE(!Column->FIsExpression && Column->FCalculationType == rcNone)
            << Column->FResultName << " needs a type";
        Column->FResultDataType = Column->FDataType;
        Column->FResultDataSize = Column->FDataSize;
      }
    }
    // An item given by position, such as ORDER BY 1, already has its number; those given by name
    // are looked up among the result names, so an alias works too.
    for (const auto& Item : Query.FOrderByFields)
      if (Item->FFieldNum == 0) Item->FFieldNum = ResultNumOf(Query, Item->FFieldName);
    for (const auto& Item : Query.FGroupByFields)
      if (Item->FFieldNum == 0) Item->FFieldNum = ResultNumOf(Query, Item->FFieldName);
  }

  // An empty alias takes the first source table, which suits queries over one table. Null comes
  // back when no alias matches or there is no source.
  static TSourceTable* SourceOf(const TDataQuery& Query, const std::string& Alias) {
    for (const auto& Source : Query.FSourceTables)
      if (Alias.empty() || SameTextNoCase(Source->AliasName(), Alias)) return Source.get();
    return nullptr;
  }

  // The first column of that name wins. An unknown name records a failure and yields 0, and the
  // test runs on.
  static uint16_t ResultNumOf(const TDataQuery& Query, const std::string& Name) {
    for (const auto& Column : Query.FResultFields)
      if (SameTextNoCase(Column->FResultName, Name)) return Column->FResultNum;
    ADD_FAILURE() << "no column " << Name;
    return 0;
  }

  // Parses, then opens and creates the result table.
  TDataQuery& Create(const std::string& Sql, const std::map<std::string, TColumnType>& Types = {}) {
    TDataQuery& Query = Parse(Sql, Types);
    // The directory must be open before the table is created in it. Tests that change the block in
    // between call Parse and these two steps themselves.
    OpenResultDirectory(Query);
    CreateResultTable(Query);
    return Query;
  }

  static TIndexDefinition& IndexOf(TDataQuery& Query, uint8_t Slot) {
    return Query.FResultTable->DataTable()->GetIndexDefinition(Slot);
  }

  // Physical fields include the hidden ones and are numbered from 1.
  static const TFieldDefinition& FieldOf(TDataQuery& Query, int32_t FieldNum) {
    return *Query.FResultTable->GetPhysicalFieldDefinition(FieldNum);
  }

  testing::TempDirectory private_;
  // Declared before queries_, so that even without TearDown the members' reverse destruction frees
  // the queries first.
  std::vector<std::unique_ptr<TStatementContext>> contexts_;
  std::vector<std::unique_ptr<TDataQuery>> queries_;
};

TEST_F(ResultTableTest, TemporaryResultsGetNamesOfTheirOwnInThePrivateDirectory) {
  TDataQuery& First = Create("SELECT Num FROM parts");
  TDataQuery& Second = Create("SELECT Name FROM parts");
  // A copy, not a reference: the last check needs the name after First and its cursor are gone.
  const std::string Name = First.FResultTable->TableName();
  EXPECT_NE(Name, Second.FResultTable->TableName());
  // FResultTable merely points at the cursor; FCannedResultTable owns it, so the cursor lives as
  // long as the block.
  EXPECT_EQ(First.FResultTable, First.FCannedResultTable.get());
  EXPECT_EQ(First.FResultTable->ErrorTableName(), "query (" + Name + ")");
  EXPECT_EQ(First.FResultDataDirectory, Second.FResultDataDirectory);
  EXPECT_NE(First.FResultDataDirectory, directory_);

  const TDataCursor& Cursor = *First.FResultTable;
  EXPECT_TRUE(Cursor.IsOpen());
  EXPECT_TRUE(Cursor.Exclusive());
  EXPECT_TRUE(Cursor.Temporary());
  EXPECT_TRUE(Cursor.ResultSet());
  EXPECT_TRUE(Cursor.SuppressTriggers());
  // The files go with the block that made them.
  EXPECT_TRUE(std::filesystem::exists(private_ / (Name + ".dat")));
  // The front query is First. Destroying it leaves First and Cursor dangling, so just the copied
  // name is used from here on.
  queries_.front().reset();
  EXPECT_FALSE(std::filesystem::exists(private_ / (Name + ".dat")));
}

TEST_F(ResultTableTest, IntoNamesTheDatabaseOfALastingTable) {
  testing::TempDirectory Other;
  const struct {
    std::string Into;
    std::string Folder;  // where the files go; empty: in memory
  } Cases[] = {
      {"\"" + Other.path() + "/kept\"", Other.path()},
      {"Memory\\kept", ""},
      {"kept", folder_.path()},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Into);
    TDataQuery& Query = Create("SELECT Num, Name INTO " + Case.Into + " FROM parts");
    const TDataCursor& Cursor = *Query.FResultTable;
    EXPECT_EQ(Cursor.TableName(), "kept");
    EXPECT_EQ(Cursor.ProperTableName(), "kept");
    EXPECT_FALSE(Cursor.Temporary());
    EXPECT_TRUE(Cursor.IsOpen() && Cursor.Exclusive() && Cursor.ResultSet());
    // An empty Folder marks the "Memory\" case, the one that must not be on disk.
    EXPECT_EQ(Query.FResultDataDirectory->InMemory(), Case.Folder.empty());
    // A bare name goes to the database of the statement, and through the same directory object,
    // not a second one on the same folder.
    if (Case.Folder == folder_.path()) {
      EXPECT_EQ(Query.FResultDataDirectory, directory_);
    }
    // Destroyed before the check, because the file has to outlive its block, unlike a temporary
    // result's. The null left in queries_ does no harm to later calls.
    queries_.back().reset();
    if (!Case.Folder.empty()) {
      EXPECT_TRUE(std::filesystem::exists(Case.Folder + "/kept.dat"));
    }
  }
  // A second result over a lasting table replaces it.
  TDataQuery& Again = Create("SELECT Name INTO kept FROM parts");
  // The table left by the loop had two fields, Num and Name; a single field shows that it was
  // replaced and not reused.
  EXPECT_EQ(Again.FResultTable->FieldCount(), 1);
}

TEST_F(ResultTableTest, PrimaryIndexFollowsTheOrderByItems) {
  constexpr uint16_t kRecordID = kRecordIDFieldNum;
  const struct {
    std::string Sql;
    TKey Key;
    bool Descending;
    bool CaseInsensitive;
  } Cases[] = {
      {"SELECT Num, Name FROM parts ORDER BY Num DESC, Name DESC",
       {{1, 2, kRecordID}, {true, true, false}},
       true,
       false},
      {"SELECT Num, Name FROM parts ORDER BY Num DESC, Name",
       {{1, 2, kRecordID}, {true, false, false}},
       false,
       false},
      {"SELECT Num, Name AS Title FROM parts ORDER BY Title, 1 DESC NOCASE",
       {{2, 1, kRecordID}, {false, true, false}},
       false,
       true},
      // Without ORDER BY nor a primary key the rows stay in insertion order.
      {"SELECT Num, Name FROM parts", {{kRecordID}, {false}}, false, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TDataQuery& Query = Create(Case.Sql);
    const TIndexDefinition& Primary = IndexOf(Query, kPrimaryIndexPos);
    // RecordID ends the key in each case, ascending even where the items before it descend. For
    // "ORDER BY Title, 1 DESC", Title resolves to column 2 and the position gives column 1, hence
    // 2, 1, RecordID.
    EXPECT_EQ(KeyOf(Primary), Case.Key);
    // Set when the ORDER BY items are all descending, with RecordID left out of account: true for
    // DESC, DESC and false for DESC followed by an ascending Name.
    EXPECT_EQ(Primary.KeyDescending, Case.Descending);
    // One NOCASE item makes the whole key case-insensitive; in the third case it stands on Num
    // alone.
    EXPECT_EQ(Primary.KeyCaseInsensitive, Case.CaseInsensitive);
    // Rows with equal items still differ in RecordID, so the key can be unique without refusing
    // duplicates.
    EXPECT_TRUE(Primary.KeyUnique);
    EXPECT_EQ(Primary.KeyCompressionType, kCompressionFull);
    // The count leaves the primary index out, so 0 means that there is no secondary one.
    EXPECT_EQ(Query.FResultTable->DataTable()->IndexCount(), 0);
  }
}

TEST_F(ResultTableTest, OrderingTakesAtMostTheItemsAKeyHoldsBesideRecordID) {
  std::string Sql = "SELECT Num FROM parts ORDER BY Num";
  // Makes 130 items with the first one, odd ones descending: more than a key can hold.
  for (int32_t i = 1; i < 130; ++i) Sql += i % 2 ? ", Num DESC" : ", Num";
  TDataQuery& Query = Create(Sql);
  const TIndexDefinition& Primary = IndexOf(Query, kPrimaryIndexPos);
  ASSERT_EQ(Primary.KeyFieldCount, kMaxKeyFields);
  // Places 0 to 126 take the first 127 items and place 127 takes RecordID, so the last three items
  // are dropped rather than pushing RecordID out.
  EXPECT_EQ(Primary.KeyFields[126], 1);
  EXPECT_EQ(Primary.KeyFields[127], kRecordIDFieldNum);
  EXPECT_FALSE(Primary.KeyDescending);
}

// The master table's primary key over Name descending, then Num.
TEST_F(ResultTableTest, WithoutOrderByTheMastersKeyOrdersTheColumnsThatSelectIt) {
  std::vector<TFieldDefinition> Fields = {
      MakeFieldDefinition(1, "Num", kDataTypeInteger, 0, 0, 0, 0),
      MakeFieldDefinition(2, "Name", kDataTypeString, 0, 20, 21, 0),
      MakeFieldDefinition(3, "Notes", kDataTypeBlob, kSubTypeMemo, 0, 0, 0)};
  Fields[1].Description = "Part name";
  // The creation takes pointers to the definitions, so Fields must not grow after this line.
  std::vector<TFieldDefinition*> FieldPointers = {&Fields[0], &Fields[1], &Fields[2]};
  std::array<TIndexDefinition, kIndexSlotCount> Indexes{};
  Indexes[kPrimaryIndexPos].KeyFields[0] = 2;
  Indexes[kPrimaryIndexPos].KeyDescendingFields[0] = true;
  Indexes[kPrimaryIndexPos].KeyFields[1] = 1;
  Indexes[kTextIndexPos] = EmptyTextIndexDefinition();
  std::array<TIndexDefinition*, kIndexSlotCount> IndexPointers{};
  for (int32_t Slot = 0; Slot < kIndexSlotCount; ++Slot) IndexPointers[Slot] = &Indexes[Slot];
  TDataCursor Keyed(*directory_);
  Keyed.SetTableName("keyed");
  Keyed.SetExclusive(true);
  // The 2048 among these arguments is the BLOB block size that the loop below expects each result
  // to take over.
  Keyed.CreateTable(0, 1, 0, false, "", "", 4096, 2048, -1, nullptr, {}, {}, false, FieldPointers,
                    0, IndexPointers, false);

  const TColumnType Text{kDataTypeString, 0, 41, 0};
  const struct {
    std::string Sql;
    TKey Key;
  } Cases[] = {
      {"SELECT Notes, Num, Name AS A, Name AS B FROM keyed",
       {{3, 4, 2, kRecordIDFieldNum}, {true, true, false, false}}},
      // The key ends at the first key field not selected (an expression over
      // a key field is not the field), so that rows keep the master's order.
      {"SELECT Num, Name + 'x' AS Longer FROM keyed", {{kRecordIDFieldNum}, {false}}},
      {"SELECT Name FROM keyed", {{1, kRecordIDFieldNum}, {true, false}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    // The type for Longer is passed with each case; it has no effect where no column bears that
    // name.
    TDataQuery& Query = Create(Case.Sql, {{"Longer", Text}});
    // In the first case the key field Name is selected twice, so columns 3 and 4 both enter,
    // descending, before Num as column 2. In the second, Name is not selected as a plain column,
    // so the key ends at once and Num does not enter, though it is selected.
    EXPECT_EQ(KeyOf(IndexOf(Query, kPrimaryIndexPos)), Case.Key);
    // The result's BLOB blocks are as large as the source's.
    EXPECT_EQ(Query.FResultTable->BlobBlockSize(), 2048);
  }
  // A plain column keeps its source field's type, size and description.
  TDataQuery& Query = Create("SELECT Name FROM keyed");
  const TFieldDefinition& Name = FieldOf(Query, 1);
  EXPECT_EQ(Name.DataType, kDataTypeString);
  EXPECT_EQ(Name.Length, 20);
  EXPECT_EQ(Name.Description, "Part name");
}

TEST_F(ResultTableTest, GroupedAndDistinctResultsGetTheirSecondIndex) {
  const TColumnType Count{kDataTypeInteger, 0, 4, 0};
  const struct {
    std::string Sql;
    std::string Name;
    TKey Secondary;
    uint8_t Compression;
    TKey Primary;
  } Cases[] = {
      {"SELECT Name, Num, COUNT(*) AS C FROM parts GROUP BY Num, Name",
       "GroupBy",
       {{2, 1}, {false, false}},
       kCompressionFull,
       {{2, 1, kRecordIDFieldNum}, {false, false, false}}},
      {"SELECT Name, COUNT(*) AS C FROM parts GROUP BY Name ORDER BY C DESC",
       "GroupBy",
       {{1}, {false}},
       kCompressionFull,
       {{2, kRecordIDFieldNum}, {true, false}}},
      {"SELECT DISTINCT Name FROM parts",
       "Distinct",
       {{kRecordHashFieldNum}, {false}},
       kCompressionDuplicateByte,
       {{kRecordIDFieldNum}, {false}}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TDataQuery& Query = Create(Case.Sql, {{"C", Count}});
    // An assertion, because the lines below read slot 1, which must exist.
    ASSERT_EQ(Query.FResultTable->DataTable()->IndexCount(), 1);
    const TIndexDefinition& Secondary = IndexOf(Query, 1);
    EXPECT_EQ(Secondary.IndexName, Case.Name);
    // The grouping key follows the GROUP BY order, not the select list: Num, Name gives columns 2,
    // 1. For DISTINCT the key is the record's hash instead of its columns.
    EXPECT_EQ(KeyOf(Secondary), Case.Secondary);
    // For DISTINCT this has to be so, as different rows can have the same hash.
    EXPECT_FALSE(Secondary.KeyUnique);
    EXPECT_EQ(Secondary.KeyCompressionType, Case.Compression);
    // Without ORDER BY the grouping columns also lead the primary key. With ORDER BY C DESC the
    // primary follows C, and grouping is left to the secondary index.
    EXPECT_EQ(KeyOf(IndexOf(Query, kPrimaryIndexPos)), Case.Primary);
  }
}

TEST_F(ResultTableTest, AggregatesAddHiddenColumnsAfterTheResultColumns) {
  const TColumnType Float{kDataTypeFloat, 0, 8, 0};
  // Four result columns take numbers 1 to 4. The first AVG then adds a count (5), STDDEV a count
  // and a sum (6 and 7), and the second AVG a count of its own (8), although it averages the same
  // field. Each hidden name ends in its own field number.
  TDataQuery& Query =
      Create("SELECT Name, AVG(Num) AS A, STDDEV(Num) AS S, AVG(Num) AS B FROM parts GROUP BY Name",
             {{"A", Float}, {"S", Float}, {"B", Float}});
  const struct {
    std::string Name;
    uint8_t DataType;
    bool Hidden;
  } Fields[] = {
      {"Name", kDataTypeString, false},
      {"A", kDataTypeFloat, false},
      {"S", kDataTypeFloat, false},
      {"B", kDataTypeFloat, false},
      {"Sys__Avg__Count5", kDataTypeInteger, true},
      {"Sys__StdDev__Count6", kDataTypeInteger, true},
      {"Sys__StdDev__Sum7", kDataTypeFloat, true},
      {"Sys__Avg__Count8", kDataTypeInteger, true},
  };
  // Stops the test on a wrong count, since the loop would otherwise ask for fields that are not
  // there.
  ASSERT_EQ(Query.FResultTable->PhysicalFieldCount(), std::size(Fields));
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(Fields)); ++i) {
    SCOPED_TRACE(Fields[i].Name);
    const TFieldDefinition& Field = FieldOf(Query, i + 1);
    EXPECT_EQ(Field.FieldName, Fields[i].Name);
    EXPECT_EQ(Field.DataType, Fields[i].DataType);
    EXPECT_EQ(Field.Hidden, Fields[i].Hidden);
  }
  // FResultFields counts from 0, so entry 1 is column A. The numbers stored here link a result
  // column to its hidden helpers, and must agree with the places checked above.
  EXPECT_EQ(Query.FResultFields[1]->FCountNum, 5);
  EXPECT_EQ(Query.FResultFields[2]->FCountNum, 6);
  EXPECT_EQ(Query.FResultFields[2]->FSumNum, 7);
  EXPECT_EQ(Query.FResultFields[3]->FCountNum, 8);
}

TEST_F(ResultTableTest, ExpressionColumnsTakeTheirResultTypeAndAnIntersectMark) {
  // Made before the query, because Parse opens the source tables of both blocks.
  CreateNumberedTable(*directory_, "other", {2});
  TDataQuery& Query = Create(
      "SELECT Name + 'x' AS Longer, Num * 1.5 AS Scaled, Num AS Plain FROM parts "
      "INTERSECT SELECT Name, Num, Num FROM other",
      {{"Longer", {kDataTypeString, 0, 31, 0}}, {"Scaled", {kDataTypeBcd, 0, 34, 2}}});
  const TFieldDefinition& Longer = FieldOf(Query, 1);
  EXPECT_EQ(Longer.DataType, kDataTypeString);
  // The data size of 31 includes a terminator, so the length is 30 characters.
  EXPECT_EQ(Longer.Length, 30);
  // An expression has no single source field, so no origin is given, unlike for Plain below.
  EXPECT_TRUE(Longer.FieldOrigin.empty());
  const TFieldDefinition& Scaled = FieldOf(Query, 2);
  EXPECT_EQ(Scaled.DataType, kDataTypeBcd);
  EXPECT_EQ(Scaled.Decimals, 2);
  // The origin shows in the fields the cursor presents.
  const TFieldDefinition& Plain = *Query.FResultTable->GetFieldDefinition(3);
  EXPECT_EQ(Plain.FieldName, "Plain");
  EXPECT_EQ(Plain.FieldOrigin, "parts.Num");
  EXPECT_EQ(Plain.FieldDatabaseOrigin, directory_->Directory());
  // Three selected columns put the mark at 4, the number that also ends its name. It belongs to
  // INTERSECT; the plain results above have no such field.
  const TFieldDefinition& Mark = FieldOf(Query, 4);
  EXPECT_EQ(Mark.FieldName, "Sys__Intersect__Mark4");
  EXPECT_EQ(Mark.DataType, kDataTypeBoolean);
  EXPECT_TRUE(Mark.Hidden);
}

TEST_F(ResultTableTest, IdentityResultHasOneIntegerField) {
  TDataQuery& Query = Create("SELECT @@IDENTITY");
  ASSERT_EQ(Query.FResultTable->PhysicalFieldCount(), 1);
  EXPECT_EQ(FieldOf(Query, 1).FieldName, "Identity");
  EXPECT_EQ(FieldOf(Query, 1).DataType, kDataTypeInteger);
  // The parentheses around TKey keep the commas within its braces from being read as separators of
  // macro arguments.
  EXPECT_EQ(KeyOf(IndexOf(Query, kPrimaryIndexPos)), (TKey{{kRecordIDFieldNum}, {false}}));
}

TEST_F(ResultTableTest, EncryptionPasswordIsHeldOnlyForTheCreation) {
  TDataQuery& Query = Create("SELECT Num FROM parts ENCRYPTED WITH 'secret'");
  EXPECT_TRUE(Query.FResultTable->Encrypted());
  EXPECT_TRUE(Query.FResultTable->IsOpen());
  // The table stays open and encrypted although the session no longer holds the password, so it
  // was needed for the creation alone.
  EXPECT_FALSE(session_->CheckForPassword("secret"));

  // A failed creation takes it back too; one the session held stays.
  TDataQuery& Failing = Parse("SELECT Num FROM parts ENCRYPTED WITH 'secret'");
  // A locale for which the creation is expected to fail. It is set after parsing, so that the
  // error comes from CreateResultTable and not from an earlier step.
  Failing.FLocaleID = 0x7FFF;
  OpenResultDirectory(Failing);
  EXPECT_EQ(testing::ErrorOf([&] { CreateResultTable(Failing); }), KOLVEX_CANNOTLOADLDDRV);
  EXPECT_FALSE(session_->CheckForPassword("secret"));
  // Now the session holds the password before the creation begins, so the creation must leave it
  // in place; taking it back would remove what the session had added itself.
  session_->AddPassword("secret");
  Create("SELECT Num FROM parts ENCRYPTED WITH 'secret'");
  EXPECT_TRUE(session_->CheckForPassword("secret"));
}

TEST_F(ResultTableTest, TableOptionsComeFromTheBlock) {
  // Parsed without creating, since the options have to be on the block before CreateResultTable
  // reads them.
  TDataQuery& Query = Parse("SELECT Num FROM parts");
  Query.FUserMajorVersion = 3;
  Query.FUserMinorVersion = 7;
  Query.FDescription = "Counted parts";
  Query.FBlobBlockSize = 1024;
  OpenResultDirectory(Query);
  CreateResultTable(Query);
  const TDataCursor& Cursor = *Query.FResultTable;
  EXPECT_EQ(Cursor.UserMajorVersion(), 3);
  EXPECT_EQ(Cursor.UserMinorVersion(), 7);
  EXPECT_EQ(Cursor.Description(), "Counted parts");
  EXPECT_EQ(Cursor.BlobBlockSize(), 1024);
  // The block was given no index page size, so this is the value used without one.
  EXPECT_EQ(Cursor.IndexPageSize(), 4096);
}

TEST_F(ResultTableTest, LiveFieldMapShowsTheSelectListOnTheMasterCursor) {
  TDataQuery& Query = Parse("SELECT Name AS Title, Num, Num * 2 AS Twice FROM parts",
                            {{"Twice", {kDataTypeInteger, 0, 4, 0}}});
  // No result table is made here: the mapping changes which fields the master's own cursor
  // presents.
  SetLiveFieldMapping(Query);
  TDataCursor& Master = *Query.MasterSourceTable()->DataCursor();
  ASSERT_EQ(Master.FieldCount(), 3);
  const TFieldDefinition& Title = *Master.GetFieldDefinition(1);
  EXPECT_EQ(Title.FieldName, "Title");
  // FieldNum is the place in the select list and OriginFieldNum the place in parts, where Num is 1
  // and Name is 2. The select list swaps them, so the two numbers cannot be confused unnoticed.
  EXPECT_EQ(Title.FieldNum, 1);
  EXPECT_EQ(Title.FieldOrigin, "parts.Name");
  EXPECT_EQ(Title.OriginFieldNum, 2);
  EXPECT_FALSE(Title.FieldDatabaseOrigin.empty());
  const TFieldDefinition& Num = *Master.GetFieldDefinition(2);
  EXPECT_EQ(Num.FieldName, "Num");
  EXPECT_EQ(Num.FieldNum, 2);
  EXPECT_EQ(Num.OriginFieldNum, 1);
  const TFieldDefinition& Twice = *Master.GetFieldDefinition(3);
  EXPECT_TRUE(Twice.ExpressionField);
  // The cursor's definition holds the block's own token pointer and not a copy, so the block must
  // outlive the use of this mapping.
  EXPECT_EQ(Twice.ExpressionTokens, Query.FResultFields[2]->FExpressionTokens.get());
  EXPECT_EQ(Twice.DataSize, 4);
  EXPECT_TRUE(Twice.FieldOrigin.empty());

  // The mapped fields read the master's records.
  std::vector<uint8_t> Record(Master.RecordSize());
  Master.SetToBegin();
  ASSERT_EQ(Master.GetNextRecord(Record.data()), 0);
  char Name[21] = {};
  bool IsBlank = true;
  // Asks for field 1 of the mapping, which is Title and so field 2 of parts. Without the mapping,
  // field 1 would be the integer Num.
  Master.GetField(1, Record.data(), Name, IsBlank);
  // The first record read is the first one inserted, number 3.
  EXPECT_EQ(std::string(Name), "part 3");
}

}  // namespace
}  // namespace kolvex::sql_test
