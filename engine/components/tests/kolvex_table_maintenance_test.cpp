// The table component's whole-table calls: creating and altering from its
// definitions, indexes, copies, renames, verification and repair, emptying,
// the progress events, and the table's locks.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/session/session.h"
#include "engine/components/tests/kolvex_table_fixture.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/tests/old_table_writer.h"

namespace kolvex::components_test {
namespace {

// The engine error code Action raises, 0 when it returns.
uint16_t EngineErrorCodeOf(const std::function<void()>& Action) {
  // Only engine errors become a code. An exception of another type leaves through the caller, so a
  // test cannot take it for a result.
  try {
    Action();
  } catch (const EKolvexEngineError& E) {
    return E.ErrorCode;
  }
  return 0;
}

// One index as the component describes it.
struct TIndexValues {
  std::string Name;
  std::string Fields;
  TIndexOptions Options;
  std::string DescFields;
  TIndexCompression Compression;
  bool NoKeyStatistics;
  // Equality covers every member, so comparing two vectors of these checks each index's attributes
  // and also the order of the indexes.
  bool operator==(const TIndexValues&) const = default;
};

// Takes the values in definition order and keeps no pointer to the definitions, so a result can
// still be compared after Defs is cleared or updated.
std::vector<TIndexValues> IndexValuesOf(TKolvexIndexDefs& Defs) {
  std::vector<TIndexValues> values;
  for (int i = 0; i < Defs.Count(); ++i)
    values.push_back({Defs[i]->Name(), Defs[i]->Fields(), Defs[i]->Options(), Defs[i]->DescFields(),
                      Defs[i]->Compression(), Defs[i]->NoKeyStatistics()});
  return values;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TIndexValues. Options and Compression are cast to int so that a failure shows them as numbers.
void PrintTo(const TIndexValues& V, std::ostream* Out) {
  *Out << "{" << V.Name << ", " << V.Fields << ", " << int(V.Options) << ", " << V.DescFields
       << ", " << int(V.Compression) << ", " << V.NoKeyStatistics << "}";
}

// Adds to the base fixture's Items a second table, Parts, which has definitions but no files until
// a test creates it. Most tests fill the definitions, make a whole-table call on the closed table,
// then read definitions or rows back and compare. The helpers that read rows open and close the
// table themselves, so they are called with it closed.
class KolvexTableMaintenanceTest : public TKolvexTableTest {
 protected:
  void SetUp() override {
    TKolvexTableTest::SetUp();
    Bind(Parts, "Parts");
  }
  void TearDown() override {
    // Parts is closed while what the base fixture set up is still there.
    Parts.Close();
    TKolvexTableTest::TearDown();
  }

  // Component and table get the same name, and the messages the tests expect start with it, as in
  // "Parts: Only one primary index allowed per table". The table need not exist yet.
  static void Bind(TKolvexTable& Table, const std::string& Name) {
    Table.SetName(Name);
    Table.SetDatabaseName("Data");
    Table.SetTableName(Name);
  }
  // Items with Count rows: Num 1..Count, Grp Num % 7, Name "n<Num>".
  void FillItems(int Count) {
    Items.Open();
    // Names compare as text, so from ten rows on the order by Name differs from the order by Num:
    // "n10" comes before "n2".
    for (int num = 1; num <= Count; ++num) AddRow(Items, num, num % 7, "n" + std::to_string(num));
    Items.Close();
  }
  // Every Num of the closed Table, in the order of index IndexName.
  static std::vector<int32_t> NumsOf(TKolvexTable& Table, const std::string& IndexName = {}) {
    // The chosen index stays set on Table after the call. A later call without IndexName puts the
    // primary order back.
    Table.SetIndexName(IndexName);
    Table.Open();
    std::vector<int32_t> nums = Nums(Table);
    Table.Close();
    return nums;
  }
  static std::vector<int32_t> Range(int32_t First, int32_t Last) {
    std::vector<int32_t> values;
    // Both ends are included: Range(1, 5) gives 1, 2, 3, 4, 5. A First above Last gives an empty
    // vector.
    for (int32_t v = First; v <= Last; ++v) values.push_back(v);
    return values;
  }
  // Parts as created by the tests unless they say otherwise: Code, Qty,
  // Price; no indexes.
  void DefineParts() {
    // Clearing first lets a test call this repeatedly, and it also drops definitions that an
    // earlier call read back from the files.
    Parts.FieldDefs().Clear();
    Parts.IndexDefs().Clear();
    Parts.FieldDefs().Add("Code", ftString, 8, true);
    Parts.FieldDefs().Add("Qty", ftInteger);
    Parts.FieldDefs().Add("Price", ftFloat);
  }
  void CreateParts(const std::string& Description = {}, const std::string& TextFields = {}) {
    // Fields and indexes come from whatever the definitions of Parts hold now, so they are filled
    // before this call.
    Parts.CreateTable(0, 1, 0, false, "", Description, 1024, 512, -1, TextFields, nullptr, "", "");
  }
  void AlterParts() {
    // The definitions describe the wanted table, not the changes to it: a field missing from them
    // is dropped with its values. Tests therefore start from the stored definitions and edit
    // those.
    Parts.AlterTable(0, 1, 0, false, "", "", 1024, 512, -1, "", nullptr, "", "",
                     /*SuppressBackups=*/true);
  }
  // The definitions read back from the table's files.
  std::vector<TIndexValues> StoredIndexes(TKolvexTable& Table) {
    // Without clearing the mark, Update could leave the definitions the test itself put in, and
    // the comparison would prove nothing about the files. The table's definitions in memory are
    // replaced by the stored ones.
    Table.IndexDefs().SetUpdated(false);
    Table.IndexDefs().Update();
    return IndexValuesOf(Table.IndexDefs());
  }

  TKolvexTable Parts{nullptr};
};

// The primary index is defined last so that the move shows. The three indexes differ in options,
// descending fields, compression and statistics, so attributes left behind at the old position
// would be noticed.
TEST_F(KolvexTableMaintenanceTest, CreateTableMovesThePrimaryIndexToTheFrontKeepingEachIndex) {
  DefineParts();
  Parts.IndexDefs().Add("ByQty", "Qty", 0, "", icDuplicateByte, true);
  Parts.IndexDefs().Add("ByPriceCode", "Price;Code", ixDescending, "Price", icFull, false);
  Parts.IndexDefs().Add("", "Code", ixPrimary | ixUnique, "", icTrailingByte, false);
  CreateParts("parts on hand", "Code");

  const std::vector<TIndexValues> wanted = {
      {"", "Code", ixPrimary | ixUnique, "", icTrailingByte, false},
      {"ByQty", "Qty", 0, "", icDuplicateByte, true},
      {"ByPriceCode", "Price;Code", ixDescending, "Price", icFull, false},
  };
  // The component's own definitions are already in the new order after the call, before anything
  // is read back.
  EXPECT_EQ(IndexValuesOf(Parts.IndexDefs()), wanted);
  // Fields are numbered from 1 in the order of their definitions.
  for (int i = 0; i < Parts.FieldDefs().Count(); ++i)
    EXPECT_EQ(Parts.FieldDefs()[i]->FieldNo(), i + 1);

  // The same list must come back from the files, which shows that the engine was given the
  // reordered indexes too.
  EXPECT_EQ(StoredIndexes(Parts), wanted);
  EXPECT_EQ(Parts.Description(), "parts on hand");
  EXPECT_EQ(Parts.TextIndexFields(), "Code");
}

TEST_F(KolvexTableMaintenanceTest, CreateTableWithoutIndexesKeysOnTheRecordID) {
  DefineParts();
  CreateParts();
  const std::vector<TIndexValues> automatic = {
      {"", kRecordIDFieldName, ixPrimary | ixUnique, "", icNone, false}};
  EXPECT_EQ(StoredIndexes(Parts), automatic);
  // The table made above is still there, so a second creation is refused instead of replacing it.
  EXPECT_EQ(EngineErrorCodeOf([&] { CreateParts(); }), KOLVEX_TABLEEXISTS);
}

// Without table definitions the table is made from the persistent data
// fields (calculated ones left out), else from the dataset's definitions.
TEST_F(KolvexTableMaintenanceTest, CreateTableWithoutDefinitionsTakesTheDatasetsFields) {
  // Reads the fields anew from the files and joins name and type into one string, so that a
  // mismatch prints both.
  const auto storedFields = [&] {
    std::vector<std::string> names;
    Parts.FieldDefs().SetUpdated(false);
    Parts.FieldDefs().Update();
    for (int i = 0; i < Parts.FieldDefs().Count(); ++i)
      names.push_back(Parts.FieldDefs()[i]->Name() + ":" +
                      std::to_string(Parts.FieldDefs()[i]->DataType()));
    return names;
  };
  {
    // The field components live only in this block. They are destroyed at its end, so the second
    // half of the test runs without persistent fields.
    TStringField code(nullptr);
    code.SetFieldName("Code");
    code.SetSize(6);
    code.SetDataSet(&Parts);
    TIntegerField qty(nullptr);
    qty.SetFieldName("Qty");
    qty.SetDataSet(&Parts);
    TIntegerField twice(nullptr);
    twice.SetFieldName("Twice");
    twice.SetFieldKind(fkCalculated);
    twice.SetDataSet(&Parts);
    CreateParts();
  }
  EXPECT_EQ(storedFields(), (std::vector<std::string>{"Code:" + std::to_string(ftString),
                                                      "Qty:" + std::to_string(ftInteger)}));
  // The table has to go first, or the next CreateParts would raise KOLVEX_TABLEEXISTS.
  Parts.DeleteTable();

  // Reading back filled the table's own definitions, and these would be used before the dataset's.
  // Both lists are emptied, then only the dataset's gets a field.
  Parts.FieldDefs().Clear();
  // The cast reaches the FieldDefs of TDataSet, a list separate from the one TKolvexTable offers
  // under the same name.
  static_cast<TDataSet&>(Parts).FieldDefs().Clear();
  static_cast<TDataSet&>(Parts).FieldDefs().Add("Price", ftFloat);
  CreateParts();
  EXPECT_EQ(storedFields(), (std::vector<std::string>{"Price:" + std::to_string(ftFloat)}));
}

// Two primary definitions would leave the second as a secondary index: both
// calls refuse them before the engine is asked, wherever they stand.
TEST_F(KolvexTableMaintenanceTest, MoreThanOnePrimaryIndexIsRefusedWhereverTheyStand) {
  struct TCase {
    const char* Name;
    // Zero-based positions: {0, 2} makes Ix0 and Ix2 primary and leaves Ix1 secondary.
    std::vector<int> PrimaryAt;
  } const cases[] = {{"first and third", {0, 2}}, {"second and third", {1, 2}}};
  // Replaces the index definitions with three, primary at the given positions. The case without
  // the first position shows that the check does not depend on a primary index standing in front.
  const auto defineIndexes = [&](const std::vector<int>& PrimaryAt) {
    Parts.IndexDefs().Clear();
    for (int i = 0; i < 3; ++i) {
      const bool primary = std::find(PrimaryAt.begin(), PrimaryAt.end(), i) != PrimaryAt.end();
      Parts.IndexDefs().Add("Ix" + std::to_string(i), i == 0 ? "Code" : "Qty",
                            primary ? ixPrimary | ixUnique : 0);
    }
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    DefineParts();
    defineIndexes(c.PrimaryAt);
    EXPECT_EQ(MessageOf([&] { CreateParts(); }), "Parts: Only one primary index allowed per table");
    EXPECT_FALSE(Parts.Exists());

    // Defining again clears the indexes, so the table to be altered is created with just its
    // automatic primary index.
    DefineParts();
    CreateParts();
    defineIndexes(c.PrimaryAt);
    EXPECT_EQ(MessageOf([&] { AlterParts(); }), "Parts: Only one primary index allowed per table");
    // The one stored index is that automatic one; the three refused definitions never reached the
    // files.
    EXPECT_EQ(StoredIndexes(Parts).size(), 1u) << "the table was altered";
    // Leaves no table behind, as the next case begins by expecting that a refused creation made
    // none.
    Parts.DeleteTable();
  }
}

// More secondary definitions than the engine's slots hold go no further
// than the slots: the engine refuses the count.
TEST_F(KolvexTableMaintenanceTest, MoreIndexesThanTheSlotsHoldAreRefused) {
  for (bool withPrimary : {false, true}) {
    SCOPED_TRACE(withPrimary ? "with a primary index" : "without");
    DefineParts();
    if (withPrimary) Parts.IndexDefs().Add("", "Code", ixPrimary | ixUnique);
    // Two more than the limit, so the count is exceeded with or without the primary index, which
    // is defined in addition to these.
    for (int i = 0; i < kMaxSecondaryIndexes + 2; ++i)
      Parts.IndexDefs().Add("Ix" + std::to_string(i), "Qty", 0);
    EXPECT_EQ(EngineErrorCodeOf([&] { CreateParts(); }), KOLVEX_INDEXLIMIT);
    EXPECT_FALSE(Parts.Exists());
  }
}

// Seven fields are stored, the third is dropped and two are added. The remaining fields keep their
// numbers, with a gap at 3, and the new ones continue after 7 as 8 and 9.
TEST_F(KolvexTableMaintenanceTest, AlterTableNumbersNewFieldsAfterTheHighestAndKeepsTheRows) {
  Parts.FieldDefs().Clear();
  for (int i = 1; i <= 7; ++i) Parts.FieldDefs().Add("F" + std::to_string(i), ftInteger);
  Parts.IndexDefs().Add("ByF2", "F2", 0);
  CreateParts();
  Parts.Open();
  for (int row = 1; row <= 3; ++row) {
    Parts.Append();
    // Each value tells its row and field: F4 in row 2 holds 24. A value carried into the wrong
    // field or row would show.
    for (int i = 1; i <= 7; ++i)
      Parts.FieldByName("F" + std::to_string(i))->SetAsInteger(row * 10 + i);
    Parts.Post();
  }
  Parts.Close();

  Parts.IndexDefs().Update();
  // Delete takes a zero-based position, so 2 is the third definition.
  Parts.FieldDefs().Delete(2);  // F3
  Parts.FieldDefs().Add("G", ftInteger);
  Parts.FieldDefs().Add("H", ftString, 5);
  AlterParts();

  std::vector<int> numbers;
  for (int i = 0; i < Parts.FieldDefs().Count(); ++i)
    numbers.push_back(Parts.FieldDefs()[i]->FieldNo());
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));

