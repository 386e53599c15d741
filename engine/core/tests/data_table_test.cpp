// The shared table within one process: its files, a missing or damaged index
// file, the password of an encrypted table, flushing, transactions and the
// lock rules a process keeps for itself.
#include "engine/core/database/data_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_password.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/write_faults.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::ContainsText;
using testing::WriteFileBytes;

using testing::CreateTestTable;
using testing::RaisedError;
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::TFileBytes;

namespace fs = std::filesystem;

class DataTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::InitializeTestEngine();
    session_ = &testing::StartTestSession();
    directory_ = &OpenDirectory(*session_);
  }
  void TearDown() override { GetDataSessions().CloseDataSession(session_); }

  TDataDirectory& OpenDirectory(TDataSession& Session) {
    return Session.OpenDataDirectory("Parts", folder_.path() + "/", false, false);
  }
  TDataTable& Open(const std::string& Name = "Parts") {
    return testing::OpenSharedTable(*directory_, Name);
  }
  void Close(TDataTable& Table) { directory_->CloseDataTable(Table, true, false, false, false); }
  std::string FileOf(const std::string& Name) const { return folder_ / Name; }

  TempDirectory folder_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

// ---- Files ----

TEST_F(DataTableTest, CreateWritesTheFilesThatOpenReadsBack) {
  struct TCase {
    bool WithBlob;
    std::string Name;
    std::vector<std::string> Files;
  };
  const TCase cases[] = {
      {false, "Parts", {"Parts.dat", "Parts.idx"}},
      {true, "Notes", {"Notes.dat", "Notes.idx", "Notes.blb"}},
      // A data extension in the name is replaced, not doubled.
      {false, "Makers.dat", {"Makers.dat", "Makers.idx"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateTestTable(*directory_, c.Name, c.WithBlob);
    for (const std::string& file : c.Files) EXPECT_TRUE(fs::exists(FileOf(file))) << file;
    EXPECT_EQ(fs::exists(FileOf(c.Name.substr(0, c.Name.find('.')) + ".blb")), c.WithBlob);

    TDataTable& table = Open(c.Name);
    EXPECT_FALSE(table.Exclusive());
    EXPECT_NE(table.DataTableLocks(), nullptr);
    EXPECT_FALSE(table.MissingIndex());
    EXPECT_EQ(table.Description(), "Op amps");
    EXPECT_EQ(table.UserMajorVersion(), 1);
    EXPECT_EQ(table.UserMinorVersion(), 2);
    EXPECT_EQ(table.FieldCount(), c.WithBlob ? 3 : 2);
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_TRUE(table.AutoPrimaryIndex());
    EXPECT_EQ(table.IndexPageSize(), 1024);
    EXPECT_EQ(table.BlobFileSize(), c.WithBlob ? 512 : 0);
    Close(table);
  }
}

// An open looks for the move journals of the table's files and opens them,
// and a folder's open looks for three kinds of leftovers: one listing of the
// folder serves each of them.
TEST_F(DataTableTest, OpeningATableOrItsFolderListsTheFolderOnce) {
  CreateTestTable(*directory_, "Notes", /*WithBlob=*/true);
  uint64_t before = PhysicalFolderListingCount();
  TDataTable& table = Open("Notes");
  EXPECT_EQ(PhysicalFolderListingCount() - before, 1u);
  Close(table);

  TDataSession& other = testing::StartTestSession();
  before = PhysicalFolderListingCount();
  OpenDirectory(other);
  EXPECT_EQ(PhysicalFolderListingCount() - before, 1u);
  GetDataSessions().CloseDataSession(&other);
}

// A temporary table is no other process's to find: its files are written
// under their own names, nothing is made durable, and a create refused at
// any write leaves none of them behind.
TEST_F(DataTableTest, ATemporaryTableIsMadeInPlaceAndACreateCutShortLeavesNothing) {
  const auto tableFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      if (entry.path().filename() != GetDataEngine().FLockFileName)
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto create = [&] {
    return &directory_->CreateDataTable("Scratch", 0, 1, 2, false, "", "Op amps", 1024, 512, -1,
                                        testing::TestFields(true), {}, /*IsTemporary=*/true,
                                        /*UseTemporaryFlag=*/true, /*IsResultSet=*/true);
  };
  for (int32_t failAt = 1;; ++failAt) {
    SCOPED_TRACE("refused at write " + std::to_string(failAt));
    const uint64_t syncs = PhysicalSyncCount();
    TDataTable* table = nullptr;
    {
      testing::TWriteFaults faults(failAt);
      const uint16_t failure = testing::ErrorOf([&] { table = create(); });
      if (failure != 0) {
        EXPECT_EQ(failure, KOLVEX_WRITEERR);
        EXPECT_EQ(tableFiles(), std::vector<std::string>{});
        continue;
      }
      EXPECT_FALSE(faults.Failed());
    }
    EXPECT_EQ(PhysicalSyncCount(), syncs);
    EXPECT_EQ(tableFiles(),
              (std::vector<std::string>{"Scratch.blb", "Scratch.dat", "Scratch.idx"}));
    EXPECT_EQ(table->FieldCount(), 3);
    directory_->CloseDataTable(*table, true, true, false, false);
    EXPECT_EQ(tableFiles(), std::vector<std::string>{});
    EXPECT_GT(failAt, 3);  // each file's header at least
    break;
  }
}

TEST_F(DataTableTest, MissingIndexFileIsRecreatedWithThePrimaryIndex) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& writer = Open();
  testing::AppendTestRecord(writer, 7);
  testing::AppendTestRecord(writer, 8);
  Close(writer);
  fs::remove(FileOf("Parts.idx"));

  TDataTable& table = Open();
  EXPECT_TRUE(table.MissingIndex());
  EXPECT_TRUE(table.AutoPrimaryIndex());
  EXPECT_EQ(table.IndexCount(), 0);
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(testing::TestRecordValue(table, 2), 8);
  EXPECT_EQ(fs::file_size(FileOf("Parts.idx")), static_cast<uintmax_t>(kIndexFileHeaderSize));
  Close(table);

  // The recreated file is a proper index file: the next open finds it.
  TDataTable& again = Open();
  EXPECT_FALSE(again.MissingIndex());
  EXPECT_TRUE(again.AutoPrimaryIndex());
  Close(again);
}

// An index file that exists but cannot be read, or lacks pages its header
// counts, may still hold every index of the table: the open reports it
// before any page is read, saying that the index file is the damaged one
// where the code's text leaves that open, and leaves the file as it is.
TEST_F(DataTableTest, UnreadableIndexFileIsReportedAndLeftAsItIs) {
  constexpr std::size_t kNextEndingAt = 29;
  struct TCase {
    const char* Fault;
    std::function<void(TFileBytes&)> Damage;
    uint16_t Code;
    const char* Text;
  };
  const TCase cases[] = {
      {"cut inside the header", [](TFileBytes& Image) { Image.resize(100); }, KOLVEX_HEADERCORRUPT,
       "Header information corrupt in the table 'Parts' - its index file Parts.idx is damaged"},
      {"foreign signature", [](TFileBytes& Image) { Image[9] ^= 0xFF; }, KOLVEX_BADSIGNATURE,
       "The table or backup file 'Parts' is not valid"},
      {"older version", [](TFileBytes& Image) { Image[8] = 5; }, KOLVEX_OLDVERSION,
       "The table 'Parts' is not the correct version"},
      // A page the header counts is missing: cut short, or a header that is
      // not this file's.
      {"a page short", testing::PutValueAt<int32_t>(kNextEndingAt, 2), KOLVEX_INDEXCORRUPT,
       "Index page buffers corrupt in the table 'Parts'"},
      {"a page and a half short",
       [&](TFileBytes& Image) {
         testing::PutValueAt<int32_t>(kNextEndingAt, 3)(Image);
         Image.resize(Image.size() + 512);
       },
       KOLVEX_INDEXCORRUPT, "Index page buffers corrupt in the table 'Parts'"},
  };
  const auto openError = [&] {
    try {
      Open();
    } catch (const EKolvexEngineError& E) {
      return std::string(E.what());
    }
    return std::string();
  };
  CreateTestTable(*directory_, "Parts");
  const TFileBytes original = ReadFileBytes(FileOf("Parts.idx"));
  ASSERT_EQ(original.size(), static_cast<std::size_t>(kIndexFileHeaderSize));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fault);
    TFileBytes damaged = original;
    c.Damage(damaged);
    WriteFileBytes(FileOf("Parts.idx"), damaged);

    EXPECT_EQ(openError(),
              "Kolvex Engine Error # " + std::to_string(c.Code) + " " + std::string(c.Text));
    EXPECT_EQ(ReadFileBytes(FileOf("Parts.idx")), damaged);
    EXPECT_FALSE(directory_->HasOpenTables());
  }
  // Whole pages past the count are what an append left that died before
  // its header was written: no fault.
  TFileBytes longer = original;
  longer.resize(longer.size() + 2 * 1024);
  WriteFileBytes(FileOf("Parts.idx"), longer);
  Close(Open());
  // The data file's damage is the table's own.
  WriteFileBytes(FileOf("Parts.idx"), original);
  TFileBytes data = ReadFileBytes(FileOf("Parts.dat"));
  data.resize(100);
  WriteFileBytes(FileOf("Parts.dat"), data);
  EXPECT_EQ(openError(),
            "Kolvex Engine Error # 8961 Header information corrupt in the table 'Parts'");
}

