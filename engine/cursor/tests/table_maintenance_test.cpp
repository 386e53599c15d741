// Creating, deleting, renaming, emptying and copying whole tables through a
// cursor: the guards every such operation starts with, the files each
// leaves, and the records, indexes and hashes of what it leaves.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/base/md5.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/maintenance/table_file_operations.h"
#include "engine/cursor/tests/callback_recorders.h"
#include "engine/cursor/tests/definition_support.h"
#include "engine/cursor/tests/kill_loop_cursor.h"
#include "engine/cursor/tests/parts_table_support.h"
#include "engine/cursor/write/data_cursor.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::Append;
using testing::ErrorOf;
using testing::ExpectIndexesSound;
using testing::kName;
using testing::kNotes;
using testing::kNum;
using testing::kPartsTable;
using testing::kSecret;
using testing::RaisedError;
using testing::ReadAll;
using testing::RecordIDs;
using testing::RecordProgress;
using testing::SomeParts;
using testing::TDefinition;
using testing::TempDirectory;
using testing::TextKeysOf;
using testing::TPart;

// Fixture holding one session, one database directory over a temporary folder, and the cursors
// that the tests create in it. The directory belongs to the session and the cursors are built on
// the directory, so teardown goes in the opposite order. The two kill tests give up cursors and
// session early and put a new session in place before they end.
class TableMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &session_->OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  // Cursors are destroyed before the session is closed because each of them was constructed on a
  // directory opened through that session. session_ must point to an open session here, whatever
  // the test did with the first one.
  void TearDown() override {
    cursors_.clear();
    GetDataSessions().CloseDataSession(session_);
  }

  // The cursor is configured but not opened, so a test can try operations that need a closed
  // table. The default is exclusive and writable, which creating, emptying and optimising demand.
  // The returned reference stays valid when later calls grow cursors_, since the vector holds
  // pointers and not the cursors; clearing cursors_ ends it.
  TDataCursor& NewCursor(const std::string& Name = kPartsTable, bool Exclusive = true,
                         bool ReadOnly = false) {
    cursors_.push_back(std::make_unique<TDataCursor>(*directory_));
    TDataCursor& cursor = *cursors_.back();
    cursor.SetTableName(Name);
    cursor.SetExclusive(Exclusive);
    cursor.SetReadOnly(ReadOnly);
    return cursor;
  }
  // The table created by its own cursor, left open.
  TDataCursor& CreateParts(TDefinition& Definition) {
    TDataCursor& cursor = NewCursor();
    Definition.CreateWith(cursor, true, true);
    return cursor;
  }
  // Extension is appended as given, so it carries its own dot and may have several parts, as in
  // ".dat.mvj".
  bool FileExists(const std::string& Name, const std::string& Extension) const {
    return std::filesystem::exists(folder_.path() + "/" + Name + Extension);
  }

  // Declared first and therefore destroyed last, after any cursors still held in cursors_.
  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

