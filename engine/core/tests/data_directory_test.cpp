// Database directories: the shared-table list, table files, temporary names,
// registered cursors and statements, and transactions, within one process
// and between processes.
#include "engine/core/database/data_directory.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/field_types.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/core/tests/transaction_triggers.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::RaisedError;
using testing::RecordTransactionTrigger;
using testing::ReadFileBytes;
using testing::TempDirectory;
using testing::TFileBytes;
using testing::TPeerProcess;
using testing::TRaisedError;
using testing::TTriggerCall;

// A table of one integer field, "Value": its null flag at offset 25 of the
// record, the value after it.
constexpr uint16_t kValueOffset = 25;

// The field takes five bytes of the record: the flag at offset 25 and the four value bytes at 26
// to 29. DataSize counts the value alone, so code that reads or writes the value has to add one to
// kValueOffset.
std::vector<TFieldDefinition> ValueField() {
  TFieldDefinition field;
  field.FieldNum = 1;
  field.FieldName = "Value";
  field.DataType = kDataTypeInteger;
  field.DataSize = 4;
  field.Offset = kValueOffset;
  return {field};
}

// The table comes back open and exclusive. While it stays so, another open of the same name is
// refused, so a test that wants to share the table closes it first, which is what
// CreateClosedTable is for.
TDataTable& CreateTable(TDataDirectory& Database, const std::string& Name) {
  const std::vector<TFieldDefinition> fields = ValueField();
  return Database.CreateDataTable(Name, 0, 1, 0, false, "", "test table", 4096, 512, 0, fields, {},
                                  false, false, false);
}

void CreateClosedTable(TDataDirectory& Database, const std::string& Name) {
  Database.CloseDataTable(CreateTable(Database, Name), false, false, false, false);
}

// Opens for sharing unless told otherwise. A further shared open of a listed table returns the
// same object and raises its use count, so each successful call needs its own CloseTable.
TDataTable& OpenTable(TDataDirectory& Database, const std::string& Name, bool IsExclusive = false) {
  return Database.OpenDataTable(Name, "", IsExclusive, false, false, false, false, true);
}

void CloseTable(TDataDirectory& Database, TDataTable& Table) {
  Database.CloseDataTable(Table, false, false, false, false);
}

// Appends a live record holding Value as the table's writers do: under the
// table write lock, flushed before the lock goes.
void AppendRecord(TDataTable& Table, int32_t Value) {
  // Declared before the hold, so when the assertion below returns early the hold is destroyed
  // first and the lock last.
  testing::TTableWriteLock lock(Table);
  TRecordHold record;
  // Asks for the record one past the last used: with two records in the table this is number 3. A
  // failed assertion returns from this helper only, and the calling test runs on.
  ASSERT_TRUE(
      Table.GetRecord(nullptr, Table.PhysicalRecordsUsed() + 1, false, kReadNoDirection, record));
  record->SetStatus(kRecordLive);
  // Read after GetRecord and without adding one, so it counts on that call having moved the used
  // count on to the new record. In an empty table the count goes from 0 to 1 and the record gets
  // number 1, the number the encrypted-table test writes out by hand.
  record->SetOriginalNumber(Table.PhysicalRecordsUsed());
  record->SetID(Table.GetNextRecordID());
  uint8_t* field = record->Buffer() + kValueOffset;
  // A flag of 1 marks the value as present. The value is copied bytewise because its offset, 26,
  // is not a multiple of four.
  field[0] = 1;
  std::memcpy(field + 1, &Value, sizeof Value);
  Table.IncRecordCount();
  record.Release();
  // Outside a transaction this brings the record into the files, which some tests then compare
  // byte for byte. Inside one the data file keeps its old bytes until the commit, as the rollback
  // test checks.
  Table.FlushBuffers();
}

// Gives each test its own folder with one session and one database on it. A test that calls
// CloseSession itself opens a session again before it ends, because TearDown closes whatever the
// session member points to.
class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TDataEngine& engine = GetDataEngine();
    // The engine is shared by the whole process, so what is set here outlasts the test and
    // TearDown has to put the retry settings back. The read-only test looks for the lock file
    // under this same name in its folder.
    engine.Initialize("kolvex.lck");
    // Contention gives up after a few quick retries.
    engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 3;
    engine.FReadLockWaitTime = engine.FWriteLockWaitTime = engine.FTransLockWaitTime = 1;
    OpenSession();
  }
  // Clearing the trigger matters for the tests that follow: its client data can point to a vector
  // local to the test body, which is gone by now. For the same reason a test that records trigger
  // calls ends its transactions before it returns.
  void TearDown() override {
    CloseSession();
    TDataEngine& engine = GetDataEngine();
    engine.FReadLockRetries = engine.FWriteLockRetries = engine.FTransLockRetries = 32768;
    engine.FReadLockWaitTime = engine.FWriteLockWaitTime = engine.FTransLockWaitTime = 3;
    engine.SetTransactionTriggerCallback(nullptr, nullptr);
  }

  // The low retry counts make a refused lock come back quickly instead of holding up the test. The
  // database belongs to the session, and the fixture keeps plain pointers to both.
  void OpenSession(bool ReadOnly = false) {
    session = GetDataSessions().StartDataSession();
    session->SetLockRetries(2);
    session->SetLockWait(1);
    database = &session->OpenDataDirectory("Parts", folder.path(), false, false, ReadOnly);
  }
  // The database goes with its session, so both pointers are cleared. References to tables a test
  // took from it are dead after this call as well.
  void CloseSession() {
    GetDataSessions().CloseDataSession(session);
    session = nullptr;
    database = nullptr;
  }

  std::string FileName(const std::string& Name) const { return folder / Name; }

  TempDirectory folder;
  TDataSession* session = nullptr;
  TDataDirectory* database = nullptr;
};