  // ByF2 must survive the alteration. F2 holds 12, 22 and 32, so its order is the order in which
  // the rows were added.
  Parts.SetIndexName("ByF2");
  Parts.Open();
  EXPECT_EQ(Parts.FieldCount(), 8);
  EXPECT_EQ(Parts.FindField("F3"), nullptr);
  int row = 1;
  // The counter moves with the cursor and stands at 4 after three rows, so the check below catches
  // a lost or an extra row.
  for (Parts.First(); !Parts.Eof(); Parts.Next(), ++row) {
    SCOPED_TRACE(row);
    for (int i : {1, 2, 4, 5, 6, 7})
      EXPECT_EQ(Parts.FieldByName("F" + std::to_string(i))->AsInteger(), row * 10 + i);
    // Rows stored before the alteration have no value for the added fields.
    EXPECT_TRUE(Parts.FieldByName("G")->IsNull());
    EXPECT_TRUE(Parts.FieldByName("H")->IsNull());
  }
  EXPECT_EQ(row, 4);
}

// A field dropped and a field added in one call: the new one is numbered
// past every stored field, else the engine would carry the dropped field's
// values into it.
TEST_F(KolvexTableMaintenanceTest, AlterTableNeverGivesANewFieldADroppedFieldsValues) {
  Parts.FieldDefs().Add("A", ftInteger);
  Parts.FieldDefs().Add("B", ftInteger);
  CreateParts();
  Parts.Open();
  Parts.Append();
  Parts.FieldByName("A")->SetAsInteger(1);
  Parts.FieldByName("B")->SetAsInteger(42);
  Parts.Post();
  Parts.Close();

  // Brings in the stored definitions with their field numbers, A as 1 and B as 2, before they are
  // edited.
  Parts.FieldDefs().Update();
  Parts.FieldDefs().Delete(1);  // B
  Parts.FieldDefs().Add("C", ftInteger);
  AlterParts();
  // C takes B's position in the list but not its number: past A (1) and B (2) comes 3. With number
  // 2 it would show B's 42 instead of NULL.
  EXPECT_EQ(Parts.FieldDefs()[1]->FieldNo(), 3);
  Parts.Open();
  EXPECT_EQ(Parts.FieldByName("A")->AsInteger(), 1);
  EXPECT_TRUE(Parts.FieldByName("C")->IsNull());
  Parts.Close();
}

// Each call that needs the table closed refuses an open one before it
// touches anything; the lock calls need it open.
TEST_F(KolvexTableMaintenanceTest, EachCallRefusesTheTableInTheWrongState) {
  FillItems(5);
  struct TCase {
    const char* Name;
    std::function<void()> Call;
  };
  const TCase closedOnly[] = {
      {"create",
       [&] { Items.CreateTable(0, 1, 0, false, "", "", 1024, 512, -1, "", nullptr, "", ""); }},
      {"alter",
       [&] { Items.AlterTable(0, 1, 0, false, "", "", 1024, 512, -1, "", nullptr, "", "", true); }},
      {"delete", [&] { Items.DeleteTable(); }},
      {"rename", [&] { Items.RenameTable("Other"); }},
      {"optimize", [&] { Items.OptimizeTable("ByGrp", true); }},
      {"verify", [&] { Items.VerifyTable(); }},
      {"repair", [&] { Items.RepairTable(false); }},
      {"upgrade", [&] { Items.UpgradeTable(); }},
  };
  // Set by either verify event. It must stay false, since a refused verification may not start
  // reporting.
  bool verifyEventFired = false;
  Items.OnVerifyLog = [&](TKolvexTable*, const std::string&) { verifyEventFired = true; };
  Items.OnVerifyProgress = [&](TKolvexTable*, const std::string&, uint16_t) {
    verifyEventFired = true;
  };
  Items.Open();
  // Two on from the first record is Num 3. The loop checks after each refused call that the table
  // is still open and still on that record.
  Items.MoveBy(2);
  for (const TCase& c : closedOnly) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf(c.Call), "Items: Cannot perform this operation on an open dataset");
    EXPECT_TRUE(Items.Active());
    EXPECT_EQ(CurrentNum(Items), 3);
  }
  EXPECT_FALSE(verifyEventFired);
  Items.Close();
  // All five rows are still there under the old name, so neither the refused delete nor the
  // refused rename had an effect.
  EXPECT_EQ(NumsOf(Items), Range(1, 5));

  // NumsOf has closed the table again, which is the wrong state for these calls.
  const TCase openOnly[] = {
      {"lock table", [&] { Items.LockTable(); }},
      {"unlock table", [&] { Items.UnlockTable(); }},
      {"record locked", [&] { Items.RecordIsLocked(); }},
      {"table locked", [&] { Items.TableIsLocked(); }},
      {"lock semaphore", [&] { Items.LockSemaphore(1); }},
      {"unlock semaphore", [&] { Items.UnlockSemaphore(1); }},
  };
  for (const TCase& c : openOnly) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(MessageOf(c.Call), "Items: Cannot perform this operation on a closed dataset");
  }
}

