/*
 * Drives a database component through its working life against real files in a temporary folder.
 * Most tests start from OpenData, which names the component, points it at the folder and fills a
 * small table by SQL; they then check results by selecting rows or by comparing the text of raised
 * errors. Name and directory have to be set before the first statement, because running one opens
 * the database. The engine instance and the default session are shared by the tests, so the engine
 * is shut down after each one and a changed session setting is put back.
 */
#include "engine/components/session/database.h"

#include <gtest/gtest.h>

#include "engine/components/session/session.h"
#include "engine/components/tests/database_rows.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/tests/temp_directory.h"

namespace kolvex {
namespace {

class DatabaseComponentTest : public ::testing::Test {
 protected:
  // Runs while the fixture's members still exist, so the engine is stopped before the component
  // and its folder go away.
  void TearDown() override { GetEngineInstance().SetActive(false); }

  // A database component "Data" of the default session on a fresh folder
  // holding table t(id, v) with two rows.
  TKolvexDatabase& OpenData() {
    Database.SetDatabaseName("Data");
    Database.SetDirectory(Folder.path());
    // There is no call to Open: Execute opens the database itself, which is why a later
    // SetDirectory is refused as being on an open database.
    Database.Execute("CREATE TABLE t (id INTEGER, v VARCHAR(10))");
    Database.Execute("INSERT INTO t VALUES (1, 'one')");
    Database.Execute("INSERT INTO t VALUES (2, 'two')");
    return Database;
  }