// Runs each forbidden mix of access mode and open state against an existing table, and compares
// both the error code and the table name carried by the error.
TEST_F(TableMaintenanceTest, GuardsRefuseWithTheTableNamed) {
  {
    TDefinition definition;
    // Closed at once, because the cases below open the same table through cursors of their own.
    CreateParts(definition).CloseCursor();
  }
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool ReadOnly;
    // Whether the cursor is opened before the operation. Emptying works on an open cursor, so its
    // cases open it to reach the access checks; create, delete and rename want it closed, and
    // being open is itself the reason for refusal.
    bool Open;
    std::function<void(TDataCursor&)> Operation;
    uint16_t Code;
  };
  // The table already exists when this runs, yet the cases expect the access and open-state
  // errors, so those checks have to come before anything is done about the existing table.
  const auto create = [](TDataCursor& C) {
    TDefinition definition;
    definition.CreateWith(C, true, false);
  };
  const std::vector<TCase> cases = {
      {"create shared", false, false, false, create, KOLVEX_NEEDEXCLACCESS},
      {"create read-only", true, true, false, create, KOLVEX_OSEACCES},
      {"create open", true, false, true, create, KOLVEX_TABLEOPEN},
      {"delete open", true, false, true, [](TDataCursor& C) { C.DeleteTable(); }, KOLVEX_TABLEOPEN},
      {"rename open", true, false, true, [](TDataCursor& C) { C.RenameTable("Other"); },
       KOLVEX_TABLEOPEN},
      {"empty shared", false, false, true, [](TDataCursor& C) { C.EmptyTable(); },
       KOLVEX_NEEDEXCLACCESS},
      {"empty read-only", true, true, true, [](TDataCursor& C) { C.EmptyTable(); },
       KOLVEX_OSEACCES},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataCursor& cursor = NewCursor(kPartsTable, c.Exclusive, c.ReadOnly);
    if (c.Open) cursor.OpenCursor();
    EXPECT_EQ(RaisedError([&] { c.Operation(cursor); }),
              (testing::TRaisedError{c.Code, kPartsTable}));
    // Also runs for cases that did not open the cursor. Without it an exclusive cursor would still
    // hold the table when the next case opens it.
    cursor.CloseCursor();
  }
  EXPECT_TRUE(FileExists(kPartsTable, ".dat")) << "no refused operation touched the files";
}

// The transaction belongs to the directory and not to a cursor, so an operation on one table
// commits work done on another. The first half calls the check directly, the second reaches it
// through a rename.
TEST_F(TableMaintenanceTest, AnOpenTransactionIsCommittedFirst) {
  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  directory_->StartTransaction(nullptr);
  Append(cursor, SomeParts(1)[0]);
  cursor.CloseCursor();
  // No table named Moved exists yet; the check needs just the cursor's directory, and it commits
  // the record appended to the parts table.
  NewCursor("Moved").CheckTransaction();
  EXPECT_FALSE(directory_->InTransaction());
  cursor.OpenCursor();
  EXPECT_EQ(ReadAll(cursor), SomeParts(1)) << "the record was committed, not rolled back";
  cursor.CloseCursor();
  // A second transaction, this time without changes, shows that RenameTable does the same commit
  // by itself.
  directory_->StartTransaction(nullptr);
  cursor.RenameTable("Moved");
  EXPECT_FALSE(directory_->InTransaction());
}

TEST_F(TableMaintenanceTest, CreatedTableKeepsItsDefinitionsAndTextIndex) {
  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  ASSERT_TRUE(cursor.IsOpen()) << "LeaveOpen";
  for (const TPart& part : SomeParts(6)) Append(cursor, part);
  cursor.CloseCursor();

  // Reopened so that the values compared below come from the stored table and not from what the
  // creating cursor still remembered.
  cursor.OpenCursor();
  EXPECT_EQ(ReadAll(cursor), SomeParts(6));
  // The count leaves out the text index, which sits in its own slot at kTextIndexPos: this table
  // has one ordinary index and a text index, and the result is 1.
  EXPECT_EQ(cursor.IndexCount(), 1);
  EXPECT_EQ(cursor.Description(), "Parts list");
  EXPECT_EQ(cursor.UserMinorVersion(), 2);
  const TIndexDefinition& text = cursor.DataTable()->GetIndexDefinition(kTextIndexPos);
  EXPECT_EQ(text.KeyFields[0], kName) << "the given text index is kept";
  EXPECT_TRUE(cursor.IsTextIndexField(kName));
  ExpectIndexesSound(cursor, 6, TextKeysOf(6));
  EXPECT_EQ(cursor.TextStopWords().Count(), 2) << "the given stop words replace the defaults";
  EXPECT_EQ(cursor.TextSpaceChars(), definition.SpaceChars);
  EXPECT_EQ(cursor.TextIncludeChars(), TDataEngine::GetDefaultTextIndexIncludeChars());
  cursor.CloseCursor();

  // Without LeaveOpen the cursor is closed; the default parameters apply.
  TDefinition plain;
  // An empty definition in the text slot means no text index, which is why IsTextIndexField is
  // false for this table.
  plain.Indexes[kTextIndexPos] = TIndexDefinition{};
  TDataCursor& other = NewCursor("Plain");
  std::vector<TFieldDefinition*> fields;
  for (TFieldDefinition& field : plain.Fields) fields.push_back(&field);
  // CreateTable takes pointers to definitions owned by the caller, with one entry for every index
  // slot including unused ones. The definition in plain therefore has to live through the call.
  std::array<TIndexDefinition*, kIndexSlotCount> indexes{};
  for (int32_t i = 0; i < kIndexSlotCount; ++i) indexes[i] = &plain.Indexes[i];
  // The null stop word list and the two empty character sets ask for the engine's defaults,
  // checked below as 22 stop words and the default space characters, against the 2 stop words of
  // the test definition.
  other.CreateTable(0, 1, 0, false, "", "", 1024, 512, -1, nullptr, TCharSet{}, TCharSet{}, false,
                    fields, 1, indexes, false);
  EXPECT_FALSE(other.IsOpen());
  other.OpenCursor();
  EXPECT_FALSE(other.IsTextIndexField(kName));
  EXPECT_EQ(other.TextStopWords().Count(), 22);
  EXPECT_EQ(other.TextSpaceChars(), TDataEngine::GetDefaultTextIndexSpaceChars());
}