TEST_F(KolvexTableMaintenanceTest, RepairOfADamagedCopyLosesNoRow) {
  constexpr int kRows = 300;
  FillItems(kRows);
  Items.CopyTable("", "Damaged");
  TKolvexTable damaged{nullptr};
  Bind(damaged, "Damaged");
  // The copy verifies before it is damaged, so the failure further down comes from the cut index
  // file.
  ASSERT_TRUE(damaged.VerifyTable());

  const std::filesystem::path indexFile = std::filesystem::path(Folder.path()) / "Damaged.idx";
  ASSERT_TRUE(std::filesystem::exists(indexFile));
  // Only the end of the index file is cut off. The file must be larger than 1024 bytes, as the
  // subtraction is unsigned.
  std::filesystem::resize_file(indexFile, std::filesystem::file_size(indexFile) - 1024);

  std::vector<std::string> verifyLog, repairLog;
  damaged.OnVerifyLog = [&](TKolvexTable* Sender, const std::string& Line) {
    EXPECT_EQ(Sender, &damaged);
    verifyLog.push_back(Line);
  };
  damaged.OnRepairLog = [&](TKolvexTable*, const std::string& Line) { repairLog.push_back(Line); };
  EXPECT_FALSE(damaged.VerifyTable());
  EXPECT_FALSE(verifyLog.empty());
  // Without a forced rebuild, the repair has to detect the damaged indexes by itself.
  damaged.RepairTable(/*ForceIndexRebuild=*/false);
  EXPECT_FALSE(repairLog.empty());
  // Emptied so that a failure below prints the lines of the second verification only.
  verifyLog.clear();
  EXPECT_TRUE(damaged.VerifyTable()) << ::testing::PrintToString(verifyLog);

  EXPECT_EQ(NumsOf(damaged), Range(1, kRows));
  // Each secondary index must reach every row exactly once. Its order differs from Num order, so
  // the numbers are sorted before comparing.
  for (const char* index : {"ByGrp", "ByGrpName"}) {
    std::vector<int32_t> nums = NumsOf(damaged, index);
    std::sort(nums.begin(), nums.end());
    EXPECT_EQ(nums, Range(1, kRows)) << index;
  }
}