// ---- The table list ----

TEST_F(DirectoryTest, TablesAreFoundWithOrWithoutTheExtensionAndSharedOnce) {
  CreateClosedTable(*database, "Parts");
  CreateClosedTable(*database, "Makers");
  EXPECT_TRUE(std::filesystem::exists(FileName("Parts.dat")));
  EXPECT_TRUE(std::filesystem::exists(FileName("Parts.idx")));
  std::vector<std::string> names = database->ListTableNames(false);
  // The order of the listing is not what is tested, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Makers", "Parts"}));
  EXPECT_FALSE(database->HasOpenTables());

  // The spellings show that case, surrounding blanks and the extension do not matter. The last row
  // asks for open tables only: the files of Parts exist, yet the answer is false because nothing
  // has it open.
  const struct {
    const char* Name;
    bool OpenOnly;
    bool Exists;
  } closed[] = {{"Parts", false, true},       {"Parts.dat", false, true}, {"PARTS", false, true},
                {" parts.DAT ", false, true}, {"Missing", false, false},  {"Parts", true, false}};
  for (const auto& c : closed)
    EXPECT_EQ(database->DataTableExists(c.Name, c.OpenOnly, false), c.Exists) << c.Name;

  TDataTable& first = OpenTable(*database, "Parts");
  TDataTable& second = OpenTable(*database, "parts.dat");
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(first.UseCount(), 2);
  EXPECT_EQ(first.TableName(), "Parts");
  EXPECT_EQ(database->DataTableList().size(), 1u);
  EXPECT_TRUE(database->DataTableExists("Parts.dat", true, false));
  EXPECT_FALSE(database->DataTableExists("Makers", true, false));

  // Both closes go through the same reference because first and second are one object. The count
  // goes from 2 to 1 and the table stays listed, then from 1 to 0 and it leaves the list.
  CloseTable(*database, first);
  EXPECT_TRUE(database->DataTableExists("Parts", true, false));
  CloseTable(*database, first);
  EXPECT_FALSE(database->HasOpenTables());

  // This table is built on the database but never entered in its list, so closing it must raise an
  // error that carries the table's own name.
  TDataTable stray(*database);
  stray.SetTableName("Stray");
  EXPECT_EQ(RaisedError([&] { CloseTable(*database, stray); }),
            (TRaisedError{KOLVEX_OSENOENT, "Stray"}));
}

TEST_F(DirectoryTest, InMemoryDatabaseKeepsItsTablesAmongTheMemoryFiles) {
  TDataDirectory& memory = session->OpenDataDirectory("Memory", "", false, false);
  ASSERT_TRUE(memory.InMemory());
  CreateClosedTable(memory, "Scratch");
  EXPECT_EQ(memory.ListTableNames(false), std::vector<std::string>{"Scratch"});
  EXPECT_TRUE(memory.DataTableExists("Scratch.dat", false, false));
  EXPECT_FALSE(database->DataTableExists("Scratch", false, false));
  // The path is relative, so this looks in the working directory: a table of the in-memory
  // database must not turn up there as a file.
  EXPECT_FALSE(std::filesystem::exists("Scratch.dat"));
  memory.DeleteDataTable("Scratch");
  EXPECT_FALSE(memory.DataTableExists("Scratch", false, false));
}

TEST_F(DirectoryTest, TablesInUseRefuseExclusiveOpensAndFileChanges) {
  CreateClosedTable(*database, "Parts");
  TDataTable& shared = OpenTable(*database, "Parts");
  // One shared use is enough to refuse four operations with the same error: an exclusive open, a
  // create over the table, a delete and a rename. The rename reports the old name, not the new
  // one.
  const TRaisedError inUse{KOLVEX_OSEACCES, "Parts"};
  EXPECT_EQ(RaisedError([&] { OpenTable(*database, "Parts", true); }), inUse);
  EXPECT_EQ(RaisedError([&] { CreateTable(*database, "Parts"); }), inUse);
  EXPECT_EQ(RaisedError([&] { database->DeleteDataTable("Parts"); }), inUse);
  EXPECT_EQ(RaisedError([&] { database->RenameDataTable("Parts", *database, "Other", false); }),
            inUse);
  CloseTable(*database, shared);

  TDataTable& exclusive = OpenTable(*database, "Parts", true);
  EXPECT_TRUE(exclusive.Exclusive());
  // The refusal works the other way round too: while one user holds the table exclusively, a
  // shared open fails, even from the same session.
  EXPECT_EQ(RaisedError([&] { OpenTable(*database, "Parts"); }), inUse);
  CloseTable(*database, exclusive);
  // An empty list after a single close shows that the refused open did not add to the use count.
  EXPECT_FALSE(database->HasOpenTables());
}