// Two separate rules: an index page size is adjusted or refused at creation, and creating over an
// existing table can fail without harming it.
TEST_F(TableMaintenanceTest, PageSizesRoundUpAndAnExistingTableStays) {
  struct TCase {
    int32_t PageSize;
    uint16_t Code;
    int32_t Stored;
  };
  // 1020 is accepted and stored as 1024, while 1000 is refused with KOLVEX_INDEXLIMIT instead of
  // being raised that far. Stored has no meaning for a refused size and is not compared.
  for (const TCase& c : {TCase{1020, 0, 1024}, TCase{1000, KOLVEX_INDEXLIMIT, 0}}) {
    SCOPED_TRACE(c.PageSize);
    TDefinition definition;
    definition.IndexPageSize = c.PageSize;
    TDataCursor& cursor = NewCursor("Sized");
    // ErrorOf gives 0 when nothing was raised, so one comparison covers both the accepted and the
    // refused size.
    EXPECT_EQ(ErrorOf([&] { definition.CreateWith(cursor, true, false); }), c.Code);
    if (c.Code == 0) {
      EXPECT_EQ(cursor.IndexPageSize(), c.Stored);
    }
  }

  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  for (const TPart& part : SomeParts(3)) Append(cursor, part);
  cursor.CloseCursor();
  TDefinition again;
  // Uses a second cursor on the same name. With false as the second argument the create reports
  // the existing table, whereas the Sized cases above pass true.
  EXPECT_EQ(RaisedError([&] { again.CreateWith(NewCursor(), false, false); }),
            (testing::TRaisedError{KOLVEX_TABLEEXISTS, kPartsTable}));
  cursor.OpenCursor();
  EXPECT_EQ(ReadAll(cursor), SomeParts(3)) << "the old table is untouched";
}

TEST_F(TableMaintenanceTest, RenameMovesTheFilesAndDeleteRemovesThem) {
  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  for (const TPart& part : SomeParts(4)) Append(cursor, part);
  cursor.CloseCursor();

  // The cursor was closed just before because a rename on an open cursor raises KOLVEX_TABLEOPEN.
  // All three files, data, index and BLOB, have to change name together.
  cursor.RenameTable("Moved");
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    EXPECT_FALSE(FileExists(kPartsTable, extension)) << extension;
    EXPECT_TRUE(FileExists("Moved", extension)) << extension;
  }
  TDefinition fresh;
  TDataCursor& reused = NewCursor();
  // Creating under the old name while Moved still exists shows that the two tables share no file:
  // the four rows are read back from Moved afterwards.
  fresh.CreateWith(reused, false, false);  // the old name is free

  TDataCursor& moved = NewCursor("Moved");
  moved.OpenCursor();
  EXPECT_EQ(ReadAll(moved), SomeParts(4));
  moved.CloseCursor();
  moved.DeleteTable();
  for (const char* extension : {".dat", ".idx", ".blb"})
    EXPECT_FALSE(FileExists("Moved", extension)) << extension;
  // Any error will do here; the point is that a second delete does not pass silently.
  EXPECT_NE(ErrorOf([&] { moved.DeleteTable(); }), 0) << "nothing left to delete";
}