  // Declared before Database and so destroyed after it: the component is gone before the folder
  // object is.
  testing::TempDirectory Folder;
  TKolvexDatabase Database{nullptr};
};

using components_test::MessageOf;

TEST_F(DatabaseComponentTest, NamesAndStateErrors) {
  Database.SetDirectory("/a/b//");
  // Slashes become backslashes and the trailing ones are dropped.
  EXPECT_EQ(Database.Directory(), "\\a\\b");
  // A path is refused as a name and the name stays empty, which is what the failed Open on the
  // next line reports.
  EXPECT_EQ(MessageOf([&] { Database.SetDatabaseName("C:\\x"); }), "Database name 'C:\\x' is not valid");
  EXPECT_EQ(MessageOf([&] { Database.Open(); }), "Database name is missing");
  EXPECT_EQ(MessageOf([&] { Database.Commit(); }), "Cannot perform this operation on a closed database");
  OpenData();
  EXPECT_EQ(MessageOf([&] { Database.SetDirectory("/elsewhere"); }),
            "Cannot perform this operation on an open database");
  EXPECT_EQ(MessageOf([&] { Database.Commit(); }), "Database 'Data' has no active transaction");
  Database.StartTransaction();
  EXPECT_EQ(MessageOf([&] { Database.StartTransaction(); }),
            "Database 'Data' already has an active transaction");
  Database.Rollback();
  TKolvexDatabase second(nullptr);
  // Names are compared without regard to case, so "DATA" collides with the "Data" already in this
  // session.
  EXPECT_EQ(MessageOf([&] { second.SetDatabaseName("DATA"); }), "Database name 'DATA' already exists");
}

TEST_F(DatabaseComponentTest, ExecuteCountsRowsAndTransactionsKeepOrDrop) {
  OpenData();
  // The result is the number of rows changed; both rows have an id above 0.
  EXPECT_EQ(Database.Execute("UPDATE t SET v = 'x' WHERE id > 0"), 2);
  std::string events;
  // The handlers append to one string, so the final comparison checks the order of the events as
  // well as their number. Statements inside a transaction add nothing to it.
  Database.OnStartTransaction = [&](TKolvexDatabase*) { events += "start;"; };
  Database.OnCommit = [&](TKolvexDatabase*) { events += "commit;"; };
  Database.OnRollback = [&](TKolvexDatabase*) { events += "rollback;"; };
  Database.StartTransaction();
  Database.Execute("INSERT INTO t VALUES (3, 'kept')");
  Database.Commit();
  Database.StartTransaction();
  Database.Execute("INSERT INTO t VALUES (4, 'gone')");
  EXPECT_TRUE(Database.InTransaction());
  Database.Rollback();
  EXPECT_FALSE(Database.InTransaction());
  EXPECT_EQ(events, "start;commit;start;rollback;");
  EXPECT_EQ(components_test::SelectedRows(Database, "SELECT id FROM t ORDER BY id"), "1; 2; 3");
}

TEST_F(DatabaseComponentTest, TwoSessionsInOneProcessShareCommittedRows) {
  OpenData();
  TKolvexSession other(nullptr);
  // A second session may hold a database with the same name, "Data", on the same folder; names
  // clash only within one session.
  other.SetSessionName("Other");
  TKolvexDatabase otherData(&other);
  otherData.SetDatabaseName("Data");
  otherData.SetDirectory(Folder.path());
  // Run without StartTransaction, so the row is committed at once and the first session sees it in
  // its next query.
  otherData.Execute("INSERT INTO t VALUES (5, 'five')");
  EXPECT_EQ(components_test::SelectedRows(Database, "SELECT id FROM t ORDER BY id"), "1; 2; 5");
}

// A database opened by a path name lives while some component uses it and
// goes with the last close.
TEST_F(DatabaseComponentTest, TemporaryDatabaseLivesWhileUsed) {
  TKolvexSession& session = GetDefaultSession();
  // With connections kept, the last close would not be expected to drop the database. The default
  // session outlives this test, so the setting is restored at the end.
  session.KeepConnections = false;
  const int before = session.DatabaseCount();
  TKolvexDatabase* first = session.OpenDatabase(Folder.path());
  EXPECT_TRUE(first->Temporary());
  EXPECT_TRUE(first->Connected());
  // Opening the same path again returns the same component and raises its use count to 2, so two
  // closes are needed to remove it.
  EXPECT_EQ(session.OpenDatabase(Folder.path()), first);
  EXPECT_EQ(first->RefCount(), 2);
  // A temporary database counts in DatabaseCount but is not listed by name.
  EXPECT_TRUE(session.GetDatabaseNames().empty());
  session.CloseDatabase(first);
  EXPECT_EQ(session.DatabaseCount(), before + 1);
  // The last user lets go here and the database leaves the session, so the pointer must not be
  // used afterwards.
  session.CloseDatabase(first);
  EXPECT_EQ(session.DatabaseCount(), before);
  session.KeepConnections = true;
}

TEST_F(DatabaseComponentTest, BackupAndRestoreReportProgressToTheEnd) {
  OpenData();
  const std::string original = components_test::SelectedRows(Database, "SELECT id, v FROM t ORDER BY id");
  uint16_t lastBackup = 0, lastRestore = 0;
  // Each step reports from 0; the last report of the whole run is 100.
  Database.OnBackupProgress = [&](TKolvexDatabase*, const std::string&, uint16_t Percent) {
    lastBackup = Percent;
  };
  Database.OnRestoreProgress = [&](TKolvexDatabase*, const std::string&, uint16_t Percent) {
    lastRestore = Percent;
  };
  const std::string backupName = Folder.path() + "/saved.bkp";
  ASSERT_TRUE(Database.Backup(backupName, "both tables", 6, {"t"}));
  EXPECT_EQ(lastBackup, 100);
  // Emptying the table first means that rows equal to the original can only have come from the
  // backup.
  Database.Execute("DELETE FROM t");
  ASSERT_TRUE(Database.Restore(backupName, {"t"}));
  EXPECT_EQ(lastRestore, 100);
  EXPECT_EQ(components_test::SelectedRows(Database, "SELECT id, v FROM t ORDER BY id"), original);
  std::string description;
  TDateTime when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(Database.BackupInfo(backupName, description, when, tables));
  EXPECT_EQ(description, "both tables");
}

}  // namespace
}  // namespace kolvex