TEST_F(DirectoryTest, KeptOpenTablesStayListedYetCanBeDeletedAndRenamed) {
  database->SetKeepTablesOpen(true);
  CreateClosedTable(*database, "Parts");
  CreateClosedTable(*database, "Makers");
  // A created table is exclusive, so it closed; a shared one stays.
  EXPECT_FALSE(database->HasOpenTables());
  TDataTable& parts = OpenTable(*database, "Parts");
  // With the setting on, closing the last use leaves the table listed and its files open. That is
  // why the exclusive open below is still refused although nobody uses the table, while the rename
  // and the delete go through.
  CloseTable(*database, parts);
  ASSERT_TRUE(database->DataTableExists("Parts", true, false));
  EXPECT_TRUE(parts.IsOpen());
  EXPECT_EQ(RaisedError([&] { OpenTable(*database, "Parts", true); }),
            (TRaisedError{KOLVEX_OSEACCES, "Parts"}));

  database->RenameDataTable("Parts", *database, "Amplifiers", false);
  // The rename has to deal with a table that is being kept open, and the database's setting must
  // still be on afterwards.
  EXPECT_TRUE(database->KeepTablesOpen());
  EXPECT_TRUE(database->DataTableExists("Amplifiers", true, false));
  EXPECT_FALSE(database->DataTableExists("Parts", false, false));
  EXPECT_TRUE(std::filesystem::exists(FileName("Amplifiers.idx")));
  TDataTable& renamed = OpenTable(*database, "Amplifiers");
  // The shared object follows the rename: it is listed under the new name, and references taken
  // before the rename stay good.
  EXPECT_EQ(&renamed, &parts);
  CloseTable(*database, renamed);

  database->DeleteDataTable("Amplifiers");
  EXPECT_FALSE(database->DataTableExists("Amplifiers", false, false));
  EXPECT_FALSE(std::filesystem::exists(FileName("Amplifiers.dat")));
  // Tables that are not listed are handled all the same.
  database->DeleteDataTable("Makers.dat");
  EXPECT_FALSE(std::filesystem::exists(FileName("Makers.dat")));
}