TEST_F(TableMaintenanceTest, EmptyTableLeavesSoundEmptyIndexesAndKeepsTheWordParameters) {
  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  for (const TPart& part : SomeParts(40)) Append(cursor, part);
  // Called on the cursor that filled the table, which stays open and is queried straight away for
  // counts, indexes and rows.
  cursor.EmptyTable();
  EXPECT_EQ(cursor.RecordCount(), 0);
  EXPECT_EQ(cursor.TotalRecordCount(), 0);
  ExpectIndexesSound(cursor, 0, 0);
  EXPECT_TRUE(ReadAll(cursor).empty());
  cursor.CloseCursor();

  // Reopening shows that the stop words, space characters and text index survive in the stored
  // table. The appends that follow show that the emptied indexes accept new keys.
  cursor.OpenCursor();
  EXPECT_EQ(cursor.TextStopWords().Count(), 2);
  EXPECT_EQ(cursor.TextSpaceChars(), definition.SpaceChars);
  EXPECT_TRUE(cursor.IsTextIndexField(kName));
  for (const TPart& part : SomeParts(5)) Append(cursor, part);
  EXPECT_EQ(ReadAll(cursor), SomeParts(5));
  ExpectIndexesSound(cursor, 5, TextKeysOf(5));
}

// Copies one source three ways: complete, without indexes, and without records. Stop words arrive
// in each case, even where the copy has no text index to use them.
TEST_F(TableMaintenanceTest, CopyTableCopiesDefinitionsRecordsAndHashes) {
  TDefinition definition;
  TDataCursor& source = CreateParts(definition);
  const std::vector<TPart> parts = SomeParts(10);
  for (const TPart& part : parts) Append(source, part);
  // Five reports per operation means one for every 100 / 5 = 20 percent. With ten records that is
  // one after every second record, giving 20, 40, 60, 80, 100.
  session_->SetProgress(5);  // a report every 20 %

  struct TCase {
    const char* Name;
    bool CopyIndexes;
    bool CopyData;
  };
  for (const TCase& c :
       {TCase{"Full", true, true}, TCase{"NoIndexes", false, true}, TCase{"Shape", true, false}}) {
    SCOPED_TRACE(c.Name);
    std::vector<uint16_t> progress;
    // Each case collects into a fresh vector, so the reports of one copy cannot be mistaken for
    // those of the one before.
    source.SetProgressCallback(&progress, &RecordProgress);
    source.CopyTable("", c.Name, c.CopyIndexes, true, c.CopyData);

    TDataCursor& copy = NewCursor(c.Name);
    copy.OpenCursor();
    EXPECT_EQ(copy.FieldCount(), 3) << "the hidden field is left out";
    EXPECT_EQ(copy.IndexCount(), c.CopyIndexes ? 1 : 0);
    // A copy made without the source's indexes falls back to an automatic primary index, so the
    // flag is the opposite of CopyIndexes.
    EXPECT_EQ(copy.AutoPrimaryIndex(), !c.CopyIndexes);
    EXPECT_EQ(copy.IsTextIndexField(kName), c.CopyIndexes);
    EXPECT_EQ(copy.TextStopWords().Count(), 2);
    if (c.CopyData) {
      // ReadAll checks each stored hash against the copy's own image.
      EXPECT_EQ(ReadAll(copy), parts);
      // Record ids are carried over and not assigned anew, and the counter behind them is copied
      // too, so records added to the copy continue from the source's last id.
      EXPECT_EQ(RecordIDs(copy), RecordIDs(source));
      EXPECT_EQ(copy.LastRecordID(), source.LastRecordID());
      EXPECT_EQ(progress, (std::vector<uint16_t>{20, 40, 60, 80, 100}));
      ExpectIndexesSound(copy, 10, c.CopyIndexes ? TextKeysOf(10) : 0);
    } else {
      EXPECT_EQ(copy.RecordCount(), 0);
      // Leaving the data out yields no report at all, unlike copying the data of an empty table,
      // which reports 100 once.
      EXPECT_TRUE(progress.empty());
    }
    copy.CloseCursor();
    EXPECT_TRUE(copy.RepairTable(true, false, false, false, false, false));
  }
}