TEST_F(KolvexTableMaintenanceTest, CopyAndRenameKeepEveryRow) {
  constexpr int kRows = 50;
  FillItems(kRows);
  // Declared before the database and the tables that use it. Locals are destroyed in reverse
  // order, so the folder goes last.
  testing::TempDirectory otherFolder;
  TKolvexDatabase other(nullptr);
  other.SetDatabaseName("Other");
  other.SetDirectory(otherFolder.path());

  // From the closed table, and from the open one through its own cursor.
  Items.CopyTable("", "Copy1");
  // Copying from the open table must also leave it open.
  Items.Open();
  Items.CopyTable(otherFolder.path(), "Copy2");
  EXPECT_TRUE(Items.Active());
  Items.Close();

  TKolvexTable copy1{nullptr}, copy2{nullptr};
  Bind(copy1, "Copy1");
  copy2.SetDatabaseName("Other");
  copy2.SetTableName("Copy2");
  EXPECT_EQ(NumsOf(copy1), Range(1, kRows));
  // By Grp the rows do not come in Num order, so only their number is compared.
  EXPECT_EQ(NumsOf(copy2, "ByGrp").size(), size_t{kRows});

  // The component follows the rename: its TableName changes, and it opens the renamed table
  // without being bound again.
  copy1.RenameTable("Renamed");
  EXPECT_EQ(copy1.TableName(), "Renamed");
  EXPECT_EQ(NumsOf(copy1), Range(1, kRows));
  // A fresh component under the old name shows that the table was moved and not copied.
  TKolvexTable gone{nullptr};
  Bind(gone, "Copy1");
  EXPECT_FALSE(gone.Exists());
}