// Under the keep-open setting a failed open still leaves the table closed:
// the next open tries again instead of passing a table with no open files.
TEST_F(DirectoryTest, AFailedOpenOfAKeptOpenTableLeavesItClosed) {
  database->SetKeepTablesOpen(true);
  CreateClosedTable(*database, "Parts");
  TDataTable& parts = OpenTable(*database, "Parts");
  AppendRecord(parts, 7);
  CloseTable(*database, parts);
  // Both files are saved while they hold the one record, so that they can be put back later and
  // the same table opened from them.
  const TFileBytes data = ReadFileBytes(FileName("Parts.dat"));
  const TFileBytes index = ReadFileBytes(FileName("Parts.idx"));
  // A delete that fails leaves the table listed and closed, with its files
  // as they were: a directory where its index file belongs cannot be held
  // or deleted as a file. Its data file then goes by other means.
  std::filesystem::remove(FileName("Parts.idx"));
  std::filesystem::create_directory(FileName("Parts.idx"));
  EXPECT_EQ(RaisedError([&] { database->DeleteDataTable("Parts"); }).Code, KOLVEX_OSEACCES);
  ASSERT_TRUE(database->DataTableExists("Parts", true, false));
  EXPECT_TRUE(std::filesystem::exists(FileName("Parts.dat")));
  std::filesystem::remove(FileName("Parts.idx"));
  std::filesystem::remove(FileName("Parts.dat"));

  // The second attempt is the one that matters. Had the first failure left the table marked open
  // or its use count at 1, the second open would hand out a table without files instead of raising
  // the error again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    EXPECT_EQ(RaisedError([&] { OpenTable(*database, "Parts"); }),
              (TRaisedError{KOLVEX_OSENOENT, "Parts"}))
        << attempt;
    EXPECT_FALSE(parts.IsOpen()) << attempt;
    EXPECT_EQ(parts.UseCount(), 0) << attempt;
  }

  // With its files back the table opens again, as the same shared table.
  std::ofstream(FileName("Parts.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Each stream is a temporary that is flushed and closed at the end of its statement, so both
  // files are complete before the table is opened.
  std::ofstream(FileName("Parts.idx"), std::ios::binary)
      .write(reinterpret_cast<const char*>(index.data()),
             static_cast<std::streamsize>(index.size()));
  TDataTable& again = OpenTable(*database, "Parts");
  EXPECT_EQ(&again, &parts);
  EXPECT_EQ(again.RecordCount(), 1);
  CloseTable(*database, again);
}

// A create that fails over a kept-open table leaves it shared as it was:
// once the table exists again, it opens.
TEST_F(DirectoryTest, AFailedCreateOverAKeptOpenTableLeavesItShared) {
  database->SetKeepTablesOpen(true);
  CreateClosedTable(*database, "Parts");
  TDataTable& parts = OpenTable(*database, "Parts");
  CloseTable(*database, parts);
  // A directory where the index file belongs fails the create after it
  // made the data file.
  std::filesystem::remove(FileName("Parts.idx"));
  std::filesystem::create_directory(FileName("Parts.idx"));
  // RaisedError gives code 0 when nothing was raised. Which error the create ends with is left
  // open here; it just has to fail.
  EXPECT_NE(RaisedError([&] { CreateTable(*database, "Parts"); }).Code, 0);
  ASSERT_TRUE(database->DataTableExists("Parts", true, false));
  // A create works on the table exclusively, and the failure has to undo that on the listed
  // object. If it stayed exclusive, the shared open at the end of the test would be refused.
  EXPECT_FALSE(parts.Exclusive());
  EXPECT_FALSE(parts.IsOpen());

  std::filesystem::remove(FileName("Parts.idx"));
  // The table is made anew through a second session with its own database object, so the first
  // session's listed table plays no part in the create and its later open alone is tested.
  TDataSession* other = GetDataSessions().StartDataSession();
  CreateClosedTable(other->OpenDataDirectory("Parts", folder.path(), false, false), "Parts");
  GetDataSessions().CloseDataSession(other);
  TDataTable& again = OpenTable(*database, "Parts");
  EXPECT_EQ(&again, &parts);
  CloseTable(*database, again);
}

TEST_F(DirectoryTest, TableMovedIntoAnotherDatabaseLeavesThisOnesList) {
  TempDirectory otherFolder;
  TDataDirectory& other = session->OpenDataDirectory("Other", otherFolder.path(), false, false);
  database->SetKeepTablesOpen(true);
  CreateClosedTable(*database, "Parts");
  // After this the table has no user but is still listed and kept open, so the move below has to
  // take it off the list as well as move its files.
  CloseTable(*database, OpenTable(*database, "Parts"));

  database->RenameDataTable("Parts", other, "Parts", false);
  EXPECT_FALSE(database->DataTableExists("Parts", false, false));
  EXPECT_TRUE(other.DataTableExists("Parts", false, false));
  TDataTable& moved = OpenTable(other, "Parts");
  EXPECT_EQ(moved.RecordCount(), 0);
  CloseTable(other, moved);
}

TEST_F(DirectoryTest, ReadOnlyDatabaseRefusesWritesAndStartsNoTransaction) {
  CreateClosedTable(*database, "Parts");
  CloseSession();
  // The session is closed before the rights change. Mode 0444 leaves read rights only, so for an
  // ordinary user the read-only session has to manage with a lock file it cannot write.
  ASSERT_EQ(chmod(FileName("kolvex.lck").c_str(), 0444), 0);
  OpenSession(true);
  ASSERT_TRUE(database->ReadOnly());

  const TRaisedError readOnly{KOLVEX_OSEACCES, "Parts"};
  EXPECT_EQ(RaisedError([&] { CreateTable(*database, "Parts"); }), readOnly);
  EXPECT_EQ(RaisedError([&] { database->DeleteDataTable("Parts"); }), readOnly);
  EXPECT_EQ(RaisedError([&] { database->RenameDataTable("Parts", *database, "X", false); }),
            readOnly);
  // Elsewhere the helper's result is compared by code and name. Here the exception itself is
  // caught to read its database name, which is the folder's path and not the name Parts under
  // which the database was opened.
  try {
    database->CheckNotReadOnly("Parts");
    FAIL() << "a read-only database accepted a write";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorDatabaseName, folder.path());
  }

  TDataTable& parts = OpenTable(*database, "Parts");
  // Starting a transaction on a read-only database raises no error but has no effect, so there is
  // nothing to commit or roll back before the table is closed.
  database->StartTransaction(nullptr);
  EXPECT_FALSE(database->InTransaction());
  EXPECT_FALSE(parts.InTransaction());
  CloseTable(*database, parts);
}

// ---- Temporary names ----

TEST_F(DirectoryTest, TempTableNamesCarryProcessAndThreadAndSkipTakenOnes) {
  // With process 120 and thread 7 the prefix is "120_7_" and the first name "120_7_0.dat". The
  // number then moves past taken names: 1 once table 0 exists, 2 once table 1 is open.
  const std::string prefix =
      std::to_string(CurrentProcessID()) + "_" + std::to_string(CurrentThreadID()) + "_";
  EXPECT_EQ(database->GetTempDataTableName(), prefix + "0.dat");
  CreateClosedTable(*database, prefix + "0.dat");
  EXPECT_EQ(database->GetTempDataTableName(), prefix + "1.dat");
  // An open table of that name counts too, before its files are flushed.
  TDataTable& open = CreateTable(*database, prefix + "1");
  EXPECT_EQ(database->GetTempDataTableName(), prefix + "2.dat");
  CloseTable(*database, open);

  std::string otherThread;
  // The join comes before the name is read, so the two threads never touch the string at once. The
  // prefix ends in an underscore, which keeps thread 71 from passing for thread 7: "120_71"
  // differs from "120_7_".
  std::thread([&] { otherThread = database->GetTempDataTableName(); }).join();
  EXPECT_NE(otherThread.substr(0, prefix.size()), prefix);
}