TEST_F(TableMaintenanceTest, CopyIntoAnotherDatabaseAndOfAnEmptyTable) {
  TDefinition definition;
  TDataCursor& source = CreateParts(definition);
  TempDirectory elsewhere;
  std::vector<uint16_t> progress;
  source.SetProgressCallback(&progress, &RecordProgress);
  // A path as the first argument sends the copy to that database. The two file checks below
  // confirm that it appears there and not in the source's folder.
  source.CopyTable(elsewhere.path(), "Empty", true, true, true);
  EXPECT_EQ(progress, std::vector<uint16_t>{100}) << "100 once, also without records";
  EXPECT_TRUE(std::filesystem::exists(elsewhere.path() + "/Empty.dat"));
  EXPECT_FALSE(FileExists("Empty", ".dat"));
}

TEST_F(TableMaintenanceTest, ARebuiltTableTakesThePlaceOfTheBackedUpOne) {
  TDefinition definition;
  TDataCursor& old = CreateParts(definition);
  for (const TPart& part : SomeParts(3)) Append(old, part);
  old.CloseCursor();
  TDefinition rebuiltDefinition;
  TDataCursor& rebuilt = NewCursor("Rebuilt");
  rebuiltDefinition.CreateWith(rebuilt, true, true);
  for (const TPart& part : SomeParts(5)) Append(rebuilt, part);
  rebuilt.CloseCursor();

  // Moves the files aside and does not copy them: .dat, .idx and .blb become .dbk, .ibk and .bbk,
  // so the name is free for the rebuilt table.
  TTableFileOperations(old).InternalBackupTable();
  for (const char* extension : {".dbk", ".ibk", ".bbk"})
    EXPECT_TRUE(FileExists(kPartsTable, extension)) << extension;
  EXPECT_FALSE(FileExists(kPartsTable, ".dat"));
  // Called on the rebuilt table's cursor, it gives that table's files the name of the old one. The
  // old cursor then opens five rows where it had written three.
  TTableFileOperations(rebuilt).InternalRestoreTable(*directory_, kPartsTable);
  EXPECT_FALSE(FileExists("Rebuilt", ".dat"));
  old.OpenCursor();
  EXPECT_EQ(ReadAll(old), SomeParts(5));
  ExpectIndexesSound(old, 5, TextKeysOf(5));

  // The index file saved to a work database and put back: the backup is
  // removed, or moved into the table's database when kept.
  TempDirectory work;
  TDataDirectory& workDirectory =
      session_->OpenDataDirectory("Work", work.path() + "/", false, false);
  TTableFileOperations(old).InternalBackupIndex(workDirectory);
  EXPECT_TRUE(std::filesystem::exists(work.path() + "/Parts.ibk"));
  TTableFileOperations(old).InternalRestoreIndex(workDirectory, false, true);
  EXPECT_FALSE(std::filesystem::exists(work.path() + "/Parts.ibk"));
  // InternalBackupTable left an index backup of the same name in the table's folder. It is removed
  // so that the later check for Parts.ibk can succeed only through the move from the work
  // database.
  std::filesystem::remove(folder_.path() + "/Parts.ibk");
  TTableFileOperations(old).InternalBackupIndex(workDirectory);
  TTableFileOperations(old).InternalRestoreIndex(workDirectory, true, false);
  EXPECT_FALSE(std::filesystem::exists(work.path() + "/Parts.ibk"));
  EXPECT_TRUE(FileExists(kPartsTable, ".ibk"));
  EXPECT_EQ(ReadAll(old), SomeParts(5));
  ExpectIndexesSound(old, 5, TextKeysOf(5));
  old.CloseCursor();
  // The work folder is a local object that goes away when the test body ends, before TearDown
  // closes the session, so its directory is closed here.
  session_->CloseDataDirectory(workDirectory);
}