TEST_F(DataTableTest, DeletingATableWithoutIndexFileDeletesTheDataFile) {
  CreateTestTable(*directory_, "Parts");
  fs::remove(FileOf("Parts.idx"));
  EXPECT_EQ(RaisedError([&] { directory_->DeleteDataTable("Parts"); }).Code, 0);
  EXPECT_FALSE(fs::exists(FileOf("Parts.dat")));
}

TEST_F(DataTableTest, RenameToBackupExtensionsReplacesEarlierBackups) {
  CreateTestTable(*directory_, "Parts", true);
  const TFileBytes data = ReadFileBytes(FileOf("Parts.dat"));
  WriteFileBytes(FileOf("Old.dbk"), {1, 2, 3});
  directory_->RenameDataTable("Parts", *directory_, "Old.dat", true);
  EXPECT_EQ(ReadFileBytes(FileOf("Old.dbk")), data);
  EXPECT_TRUE(fs::exists(FileOf("Old.ibk")));
  EXPECT_TRUE(fs::exists(FileOf("Old.bbk")));
  EXPECT_FALSE(fs::exists(FileOf("Parts.dat")));
}

TEST_F(DataTableTest, IndexBackupRestoresTheIndexAndMovesBesideTheTable) {
  CreateTestTable(*directory_, "Parts");
  TempDirectory elsewhere;
  TDataDirectory& temp = session_->OpenDataDirectory("Temp", elsewhere.path() + "/", false, false);
  TDataTable& table = Open();
  const TFileBytes index = ReadFileBytes(FileOf("Parts.idx"));
  table.InternalBackupIndex(temp);
  EXPECT_EQ(ReadFileBytes(elsewhere / "Parts.ibk"), index);

  table.WriteLockTable();
  table.FlushBuffers(false, false, true);  // a new index header stamp
  table.WriteUnlockTable();
  ASSERT_NE(ReadFileBytes(FileOf("Parts.idx")), index);

  table.InternalRestoreIndex(temp, false, false);
  EXPECT_EQ(ReadFileBytes(FileOf("Parts.idx")), index);
  EXPECT_FALSE(fs::exists(elsewhere / "Parts.ibk"));
  EXPECT_EQ(ReadFileBytes(FileOf("Parts.ibk")), index);

  table.InternalRestoreIndex(*directory_, true, true);  // only removes the backup
  EXPECT_FALSE(fs::exists(FileOf("Parts.ibk")));
  Close(table);
}