// The engine reports progress through the component's events: each rises
// and ends at 100, with the table as Sender.
TEST_F(KolvexTableMaintenanceTest, ProgressEventsRiseTo100) {
  FillItems(200);
  // Shared by both collectors, which append to it, so the loop empties it before each case.
  std::vector<uint16_t> seen;
  const TKolvexTable::TProgressEvent collect = [&](TKolvexTable* Sender, uint16_t PercentDone) {
    EXPECT_EQ(Sender, &Items);
    seen.push_back(PercentDone);
  };
  const TKolvexTable::TSteppedProgressEvent collectStepped =
      [&](TKolvexTable* Sender, const std::string&, uint16_t PercentDone) {
        EXPECT_EQ(Sender, &Items);
        seen.push_back(PercentDone);
      };
  struct TCase {
    const char* Name;
    std::function<void()> Assign;
    std::function<void()> Run;
    // Marks the events that also pass a text. Their percentages are not required to rise over the
    // whole call, only to end at 100.
    bool Stepped;
  };
  const TCase cases[] = {
      {"copy", [&] { Items.OnCopyProgress = collect; }, [&] { Items.CopyTable("", "Copied"); },
       false},
      {"optimize", [&] { Items.OnOptimizeProgress = collect; },
       [&] { Items.OptimizeTable("ByGrpName", true); }, false},
      {"add index", [&] { Items.OnIndexProgress = collect; },
       [&] { Items.AddIndex("ByName", "Name", 0); }, false},
      {"alter", [&] { Items.OnAlterProgress = collect; },
       [&] {
         // Fields and indexes are both loaded first, so that the alteration only adds Extra and
         // keeps the rest of the table.
         Items.FieldDefs().Update();
         Items.IndexDefs().Update();
         Items.FieldDefs().Add("Extra", ftInteger);
         Items.AlterTable(0, 1, 0, false, "", "", 1024, 512, -1, "", nullptr, "", "", true);
       },
       false},
      {"verify", [&] { Items.OnVerifyProgress = collectStepped; }, [&] { Items.VerifyTable(); },
       true},
      {"repair", [&] { Items.OnRepairProgress = collectStepped; }, [&] { Items.RepairTable(true); },
       true},
  };
  // The cases run in order on the same table: verify and repair work on the one that already has
  // ByName and Extra.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    seen.clear();
    c.Assign();
    c.Run();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    if (!c.Stepped) {
      EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    }
  }
  // Six whole-table calls later the rows are unchanged.
  EXPECT_EQ(NumsOf(Items), Range(1, 200));
}