// RecordID -> stored hash of every record, in the cursor's order.
std::map<int32_t, std::string> HashesByID(TDataCursor& Cursor) {
  // Keyed by id, so two results can be compared although the records were read in different
  // orders. The cursor is left at the end of the table.
  std::map<int32_t, std::string> hashes;
  std::vector<uint8_t> image(Cursor.RecordSize());
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(image.data()) == 0)
    hashes[TDataCursor::GetRecordID(image.data())] =
        MD5DigestToStr(TDataCursor::GetRecordHash(image.data()));
  return hashes;
}

TEST_F(TableMaintenanceTest, OptimizeRewritesInIndexOrderKeepingIdsHashesAndCounters) {
  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  // Appended out of name order; every third deleted, leaving slots free.
  std::vector<TPart> parts = SomeParts(15);
  std::reverse(parts.begin(), parts.end());
  for (const TPart& part : parts) Append(cursor, part);
  std::vector<uint8_t> image(cursor.RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(image.data()) == 0) {
    int32_t num = 0;
    bool blank = false;
    cursor.GetField(kNum, image.data(), &num, blank);
    if (num % 30 == 0) cursor.DeleteRecord(image.data(), true);
  }
  // An assertion and not an expectation, since everything below counts on ten of the fifteen
  // records being left.
  ASSERT_EQ(cursor.RecordCount(), 10);
  cursor.SetToBegin();
  const std::vector<TPart> before = ReadAll(cursor);
  const std::map<int32_t, std::string> hashes = HashesByID(cursor);
  // Both counters are noted before the rewrite. Optimising has to carry them over, not derive them
  // again from the records that remain.
  const int32_t lastRecordID = cursor.LastRecordID();
  const int32_t lastAutoIncID = cursor.LastAutoIncID();
  cursor.SetIndexName("ByName");
  const std::vector<TPart> byName = ReadAll(cursor);
  cursor.CloseCursor();
  session_->SetProgress(5);  // a report every 20 %

  for (const bool suppressBackups : {false, true}) {
    SCOPED_TRACE(suppressBackups);
    std::vector<uint16_t> progress;
    cursor.SetProgressCallback(&progress, &RecordProgress);
    EXPECT_EQ(cursor.OptimizeTable("ByName", suppressBackups, false), 10);
    EXPECT_EQ(progress, (std::vector<uint16_t>{20, 40, 60, 80, 100}));
    // The callback holds the address of this round's vector, so it is cleared before the vector
    // goes out of scope.
    cursor.SetProgressCallback(nullptr, nullptr);
    for (const char* extension : {".dbk", ".ibk", ".bbk"})
      EXPECT_EQ(FileExists(kPartsTable, extension), !suppressBackups) << extension;
    // Only the table's own files (and its backups) are left.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      if (entry.path().extension() != ".lck") {
        // The stem drops just the last extension: Parts.dat gives Parts, but a leftover such as
        // Parts.dat.mvj would give Parts.dat and fail.
        EXPECT_EQ(entry.path().stem(), kPartsTable) << entry.path();
      }
    // The first round keeps backups and the second suppresses them. Without this removal the
    // second round would find the first round's files and fail.
    for (const char* extension : {".dbk", ".ibk", ".bbk"})
      std::filesystem::remove(folder_.path() + "/" + kPartsTable + extension);

    cursor.OpenCursor();
    // Reading by physical position shows the order in the data file itself, which must now equal
    // the order ByName gave before.
    cursor.SelectIndex(kPhysicalOrderSlot);
    EXPECT_EQ(ReadAll(cursor), byName) << "the data file follows the index";
    EXPECT_EQ(cursor.PhysicalRecordsUsed(), 10) << "no deleted slots";
    EXPECT_EQ(HashesByID(cursor), hashes);
    cursor.SelectIndex(0);
    EXPECT_EQ(ReadAll(cursor), before);
    EXPECT_EQ(cursor.LastRecordID(), lastRecordID);
    EXPECT_EQ(cursor.LastAutoIncID(), lastAutoIncID);
    EXPECT_EQ(cursor.TextStopWords().Count(), 2);
    ExpectIndexesSound(cursor, 10, TextKeysOf(10));
    cursor.CloseCursor();
    EXPECT_TRUE(cursor.RepairTable(true, false, false, false, false, false));
  }
}