// ---- Passwords ----

TEST_F(DataTableTest, EncryptedTableOpensOnlyWithItsPassword) {
  CreateTestTable(*directory_, "Parts", false, "Sesame");
  TDataTable& writer = Open();
  EXPECT_EQ(writer.Password(), "Sesame");
  testing::AppendTestRecord(writer, 42);
  Close(writer);
  GetDataSessions().CloseDataSession(session_);
  session_ = nullptr;

  // The header keeps the digest encrypted with the password's own key; the
  // definitions after it are unreadable.
  const TFileBytes bytes = ReadFileBytes(FileOf("Parts.dat"));
  const auto plainDigest = MD5DigestBytes(MD5DigestOfStr("Sesame"));
  EXPECT_FALSE(std::equal(plainDigest.begin(), plainDigest.end(), bytes.begin() + 173));
  EXPECT_FALSE(
      std::all_of(bytes.begin() + 173, bytes.begin() + 189, [](uint8_t b) { return b == 0; }));
  EXPECT_FALSE(ContainsText(bytes, "Name"));

  TDataSession& reader = testing::StartTestSession();
  TDataDirectory& directory = OpenDirectory(reader);
  const auto open = [&] { testing::OpenSharedTable(directory, "Parts"); };
  EXPECT_EQ(RaisedError(open), (testing::TRaisedError{KOLVEX_NOTSUFFTABLERIGHTS, "Parts"}));
  reader.AddPassword("sesame");  // passwords differ in case
  EXPECT_EQ(RaisedError(open).Code, KOLVEX_NOTSUFFTABLERIGHTS);
  EXPECT_FALSE(directory.HasOpenTables());

  // The session's owner is asked while no password fits.
  struct TAsker {
    TDataSession* Session;
    int Asked = 0;
  } asker{&reader};
  reader.SetPasswordCallback(&asker, [](void* ClientData) {
    auto& self = *static_cast<TAsker*>(ClientData);
    if (++self.Asked > 1) return false;
    self.Session->AddPassword("Sesame");
    return true;
  });
  TDataTable& table = testing::OpenSharedTable(directory, "Parts");
  EXPECT_EQ(asker.Asked, 1);
  EXPECT_EQ(table.Password(), "Sesame");
  EXPECT_EQ(table.FieldCount(), 2);
  EXPECT_EQ(testing::TestRecordValue(table, 1), 42);
  GetDataSessions().CloseDataSession(&reader);
}