TEST_F(KolvexTableMaintenanceTest, UpgradeTableReportsThroughItsEventsAndKeepsTheRows) {
  // The table is written in the old format directly, without the component, so that there is
  // something to upgrade.
  testing::TOldTable old;
  old.Version = 3;
  testing::TOldField code;
  code.Name = "Code";
  code.Length = 10;
  old.Fields = {code};
  for (int32_t id = 1; id <= 3; ++id) {
    testing::TOldRecord record;
    record.RecordID = id;
    record.Values = {"c" + std::to_string(id)};
    old.Records.push_back(record);
  }
  // Matches the highest RecordID written above.
  old.LastRecordID = 3;
  testing::TOldTableWriter(old).Write(Folder.path() + "/Old");
  TKolvexTable table{nullptr};
  Bind(table, "Old");
  std::vector<std::string> log;
  std::vector<uint16_t> progress;
  table.OnUpgradeLog = [&](TKolvexTable*, const std::string& Line) { log.push_back(Line); };
  table.OnUpgradeProgress = [&](TKolvexTable*, const std::string&, uint16_t PercentDone) {
    progress.push_back(PercentDone);
  };
  table.UpgradeTable();
  EXPECT_FALSE(log.empty());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  // The upgraded files must also pass the component's own verification, not just open.
  EXPECT_TRUE(table.VerifyTable());
  table.Open();
  std::vector<std::string> codes;
  for (table.First(); !table.Eof(); table.Next())
    codes.push_back(table.FieldByName("Code")->AsString());
  table.Close();
  EXPECT_EQ(codes, (std::vector<std::string>{"c1", "c2", "c3"}));
}