// ---- Registered cursors and statements ----

struct TRegistrationLog {
  // The log lives outside the doubles, so it can still be read after they are freed. Doubles that
  // share a log add up in it, and ClientData holds the last pointer passed in.
  int Resets = 0;
  int Destroyed = 0;
  void* ClientData = nullptr;
};

// Stands in for a cursor or statement: unregisters itself when freed, as
// the real ones do.
template <typename Interface, void (TDataDirectory::*Remove)(Interface&)>
class TRegisteredDouble : public Interface {
 public:
  TRegisteredDouble(TDataDirectory& Owner, TRegistrationLog& Log) : FOwner(Owner), FLog(Log) {}
  // Remove is the member function given as a template argument, called on the owning database.
  // That lets one class stand for both cursors and statements, which unregister through different
  // methods. The database must therefore still accept the call while it is freeing its own
  // registered objects.
  ~TRegisteredDouble() override {
    (FOwner.*Remove)(*this);
    ++FLog.Destroyed;
  }
  void Reset() override { ++FLog.Resets; }
  void CheckCallbacks(void* NewClientData) override { FLog.ClientData = NewClientData; }

 private:
  TDataDirectory& FOwner;
  TRegistrationLog& FLog;
};

using TCursorDouble = TRegisteredDouble<TRegisteredCursor, &TDataDirectory::RemoveDataCursor>;
using TStatementDouble =
    TRegisteredDouble<TRegisteredStatement, &TDataDirectory::RemoveQueryStatement>;

// An owner's object that counts how often it was freed.
class TCountedObject : public TCallbackObject {
 public:
  // Holds a reference to the counter, which must outlive the object because the destructor writes
  // to it.
  explicit TCountedObject(int& Freed) : FFreed(Freed) {}
  ~TCountedObject() override { ++FFreed; }

 private:
  int& FFreed;
};

TEST_F(DirectoryTest, RegisteredCursorsAndStatementsAreResetRepointedAndFreed) {
  int ownerObjectsFreed = 0;
  // The database takes ownership here. The object lives until Reset lets go of it, which the
  // counter shows further down.
  database->SetCallbackDatabaseObject(std::make_unique<TCountedObject>(ownerObjectsFreed));
  TRegistrationLog cursors;
  TRegistrationLog statements;
  auto* gone = new TCursorDouble(*database, cursors);
  database->AddDataCursor(*gone);
  // No pointer is kept to this cursor or to the statement below, since the database frees them
  // when it is closed. Only the first cursor is deleted by hand, to show that an object may go
  // earlier.
  database->AddDataCursor(*new TCursorDouble(*database, cursors));
  database->AddQueryStatement(*new TStatementDouble(*database, statements));
  delete gone;  // unregisters itself
  EXPECT_EQ(cursors.Destroyed, 1);

  int owner = 0;
  // The call is made on the session and reaches the registered objects through its database, each
  // of which is handed the new client data pointer.
  session->CheckCallbacks(&owner);
  EXPECT_EQ(cursors.ClientData, &owner);
  EXPECT_EQ(statements.ClientData, &owner);

  database->Reset();
  // Two cursors wrote to this log, but one was already deleted, so a count of 1 shows that the
  // reset reached just the cursor still registered.
  EXPECT_EQ(cursors.Resets, 1);
  EXPECT_EQ(statements.Resets, 1);
  EXPECT_EQ(ownerObjectsFreed, 1);
  EXPECT_EQ(database->CallbackDatabaseObject(), nullptr);

  // Freeing the database frees those still registered, once each.
  session->CloseDataDirectory(*database);
  database = nullptr;
  // One cursor was freed by hand and one by the database. A cursor left on the list after its
  // deletion, or freed twice, would spoil this count.
  EXPECT_EQ(cursors.Destroyed, 2);
  EXPECT_EQ(statements.Destroyed, 1);
}

// ---- Transactions in one process ----

TEST_F(DirectoryTest, WholeDatabaseTransactionTakesInTablesOpenedLater) {
  std::vector<TTriggerCall> calls;
  GetDataEngine().SetTransactionTriggerCallback(&calls, RecordTransactionTrigger);
  CreateClosedTable(*database, "Parts");
  CreateClosedTable(*database, "Makers");
  TDataTable& parts = OpenTable(*database, "Parts");

  database->StartTransaction(nullptr);
  database->StartTransaction(nullptr);  // a second start does nothing
  EXPECT_TRUE(database->InTransaction());
  EXPECT_FALSE(database->RestrictedTransaction());
  EXPECT_TRUE(parts.InTransaction());
  TDataTable& makers = OpenTable(*database, "Makers");
  EXPECT_TRUE(makers.InTransaction());

  // Without ReleaseLocks the transaction goes on, untold.
  database->CommitTransaction(false, false);
  EXPECT_TRUE(database->InTransaction());
  EXPECT_TRUE(makers.InTransaction());
  // A table closed inside the transaction stays listed until it ends.
  CloseTable(*database, makers);
  EXPECT_TRUE(database->DataTableExists("Makers", true, false));
  database->CommitTransaction(true, true);
  EXPECT_FALSE(database->InTransaction());
  EXPECT_FALSE(parts.InTransaction());
  EXPECT_FALSE(database->DataTableExists("Makers", true, false));
  // Type 0 is the start and type 1 the commit, with no table list because the transaction covers
  // the whole database. The second start and the commit that let the transaction go on added no
  // entries.
  EXPECT_EQ(calls, (std::vector<TTriggerCall>{{0, std::nullopt}, {1, std::nullopt}}));

  // With triggers suppressed, a full start and rollback must leave the log at the two entries it
  // already has.
  database->SetSuppressTriggers(true);
  database->StartTransaction(nullptr);
  database->RollbackTransaction();
  EXPECT_EQ(calls.size(), 2u);
  CloseTable(*database, parts);
}