// ---- Flushing ----

TEST_F(DataTableTest, AnIndexHeaderWriteMovesTheDataHeaderStamp) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  const int32_t dataStamp = table.LastDataUpdateStamp();
  const int32_t indexStamp = table.LastIndexUpdateStamp();
  table.FlushBuffers();  // nothing dirty: nothing written
  EXPECT_EQ(table.LastDataUpdateStamp(), dataStamp);

  table.FlushBuffers(false, false, true);
  EXPECT_EQ(table.LastIndexUpdateStamp(), indexStamp + 1);
  EXPECT_EQ(table.LastDataUpdateStamp(), dataStamp + 1);
  Close(table);
}

// Kept state is checked against the stamps and the rewinds: an emptying
// must leave neither where a state before it could meet them again.
TEST_F(DataTableTest, AnEmptyingMovesTheStampsOnAndCountsARewind) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  for (int i = 0; i < 3; ++i) table.FlushBuffers(false, true, true);
  const int32_t dataStamp = table.LastDataUpdateStamp();
  const int32_t indexStamp = table.LastIndexUpdateStamp();
  const uint32_t rewinds = table.Rewinds();
  table.EmptyTable(nullptr);
  EXPECT_GT(table.LastDataUpdateStamp(), dataStamp);
  EXPECT_GT(table.LastIndexUpdateStamp(), indexStamp);
  EXPECT_GT(table.Rewinds(), rewinds);
  Close(table);
}

// ---- Transactions ----

TEST_F(DataTableTest, RollbackRestoresTheRecordCountAndTheFiles) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  testing::AppendTestRecord(table, 1);
  const TFileBytes data = ReadFileBytes(FileOf("Parts.dat"));
  const TFileBytes index = ReadFileBytes(FileOf("Parts.idx"));

  directory_->StartTransaction(nullptr);
  ASSERT_TRUE(table.InTransaction());
  testing::AppendTestRecord(table, 2);
  testing::PutTestRecord(table, 1, 10);
  EXPECT_EQ(table.RecordCount(), 2);
  EXPECT_EQ(ReadFileBytes(FileOf("Parts.dat")), data);  // nothing reaches the disk
  directory_->RollbackTransaction();

  EXPECT_FALSE(table.InTransaction());
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(testing::TestRecordValue(table, 1), 1);
  EXPECT_EQ(ReadFileBytes(FileOf("Parts.dat")), data);
  EXPECT_EQ(ReadFileBytes(FileOf("Parts.idx")), index);
  Close(table);
}