TEST_F(KolvexTableMaintenanceTest, IndexesAddedAndDeletedOnTheOpenTable) {
  FillItems(20);
  // Set before opening, for the index changes made while the table stays open.
  Items.SetExclusive(true);
  Items.Open();
  Items.MoveBy(3);
  // Descending without DescFields: every key field descending.
  Items.AddIndex("GrpNameDown", "Grp;Name", ixDescending);
  EXPECT_TRUE(Items.Active());
  // Adding an index does not choose it.
  EXPECT_EQ(Nums(Items), Range(1, 20)) << "still in primary order";
  Items.SetIndexName("GrpNameDown");
  std::vector<std::pair<int32_t, std::string>> keys;
  for (Items.First(); !Items.Eof(); Items.Next())
    keys.emplace_back(Items.FieldByName("Grp")->AsInteger(), Items.FieldByName("Name")->AsString());
  // Sorted when read backwards means descending, by Grp first and by Name within equal Grp.
  EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend())) << ::testing::PrintToString(keys);
  EXPECT_EQ(Items.IndexDefs().Find("GrpNameDown")->DescFields(), "Grp;Name");

  // The current index deleted, however it was chosen: the primary order.
  for (bool byFields : {false, true}) {
    SCOPED_TRACE(byFields ? "chosen by fields" : "chosen by name");
    // The first pass deletes GrpNameDown, already current from above. The second adds ByName and
    // chooses it through its field.
    if (byFields) {
      Items.AddIndex("ByName", "Name", 0);
      Items.SetIndexFieldNames("Name");
    }
    Items.Last();
    Items.DeleteIndex(byFields ? "ByName" : "GrpNameDown");
    EXPECT_EQ(Items.IndexName(), "");
    EXPECT_EQ(Items.IndexFieldNames(), "");
    EXPECT_EQ(Nums(Items), Range(1, 20));
    // Key fields and bookmarks are those of the primary order now.
    ASSERT_EQ(Items.IndexFieldCount(), 1);
    EXPECT_EQ(Items.GetIndexField(0)->FieldName(), "Num");
    // Six on from the first record is Num 7. The bookmark is taken after the deletion, so it must
    // work with the key of the primary order.
    Items.First();
    Items.MoveBy(6);
    const TBookmark seventh = Items.GetBookmark();
    Items.Last();
    Items.GotoBookmark(seventh);
    EXPECT_EQ(CurrentNum(Items), 7);
  }
  EXPECT_EQ(Items.GetIndexNames(), (std::vector<std::string>{"", "ByGrp", "ByGrpName"}));

  Items.DeleteAllIndexes();
  EXPECT_EQ(Items.GetIndexNames(), (std::vector<std::string>{""}));
  // The rows were added in Num order, so the order of the automatic index is the same 1 to 20.
  EXPECT_EQ(Nums(Items), Range(1, 20));
  // A primary index in place of the automatic one changes the open order.
  Items.AddIndex("", "Name", ixPrimary | ixUnique);
  std::vector<int32_t> byName = Range(1, 20);
  // Text order gives n1, n10 to n19, n2, n20, n3 and so on.
  std::sort(byName.begin(), byName.end(),
            [](int32_t A, int32_t B) { return "n" + std::to_string(A) < "n" + std::to_string(B); });
  EXPECT_EQ(Nums(Items), byName);
  ASSERT_EQ(Items.IndexFieldCount(), 1);
  EXPECT_EQ(Items.GetIndexField(0)->FieldName(), "Name");
  Items.First();
  const TBookmark first = Items.GetBookmark();
  Items.Last();
  Items.GotoBookmark(first);
  EXPECT_EQ(CurrentNum(Items), byName.front());
  Items.Close();
  Items.AddIndex("ByGrp", "Grp", 0);
  EXPECT_EQ(NumsOf(Items, "ByGrp").size(), 20u);
  // A field name unknown to the table is reported by the component, naming the field.
  EXPECT_EQ(MessageOf([&] { Items.AddIndex("X", "Nope", 0); }), "Items: Field 'Nope' not found");
}