TEST_F(DirectoryTest, RestrictedTransactionCoversOnlyItsListedTables) {
  std::vector<TTriggerCall> calls;
  GetDataEngine().SetTransactionTriggerCallback(&calls, RecordTransactionTrigger);
  CreateClosedTable(*database, "Parts");
  CreateClosedTable(*database, "Makers");
  CreateClosedTable(*database, "Topics");
  TDataTable& topics = OpenTable(*database, "Topics");

  // Listed tables that are not open are opened for the transaction.
  const std::vector<std::string> listed = {"Makers.dat", "topics"};
  database->StartTransaction(&listed);
  EXPECT_TRUE(database->RestrictedTransaction());
  ASSERT_EQ(database->TransactionDataTableList().size(), 2u);
  EXPECT_TRUE(database->DataTableExists("Makers", true, false));
  EXPECT_TRUE(topics.InTransaction());
  // Unlike in a whole-database transaction, a table opened after the start stays outside.
  TDataTable& parts = OpenTable(*database, "Parts");
  EXPECT_FALSE(parts.InTransaction());

  // Lock order: ascending table ids of the lock file.
  const auto& order = database->TransactionDataTableList();
  // With a single fixed order, two sessions that list the same tables in different orders cannot
  // each hold a lock the other is waiting for.
  EXPECT_LT(order[0]->DataTableLocks()->TableID(), order[1]->DataTableLocks()->TableID());

  database->RollbackTransaction();
  EXPECT_FALSE(topics.InTransaction());
  // The table opened only for the transaction went with it.
  EXPECT_FALSE(database->DataTableExists("Makers", true, false));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Type, 0);
  // Type 2 is the rollback. Its table list is compared after sorting, and it holds the tables' own
  // names, not the spellings given at the start.
  EXPECT_EQ(calls[1].Type, 2);
  ASSERT_TRUE(calls[1].Tables.has_value());
  std::vector<std::string> tables = *calls[1].Tables;
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"Makers", "Topics"}));
  CloseTable(*database, parts);
  CloseTable(*database, topics);
}

TEST_F(DirectoryTest, RollbackRestoresTheRecordCountAndTheFiles) {
  CreateClosedTable(*database, "Parts");
  TDataTable& parts = OpenTable(*database, "Parts");
  AppendRecord(parts, 1);
  AppendRecord(parts, 2);
  const TFileBytes data = ReadFileBytes(FileName("Parts.dat"));
  const TFileBytes index = ReadFileBytes(FileName("Parts.idx"));

  database->StartTransaction(nullptr);
  // Three more records bring the count from 2 to 5. The rollback has to take back both the count
  // kept in memory and whatever the files would have received.
  for (int32_t value = 3; value <= 5; ++value) AppendRecord(parts, value);
  EXPECT_EQ(parts.RecordCount(), 5);
  database->RollbackTransaction();
  EXPECT_EQ(parts.RecordCount(), 2);
  EXPECT_EQ(ReadFileBytes(FileName("Parts.dat")), data);
  EXPECT_EQ(ReadFileBytes(FileName("Parts.idx")), index);

  database->StartTransaction(nullptr);
  AppendRecord(parts, 3);
  // AppendRecord has already flushed at this point, yet the file is unchanged: inside a
  // transaction the flush does not reach it, and the commit below does the writing.
  EXPECT_EQ(ReadFileBytes(FileName("Parts.dat")), data);
  database->CommitTransaction(true, true);
  EXPECT_NE(ReadFileBytes(FileName("Parts.dat")), data);
  CloseTable(*database, parts);

  // Closing a session in the middle of a transaction rolls it back.
  const TFileBytes committed = ReadFileBytes(FileName("Parts.dat"));
  TDataTable& again = OpenTable(*database, "Parts");
  // Two records from before and the one committed make 3; the three rolled back left no trace. The
  // record appended next is never committed, so closing the session must leave the file as it was
  // saved above.
  EXPECT_EQ(again.RecordCount(), 3);
  database->StartTransaction(nullptr);
  AppendRecord(again, 4);
  CloseSession();
  EXPECT_EQ(ReadFileBytes(FileName("Parts.dat")), committed);
  OpenSession();
}