TEST_F(DataTableTest, CommitWritesTheChangesForOtherSessionsToSee) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  const std::vector<std::string> tables = {"Parts"};
  directory_->StartTransaction(&tables);
  testing::AppendTestRecord(table, 5);

  // Written without ending the transaction.
  directory_->CommitTransaction(false, false);
  EXPECT_TRUE(table.InTransaction());
  testing::AppendTestRecord(table, 6);
  directory_->CommitTransaction(true, true);
  EXPECT_FALSE(table.InTransaction());

  TDataSession& other = testing::StartTestSession();
  TDataTable& seen = testing::OpenSharedTable(OpenDirectory(other), "Parts");
  EXPECT_EQ(seen.RecordCount(), 2);
  EXPECT_EQ(testing::TestRecordValue(seen, 2), 6);
  GetDataSessions().CloseDataSession(&other);
  Close(table);
}

TEST_F(DataTableTest, ClosingInsideATransactionKeepsTheFilesOpenUntilItEnds) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  directory_->StartTransaction(nullptr);
  testing::AppendTestRecord(table, 3);
  Close(table);
  EXPECT_TRUE(table.IsOpen());
  EXPECT_EQ(table.UseCount(), 0);
  directory_->CommitTransaction(false, true);
  EXPECT_FALSE(directory_->HasOpenTables());

  TDataTable& again = Open();
  EXPECT_EQ(again.RecordCount(), 1);
  Close(again);
}

// ---- Locks a process keeps for itself ----

TEST_F(DataTableTest, RecordAndTableLocksFollowTheProcessRules) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  EXPECT_EQ(RaisedError([&] { table.LockRecord(0); }),
            (testing::TRaisedError{KOLVEX_RECLOCKFAILED, "Parts"}));
  EXPECT_FALSE(table.LockRecord(5));
  EXPECT_EQ(RaisedError([&] { table.LockRecord(5); }).Code, KOLVEX_RECLOCKFAILED);
  EXPECT_TRUE(table.RecordIsLocked(5));
  EXPECT_EQ(RaisedError([&] { table.LockTable(); }).Code, KOLVEX_LOCKED);
  EXPECT_EQ(RaisedError([&] { table.UnlockRecord(6); }).Code, KOLVEX_UNLOCKFAILED);
  // Past the bitmap's first 8,192 records.
  EXPECT_FALSE(table.LockRecord(20000));
  table.UnlockRecord(20000);
  table.UnlockRecord(5);
  EXPECT_FALSE(table.RecordIsLocked(5));

  EXPECT_FALSE(table.LockTable());
  EXPECT_TRUE(table.TableIsLocked());
  EXPECT_FALSE(table.LockRecord(7));  // covered by the table lock
  EXPECT_FALSE(table.RecordIsLocked(7));
  EXPECT_EQ(RaisedError([&] { table.LockTable(); }).Code, KOLVEX_LOCKED);
  table.UnlockTable();
  EXPECT_EQ(RaisedError([&] { table.UnlockTable(); }).Code, KOLVEX_UNLOCKFAILED);

  for (const int32_t outOfRange : {0, -1, 1025}) {
    EXPECT_FALSE(table.LockSemaphore(outOfRange)) << outOfRange;
    EXPECT_FALSE(table.UnlockSemaphore(outOfRange)) << outOfRange;
  }
  EXPECT_TRUE(table.LockSemaphore(1));
  EXPECT_TRUE(table.LockSemaphore(1024));
  EXPECT_TRUE(table.UnlockSemaphore(1));
  Close(table);
}

TEST_F(DataTableTest, LocksReleasedInsideATransactionAreHeldUntilItEnds) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  directory_->StartTransaction(nullptr);
  EXPECT_FALSE(table.LockRecord(5));
  table.UnlockRecord(5);
  EXPECT_FALSE(table.RecordIsLocked(5));
  EXPECT_TRUE(table.CheckForTransactionRecordLock(5));
  // Still held: the table lock must wait, and record 5 is taken again at once.
  EXPECT_EQ(RaisedError([&] { table.LockTable(); }).Code, KOLVEX_LOCKED);
  EXPECT_FALSE(table.LockRecord(5));
  table.UnlockRecord(5);
  directory_->RollbackTransaction();
  EXPECT_FALSE(table.CheckForTransactionRecordLock(5));

  directory_->StartTransaction(nullptr);
  EXPECT_FALSE(table.LockTable());
  table.UnlockTable();
  EXPECT_FALSE(table.TableIsLocked());
  EXPECT_FALSE(table.LockTable());  // the deferred release still holds it
  table.UnlockTable();
  directory_->CommitTransaction(false, true);
  EXPECT_EQ(RaisedError([&] { table.UnlockTable(); }).Code, KOLVEX_UNLOCKFAILED);
  Close(table);
}