// A unique index over repeated keys asks the data-lost event; its answers
// reach the engine: go on and ask no more, or stop with nothing changed.
TEST_F(KolvexTableMaintenanceTest, DataLostEventAnswersTheEngine) {
  // A unique index on Grp can keep 7 of these rows, one for each value, and loses 14.
  FillItems(21);  // Grp 0..6, three rows each
  struct TCase {
    const char* Name;
    bool Continue;
    int Asked;
    std::vector<std::string> IndexNames;
    size_t Rows;
  } const cases[] = {
      {"stop", false, 1, {"", "ByGrp", "ByGrpName"}, 21},
      {"go on, ask no more", true, 1, {"", "ByGrp", "ByGrpName", "UniqueGrp"}, 7},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int asked = 0;
    Items.OnDataLost = [&](TKolvexTable* Sender, TDataLossCause Cause,
                           const std::string& ContextInfo, bool& Continue, bool& StopAsking) {
      EXPECT_EQ(Sender, &Items);
      EXPECT_EQ(Cause, dlKeyViolation);
      EXPECT_NE(ContextInfo.find("UniqueGrp"), std::string::npos) << ContextInfo;
      ++asked;
      Continue = c.Continue;
      // Set in both cases, so the event is raised once although many rows break the unique key.
      StopAsking = true;
    };
    // Stopping does not raise an exception here. The unchanged index list and row count tell that
    // the index was not built.
    Items.AddIndex("UniqueGrp", "Grp", ixUnique);
    EXPECT_EQ(asked, c.Asked);
    EXPECT_EQ(Items.GetIndexNames(), c.IndexNames);
    EXPECT_EQ(NumsOf(Items).size(), c.Rows);
  }
}

TEST_F(KolvexTableMaintenanceTest, EmptyTableOpenOrClosed) {
  FillItems(10);
  Items.SetExclusive(true);
  Items.Open();
  // The cursor stands on the fifth record, which vanishes under it when the table is emptied.
  Items.MoveBy(4);
  Items.EmptyTable();
  EXPECT_TRUE(Items.Active());
  EXPECT_TRUE(Items.IsEmpty());
  EXPECT_EQ(Items.RecordCount(), 0);
  // The open table stays usable: a new row can be added through the same cursor.
  AddRow(Items, 99, 1, "again");
  EXPECT_EQ(Nums(Items), (std::vector<int32_t>{99}));
  Items.Close();
  // The row with Num 99 is still stored, so the closed table has something to empty.
  Items.EmptyTable();
  EXPECT_TRUE(NumsOf(Items).empty());
}

TEST_F(KolvexTableMaintenanceTest, LocksOfOneTableComponentHoldOffAnother) {
  FillItems(3);
  TKolvexSession& session = *Database.Session();
  // The session's settings are saved here and put back at the end. One retry with the shortest
  // wait used here lets a refused lock fail quickly.
  const uint8_t retries = session.LockRetryCount();
  const uint16_t wait = session.LockWaitTime();
  session.SetLockRetryCount(1);
  session.SetLockWaitTime(1);
  TKolvexTable other{nullptr};
  Bind(other, "Items");
  Items.Open();
  other.Open();

  Items.LockTable();
  EXPECT_TRUE(Items.TableIsLocked());
  // A refused table lock is raised as an engine error, whereas the semaphore calls below answer
  // with false.
  EXPECT_EQ(EngineErrorCodeOf([&] { other.LockTable(); }), KOLVEX_LOCKED);
  Items.UnlockTable();
  EXPECT_FALSE(Items.TableIsLocked());
  other.LockTable();
  EXPECT_TRUE(other.TableIsLocked());
  other.UnlockTable();

  EXPECT_TRUE(Items.LockSemaphore(3));
  EXPECT_FALSE(other.LockSemaphore(3));
  // 0 is not accepted as a semaphore number, even though nobody holds it.
  EXPECT_FALSE(Items.LockSemaphore(0));
  EXPECT_TRUE(Items.UnlockSemaphore(3));
  // Already released by the call before, so there is nothing left to unlock.
  EXPECT_FALSE(Items.UnlockSemaphore(3));
  EXPECT_TRUE(other.LockSemaphore(3));
  EXPECT_TRUE(other.UnlockSemaphore(3));

  // No record was put into edit, and the table locks are released, so no lock is left on the
  // current one.
  EXPECT_FALSE(Items.RecordIsLocked());
  other.Close();
  Items.Close();
  session.SetLockRetryCount(retries);
  session.SetLockWaitTime(wait);
}

}  // namespace
}  // namespace kolvex::components_test