TEST_F(TableMaintenanceTest, OptimizeOfAnEmptyTableAndItsRefusals) {
  TDefinition definition;
  TDataCursor& cursor = CreateParts(definition);
  cursor.CloseCursor();
  std::vector<uint16_t> progress;
  cursor.SetProgressCallback(&progress, &RecordProgress);
  EXPECT_EQ(cursor.OptimizeTable("", true, false), 0);
  EXPECT_EQ(progress, std::vector<uint16_t>{100});

  // An unknown index: the table stays as it is, and nothing else is left.
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = files();
  EXPECT_EQ(ErrorOf([&] { cursor.OptimizeTable("NoSuchIndex", true, false); }),
            KOLVEX_INVALIDINDEXNAME);
  EXPECT_EQ(files(), before);
  // A failed optimise must also leave the cursor closed, and the next step opens it again.
  EXPECT_FALSE(cursor.IsOpen());

  cursor.OpenCursor();
  EXPECT_EQ(ErrorOf([&] { cursor.OptimizeTable("", true, false); }), KOLVEX_TABLEOPEN);
  cursor.CloseCursor();
  TDataCursor& shared = NewCursor(kPartsTable, false);
  EXPECT_EQ(ErrorOf([&] { shared.OptimizeTable("", true, false); }), KOLVEX_NEEDEXCLACCESS);
  TDataCursor& readOnly = NewCursor(kPartsTable, true, true);
  EXPECT_EQ(ErrorOf([&] { readOnly.OptimizeTable("", true, false); }), KOLVEX_OSEACCES);
}

TEST_F(TableMaintenanceTest, OptimizeInTheInMemoryDatabase) {
  TDataDirectory& memory = session_->OpenDataDirectory("Memory", "", false, false);
  // Built by hand because NewCursor ties its cursors to the fixture's directory. It still goes
  // into cursors_, so TearDown destroys it before the session.
  cursors_.push_back(std::make_unique<TDataCursor>(memory));
  TDataCursor& cursor = *cursors_.back();
  cursor.SetTableName(kPartsTable);
  cursor.SetExclusive(true);
  TDefinition definition;
  definition.CreateWith(cursor, true, true);
  for (const TPart& part : SomeParts(6)) Append(cursor, part);
  cursor.CloseCursor();
  EXPECT_EQ(cursor.OptimizeTable("ByName", false, false), 6);
  cursor.OpenCursor();
  EXPECT_EQ(ReadAll(cursor), SomeParts(6));
  ExpectIndexesSound(cursor, 6, TextKeysOf(6));
  cursor.CloseCursor();
}