// A table lock taken again after its release was deferred is the caller's
// once more: the transaction's end leaves it held, until the caller releases
// it.
TEST_F(DataTableTest, ATableLockTakenAgainInsideATransactionOutlivesItsCommit) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  TDataSession& other = testing::StartTestSession();
  TDataTable& seen = testing::OpenSharedTable(OpenDirectory(other), "Parts");

  directory_->StartTransaction(nullptr);
  EXPECT_FALSE(table.LockTable());
  table.UnlockTable();
  EXPECT_FALSE(table.LockTable());
  directory_->CommitTransaction(false, true);
  EXPECT_TRUE(table.TableIsLocked());
  EXPECT_EQ(RaisedError([&] { seen.LockTable(); }).Code, KOLVEX_LOCKED);

  table.UnlockTable();
  EXPECT_FALSE(table.TableIsLocked());
  EXPECT_EQ(RaisedError([&] { seen.LockTable(); }).Code, 0);
  seen.UnlockTable();
  GetDataSessions().CloseDataSession(&other);
  Close(table);
}

// A lock call or a transaction's start or rollback that fails on a damaged
// index header (change detection and rollback re-read it) keeps none of the
// locks it took: another session gets them all.
TEST_F(DataTableTest, FailuresAfterTakingALockLeaveNoLockBehind) {
  CreateTestTable(*directory_, "Parts");
  TDataTable& table = Open();
  TDataSession& other = testing::StartTestSession();
  TDataDirectory& otherDirectory = OpenDirectory(other);
  TDataTable& writer = testing::OpenSharedTable(otherDirectory, "Parts");
  const TFileBytes index = ReadFileBytes(FileOf("Parts.idx"));
  const std::vector<std::string> tables = {"Parts"};
  // Another session's write moves the data header's stamp, so that the next
  // change detection re-reads the index header, which is then cut short.
  const auto changeAndDamage = [&] {
    WriteFileBytes(FileOf("Parts.idx"), index);
    testing::AppendTestRecord(writer, 1);
    fs::resize_file(FileOf("Parts.idx"), 100);
  };
  const auto nothingHeld = [&] {
    EXPECT_TRUE(table.DataTableLocks()->LockStates().Empty());
    WriteFileBytes(FileOf("Parts.idx"), index);
    EXPECT_EQ(RaisedError([&] { writer.WriteLockTable(); }).Code, 0);
    writer.WriteUnlockTable();
    EXPECT_EQ(RaisedError([&] { otherDirectory.StartTransaction(&tables); }).Code, 0);
    otherDirectory.RollbackTransaction();
  };

  changeAndDamage();
  EXPECT_EQ(RaisedError([&] { table.ReadLockTable(); }).Code, KOLVEX_HEADERCORRUPT);
  nothingHeld();

  changeAndDamage();
  EXPECT_EQ(RaisedError([&] { table.WriteLockTable(); }).Code, KOLVEX_HEADERCORRUPT);
  nothingHeld();

  changeAndDamage();
  EXPECT_EQ(RaisedError([&] { directory_->StartTransaction(&tables); }).Code, KOLVEX_HEADERCORRUPT);
  EXPECT_FALSE(directory_->InTransaction());
  nothingHeld();

  // The rollback re-reads the headers too; the record whose release it
  // deferred is released all the same.
  directory_->StartTransaction(&tables);
  EXPECT_FALSE(table.LockRecord(1));
  table.UnlockRecord(1);
  fs::resize_file(FileOf("Parts.idx"), 100);
  EXPECT_EQ(RaisedError([&] { directory_->RollbackTransaction(); }).Code, KOLVEX_HEADERCORRUPT);
  EXPECT_FALSE(table.InTransaction());
  EXPECT_FALSE(table.CheckForTransactionRecordLock(1));
  nothingHeld();
  EXPECT_EQ(RaisedError([&] { writer.LockRecord(1); }).Code, 0);
  writer.UnlockRecord(1);

  GetDataSessions().CloseDataSession(&other);
  Close(table);
}

}  // namespace
}  // namespace kolvex