TEST_F(DirectoryTest, ClosingASessionWritesEncryptedTablesBeforeItsPasswordsGo) {
  const std::vector<TFieldDefinition> fields = ValueField();
  TDataTable& table = database->CreateDataTable("Vault", 0, 1, 0, true, "secret", "", 4096, 512, 0,
                                                fields, {}, false, false, false);
  // An exclusive table writes its cached record only when it closes, and
  // it encrypts it with the session's password entry.
  TRecordHold record;
  ASSERT_TRUE(table.GetRecord(nullptr, 1, false, kReadNoDirection, record));
  record->SetStatus(kRecordLive);
  record->SetOriginalNumber(1);
  record->SetID(table.GetNextRecordID());
  uint8_t* field = record->Buffer() + kValueOffset;
  field[0] = 1;
  const int32_t secret = 4242;
  std::memcpy(field + 1, &secret, sizeof secret);
  table.IncRecordCount();
  // Released before the session closes, so that the hold does not outlive the table it points
  // into. The same variable is used again below for the reopened table.
  record.Release();
  // The table is deliberately not closed first: closing the session must close it, and so write
  // the record, while the password is still there to encrypt with.
  CloseSession();

  OpenSession();
  // The new session knows no passwords, so this one has to be added before the encrypted table is
  // opened.
  session->AddPassword("secret");
  TDataTable& vault = OpenTable(*database, "Vault");
  ASSERT_EQ(vault.RecordCount(), 1);
  ASSERT_TRUE(vault.GetRecord(nullptr, 1, false, kReadNoDirection, record));
  int32_t value = 0;
  std::memcpy(&value, record->Buffer() + kValueOffset + 1, sizeof value);
  record.Release();
  EXPECT_EQ(value, secret);
  CloseTable(*database, vault);
}

// ---- Transactions between processes ----

// What a transaction start raised in a peer: 0 for none.
uint16_t StartCode(TDataDirectory& Database, const std::vector<std::string>* TablesList) {
  // A start that succeeds is rolled back at once. The call therefore leaves nothing held, and
  // several can follow one another without the first affecting the next.
  const uint16_t code = RaisedError([&] { Database.StartTransaction(TablesList); }).Code;
  if (code == 0) Database.RollbackTransaction();
  return code;
}

// A peer with its own session on Folder, running Body on the database.
TPeerProcess Peer(const std::string& Folder,
                  const std::function<int(TPeerProcess&, TDataDirectory&)>& Body) {
  // Folder and Body are captured by value, because the function object made from a lambda at the
  // call ends with that statement while the peer may still need it. What Body itself captured by
  // reference must outlive the peer.
  return TPeerProcess([Folder, Body](TPeerProcess& Self) {
    TDataSession* session = GetDataSessions().StartDataSession();
    session->SetLockRetries(2);
    session->SetLockWait(1);
    // The body's return value becomes the status that Join reports, after the peer has closed its
    // session.
    const int status = Body(Self, session->OpenDataDirectory("Parts", Folder, false, false));
    GetDataSessions().CloseDataSession(session);
    return status;
  });
}

// Refuses by raising an error, not by returning false. Types other than 0 are let through, so a
// commit or a rollback would not be hindered.
bool RefuseTransactionStart(void*, uint8_t TriggerType, TDataSession*, TDataDirectory* Database,
                            const std::vector<std::string>*) {
  if (TriggerType == 0)
    GetDataEngine().RaiseError(KOLVEX_NOTSUFFTABLERIGHTS,
                               {.DatabaseName = Database->ProperDataDirectoryName()});
  return true;
}

// A start that its trigger refuses does not happen: no transaction, no table
// in one, and no transaction lock left for another session to wait on.
TEST_F(DirectoryTest, AStartItsTriggerRefusesLeavesNothingHeld) {
  CreateClosedTable(*database, "Parts");
  TDataTable& parts = OpenTable(*database, "Parts");
  TDataSession* otherSession = GetDataSessions().StartDataSession();
  otherSession->SetLockRetries(2);
  otherSession->SetLockWait(1);
  TDataDirectory& other = otherSession->OpenDataDirectory("Parts", folder.path(), false, false);
  const std::vector<std::string> listed = {"Parts"};
  // The loop covers a restricted start and then a whole-database one, for which the list pointer
  // is null. The cast gives both elements the same pointer type, without which the braced list has
  // no type to deduce.
  for (const std::vector<std::string>* tables : {&listed, static_cast<decltype(&listed)>(nullptr)}) {
    SCOPED_TRACE(tables != nullptr ? "restricted" : "whole database");
    GetDataEngine().SetTransactionTriggerCallback(nullptr, RefuseTransactionStart);
    EXPECT_EQ(RaisedError([&] { database->StartTransaction(tables); }).Code,
              KOLVEX_NOTSUFFTABLERIGHTS);
    // The trigger is removed before the checks, as the starts that follow are meant to succeed.
    GetDataEngine().SetTransactionTriggerCallback(nullptr, nullptr);
    EXPECT_FALSE(database->InTransaction());
    EXPECT_FALSE(parts.InTransaction());
    // The other session goes first, since a transaction lock left behind by the refused start
    // would show here as an error code. After that the refused database must be able to start one
    // too.
    EXPECT_EQ(StartCode(other, tables), 0);
    EXPECT_EQ(StartCode(*database, tables), 0);
  }
  GetDataSessions().CloseDataSession(otherSession);
  CloseTable(*database, parts);
}