// An optimise killed at random moments: the next process finds the table
// whole, old or new, with every record, its id and hash, and sound indexes.
TEST_F(TableMaintenanceTest, AnOptimizeKilledAtAnyMomentLeavesTheTableWhole) {
  const std::vector<TPart> parts = SomeParts(120);
  std::map<int32_t, std::string> hashes;
  {
    TDefinition definition;
    TDataCursor& cursor = CreateParts(definition);
    // Appended in reverse, so that the rewrite in ByName order has records to move.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) Append(cursor, *part);
    hashes = HashesByID(cursor);
    cursor.CloseCursor();
  }
  // Every process that opens the database while a peer may is a peer or
  // the parent between two rounds, with nothing of it open across a fork.
  cursors_.clear();
  GetDataSessions().CloseDataSession(session_);
  const std::string folder = folder_.path() + "/";
  const auto withTable = [&](const std::function<void(TDataCursor&)>& Use) {
    testing::WithOwnCursor("Parts", folder, kPartsTable, Use);
  };
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        withTable([&](TDataCursor& Cursor) {
          // Sent once the cursor is ready and right before the optimise, so that the setup is not
          // counted as work.
          Parent.Send(testing::kWorking);
          Cursor.OptimizeTable("ByName", false, false);
          Parent.Send(testing::kDone);
        });
        return 0;
      },
      [&] {
        withTable([&](TDataCursor& Cursor) {
          Cursor.OpenCursor();
          // The same expectation fits the old and the rewritten table, because an optimise changes
          // neither rows, ids nor hashes.
          EXPECT_EQ(ReadAll(Cursor), parts);
          EXPECT_EQ(HashesByID(Cursor), hashes);
          ExpectIndexesSound(Cursor, 120, TextKeysOf(120));
          Cursor.CloseCursor();
        });
        // Checked after the table has been opened and closed again, so whatever a killed optimise
        // left under this name must be gone by then.
        EXPECT_FALSE(FileExists(kPartsTable, ".dat.mvj"));
      });
  // TearDown closes session_, and the first session is already closed. directory_ is not renewed
  // and must not be used from here on.
  session_ = &testing::StartTestSession();
}


// A create killed at random moments: the next process finds no table, or a
// whole one with its indexes, its text index and the stop words it was
// created with, and no file of the create beside it.
TEST_F(TableMaintenanceTest, ACreateKilledAtAnyMomentLeavesNoTableOrAWholeOne) {
  cursors_.clear();
  GetDataSessions().CloseDataSession(session_);
  const std::string folder = folder_.path() + "/";
  const auto withTable = [&](const std::function<void(TDataCursor&)>& Use) {
    testing::WithOwnCursor("Parts", folder, kPartsTable, Use);
  };
  int32_t wholeTables = 0;
  testing::KillWhileWorking(
      [&](testing::TPeerProcess& Parent) {
        withTable([&](TDataCursor& Cursor) {
          TDefinition definition;
          Parent.Send(testing::kWorking);
          definition.CreateWith(Cursor, false, false);
          Parent.Send(testing::kDone);
        });
        return 0;
      },
      [&] {
        withTable([&](TDataCursor& Cursor) {
          // Finding no table is a valid outcome. The return leaves just this inner function, so
          // the scan for leftover files below still runs.
          if (!Cursor.DataDirectory().DataTableExists(kPartsTable, false, false)) return;
          ++wholeTables;
          Cursor.OpenCursor();
          EXPECT_EQ(Cursor.IndexCount(), 1);
          EXPECT_TRUE(Cursor.IsTextIndexField(kName));
          EXPECT_EQ(Cursor.TextStopWords().Count(), 2) << "the stop words it was created with";
          ExpectIndexesSound(Cursor, 0, 0);
          Cursor.CloseCursor();
          // Clears the table so that the next round starts from nothing and the scan below expects
          // no file but the lock file.
          Cursor.DeleteTable();
        });
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
          if (entry.path().filename() != "kolvex.lck")
            ADD_FAILURE() << "left beside the table: " << entry.path().filename();
      });
  // Both outcomes pass, so the count is printed to show how many rounds got as far as a complete
  // table.
  std::cout << "[ killed   ] " << wholeTables << " creates left a whole table\n";
  session_ = &testing::StartTestSession();
}

}  // namespace
}  // namespace kolvex