TEST_F(DirectoryTest, TransactionLocksExcludeAsTheirTablesOverlap) {
  CreateClosedTable(*database, "T1");
  CreateClosedTable(*database, "T2");
  CloseSession();  // the peers share nothing with this process
  const std::vector<std::string> t1 = {"T1"};
  const std::vector<std::string> t2 = {"T2"};

  // The numbers sent mark the stages: 1 when the transaction on T1 holds, 2 when the
  // whole-database one holds, 3 when both are over. The values received are ignored; they just
  // tell the peer to go on.
  TPeerProcess holder = Peer(folder.path(), [&](TPeerProcess& Self, TDataDirectory& Database) {
    Database.StartTransaction(&t1);
    Self.Send(1);
    Self.Receive();
    Database.CommitTransaction(true, true);
    Database.StartTransaction(nullptr);
    Self.Send(2);
    Self.Receive();
    Database.RollbackTransaction();
    Self.Send(3);
    return 0;
  });
  // Waits at the head of each stage, then sends one code for each start tried. The test has to
  // read them in the same order: three in the first stage, two in the second, one in the last.
  TPeerProcess other = Peer(folder.path(), [&](TPeerProcess& Self, TDataDirectory& Database) {
    // While the holder's transaction covers T1.
    Self.Receive();
    Self.Send(StartCode(Database, &t2));
    Self.Send(StartCode(Database, &t1));
    Self.Send(StartCode(Database, nullptr));
    // While the holder's transaction covers the whole database.
    Self.Receive();
    Self.Send(StartCode(Database, &t2));
    Self.Send(StartCode(Database, nullptr));
    // After it.
    Self.Receive();
    Self.Send(StartCode(Database, nullptr));
    return 0;
  });

  ASSERT_EQ(holder.Receive(), 1);
  other.Send(0);
  EXPECT_EQ(other.Receive(), 0) << "disjoint restricted transactions run at once";
  EXPECT_EQ(other.Receive(), KOLVEX_TRANSLOCK) << "the same table is excluded";
  EXPECT_EQ(other.Receive(), KOLVEX_TRANSLOCK) << "a whole-database start is excluded";
  // The holder is let go on only after the results of the stage have been read, so the other peer
  // never tries a start while the holder is between two transactions.
  holder.Send(0);
  ASSERT_EQ(holder.Receive(), 2);
  other.Send(0);
  EXPECT_EQ(other.Receive(), KOLVEX_TRANSLOCK);
  EXPECT_EQ(other.Receive(), KOLVEX_TRANSLOCK);
  holder.Send(0);
  ASSERT_EQ(holder.Receive(), 3);
  other.Send(0);
  EXPECT_EQ(other.Receive(), 0);
  EXPECT_EQ(holder.Join(), 0);
  EXPECT_EQ(other.Join(), 0);
  OpenSession();
}

TEST_F(DirectoryTest, CommitMakesTheChangesVisibleToTheOtherProcess) {
  CreateClosedTable(*database, "Parts");
  CloseSession();
  TPeerProcess writer = Peer(folder.path(), [](TPeerProcess& Self, TDataDirectory& Database) {
    TDataTable& parts =
        Database.OpenDataTable("Parts", "", false, false, false, false, false, true);
    Database.StartTransaction(nullptr);
    AppendRecord(parts, 7);
    AppendRecord(parts, 8);
    Self.Send(1);
    Self.Receive();
    Database.CommitTransaction(false, true);
    Self.Send(2);
    // The writer waits here with its table open until the test has read the records, so what the
    // test sees comes from the commit and not from the writer closing down.
    Self.Receive();
    return 0;
  });
  ASSERT_EQ(writer.Receive(), 1);
  // Opened only after the writer reported its two appended records, so the count of 0 below is
  // read while they exist but are uncommitted.
  OpenSession();
  TDataTable& parts = OpenTable(*database, "Parts");
  EXPECT_EQ(parts.RecordCount(), 0) << "uncommitted records are not seen";
  writer.Send(0);
  ASSERT_EQ(writer.Receive(), 2);
  // The table was opened before the commit and still has its old count. Taking the read lock is
  // what makes it notice the change, and the true result reports that; the count then goes from 0
  // to 2.
  EXPECT_TRUE(parts.ReadLockTable()) << "the commit is detected";
  EXPECT_EQ(parts.RecordCount(), 2);
  TRecordHold record;
  ASSERT_TRUE(parts.GetRecord(nullptr, 2, false, kReadNoDirection, record));
  int32_t value = 0;
  std::memcpy(&value, record->Buffer() + kValueOffset + 1, sizeof value);
  // The hold is given up before the read lock, so the record is used entirely under the lock.
  // Record 2 is the writer's second append, hence the value 8.
  record.Release();
  parts.ReadUnlockTable();
  EXPECT_EQ(value, 8);
  writer.Send(0);
  EXPECT_EQ(writer.Join(), 0);
  CloseTable(*database, parts);
}

}  // namespace
}  // namespace kolvex
