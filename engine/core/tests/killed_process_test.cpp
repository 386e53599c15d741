// Processes killed (SIGKILL) at a random moment while they create a table,
// replace a table's files, back up or restore a database, and what the next
// process to open the database finds: a table that is whole or absent, never
// half-made, and no temporary file of the killed process. Every process that
// opens the database while another may is a forked peer; the parent checks
// the database between two rounds and closes it before it forks the next.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/base/error_codes.h"
#include "engine/core/database/backup.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/data_table.h"
#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/file_bytes.h"
#include "engine/core/tests/kill_loop.h"
#include "engine/core/tests/peer_process.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/tests/table_test_support.h"
#include "engine/core/tests/temp_directory.h"
#include "gtest/gtest.h"

namespace kolvex {
namespace {

using testing::GoneProcess;
using testing::kDone;
using testing::KillWhileWorking;
using testing::kWorking;
using testing::RaisedError;
using testing::TempDirectory;
using testing::TPeerProcess;

namespace fs = std::filesystem;

// The files of Folder named as the engine names its temporary files.
std::vector<std::string> TemporaryFiles(const std::string& Folder) {
  static const std::regex kTemporaryName(R"(\d+-\d+-\d+\.tmp)");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder)) {
    const std::string name = entry.path().filename();
    if (std::regex_match(name, kTemporaryName)) names.push_back(name);
  }
  return names;
}

// A table rebuilt to replace another is named as a database names the
// tables it makes (TDataDirectory::GetTempDataTableName): a move journal
// takes only such a table's files for another's.
const std::string kRebuilt = "4242_1_0";

class KilledProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::InitializeTestEngine(); }

  TDataDirectory& Database(TDataSession& Session) {
    return Session.OpenDataDirectory("Parts", folder.path(), false, false);
  }
  std::string FileName(const std::string& Name) const { return folder / Name; }

  TempDirectory folder;
};

// A create killed part-way leaves either the whole table or no table, whose
// files a delete removes; a delete that finds any of them succeeds.
TEST_F(KilledProcessTest, ATableWhoseCreationWasKilledIsWholeOrAbsent) {
  const std::vector<std::string> tableFiles = {"Parts.dat", "Parts.idx", "Parts.blb"};
  KillWhileWorking(
      [&](TPeerProcess& Parent) {
        TDataDirectory& database = Database(testing::StartTestSession());
        Parent.Send(kWorking);
        testing::CreateTestTable(database, "Parts", true);
        Parent.Send(kDone);
        return 0;
      },
      [&] {
        TDataSession& session = testing::StartTestSession();
        TDataDirectory& database = Database(session);
        bool anyFile = false;
        for (const std::string& file : tableFiles) anyFile = anyFile || fs::exists(FileName(file));
        if (database.DataTableExists("Parts", false, false)) {
          TDataTable* parts = nullptr;
          EXPECT_EQ(RaisedError([&] { parts = &testing::OpenSharedTable(database, "Parts"); }).Code,
                    0);
          if (parts != nullptr) {
            EXPECT_FALSE(parts->MissingIndex());
            EXPECT_EQ(parts->BlobFieldCount(), 1);
            database.CloseDataTable(*parts, false, false, false, false);
          }
        }
        EXPECT_EQ(RaisedError([&] { database.DeleteDataTable("Parts"); }).Code,
                  anyFile ? 0 : KOLVEX_OSENOENT);
        for (const std::string& file : tableFiles) EXPECT_FALSE(fs::exists(FileName(file))) << file;
        EXPECT_EQ(TemporaryFiles(folder.path()), std::vector<std::string>{});
        GetDataSessions().CloseDataSession(&session);
      });
}

// A backup or restore killed part-way leaves temporary files behind; the
// next open of the database removes them. The backup file is either absent
// or whole, and so is the table.
TEST_F(KilledProcessTest, TemporaryFilesOfKilledBackupsAndRestoresAreRemovedOnOpen) {
  ASSERT_EQ(testing::RunInChildProcess([&] {
              testing::InitializeTestEngine();
              TDataSession& session = testing::StartTestSession();
              testing::CreateTestTable(Database(session), "Parts", true);
              TDataTable& parts = testing::OpenSharedTable(Database(session), "Parts");
              for (int32_t i = 1; i <= 400; ++i) testing::AppendTestRecord(parts, i);
              GetDataSessions().CloseDataSession(&session);
              return 0;
            }),
            0);
  const std::string backupName = FileName("Parts.bak");
  int32_t roundsWithLeftovers = 0;
  KillWhileWorking(
      [&](TPeerProcess& Parent) {
        TDataDirectory& database = Database(testing::StartTestSession());
        Parent.Send(kWorking);
        const bool done = Backup(database, backupName, "", 9, {"Parts"}) &&
                          Restore(database, backupName, {"Parts"});
        Parent.Send(kDone);
        return done ? 0 : 1;
      },
      [&] {
        if (!TemporaryFiles(folder.path()).empty()) ++roundsWithLeftovers;
        TDataSession& session = testing::StartTestSession();
        TDataDirectory& database = Database(session);
        EXPECT_EQ(TemporaryFiles(folder.path()), std::vector<std::string>{});
        TDataTable& parts = testing::OpenSharedTable(database, "Parts");
        EXPECT_EQ(parts.RecordCount(), 400);
        EXPECT_EQ(testing::TestRecordValue(parts, 400), 400);
        std::string description;
        TDateTime when = 0;
        std::vector<std::string> tables;
        if (fs::exists(backupName)) {
          EXPECT_TRUE(BackupInfo(backupName, description, when, tables));
        }
        GetDataSessions().CloseDataSession(&session);
      });
  std::cout << "[ killed   ] " << roundsWithLeftovers << " rounds left temporary files\n";
}

// A table's files replaced by a rebuilt table's, killed part-way: the next
// process to open the table finds the old three files or the new three,
// byte for byte, never a mix, with the old ones as backups once the new are
// in place, and no temporary file left.
TEST_F(KilledProcessTest, AReplacementOfATablesFilesLeavesTheOldOrTheNewWhole) {
  const std::vector<std::string> extensions = {".dat", ".idx", ".blb"};
  const auto filesOf = [&](const std::string& Table, const std::vector<std::string>& Extensions) {
    std::vector<testing::TFileBytes> files;
    for (const std::string& extension : Extensions)
      files.push_back(testing::ReadFileBytes(FileName(Table + extension)));
    return files;
  };
  // Parts starts with 400 records; each rebuilt table has a different count,
  // so that no two sets of files are alike.
  int32_t nextCount = 400;
  const auto createTable = [&](const std::string& Name) {
    ASSERT_EQ(testing::RunInChildProcess([&] {
                testing::InitializeTestEngine();
                TDataSession& session = testing::StartTestSession();
                testing::CreateTestTable(Database(session), Name, true);
                TDataTable& table = testing::OpenSharedTable(Database(session), Name);
                for (int32_t i = 1; i <= nextCount; ++i) {
                  testing::AppendTestRecord(table, i);
                  if (i % 50 == 0) testing::CacheTestBlob(table, i, std::vector<uint8_t>(700, 7));
                }
                GetDataSessions().CloseDataSession(&session);
                return 0;
              }),
              0);
    ++nextCount;
  };
  createTable("Parts");
  std::vector<testing::TFileBytes> oldFiles;
  std::vector<testing::TFileBytes> newFiles;
  const auto prepareRound = [&] {
    createTable(kRebuilt);
    oldFiles = filesOf("Parts", extensions);
    newFiles = filesOf(kRebuilt, extensions);
  };
  prepareRound();
  int32_t roundsReplaced = 0;
  KillWhileWorking(
      [&](TPeerProcess& Parent) {
        TDataDirectory& database = Database(testing::StartTestSession());
        Parent.Send(kWorking);
        database.ReplaceDataTable(kRebuilt, "Parts", true);
        Parent.Send(kDone);
        return 0;
      },
      [&] {
        TDataSession& session = testing::StartTestSession();
        TDataDirectory& database = Database(session);
        TDataTable& parts = testing::OpenSharedTable(database, "Parts");
        const std::vector<testing::TFileBytes> found = filesOf("Parts", extensions);
        const bool replaced = found == newFiles;
        EXPECT_TRUE(replaced || found == oldFiles) << "a mix of old and new files";
        if (replaced) {
          ++roundsReplaced;
          EXPECT_EQ(filesOf("Parts", {".dbk", ".ibk", ".bbk"}), oldFiles);
          EXPECT_FALSE(database.DataTableExists(kRebuilt, false, false));
        }
        EXPECT_EQ(parts.RecordCount(), testing::TestRecordValue(parts, parts.RecordCount()));
        database.CloseDataTable(parts, false, false, false, false);
        if (!replaced) database.DeleteDataTable(kRebuilt);
        EXPECT_EQ(TemporaryFiles(folder.path()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(FileName("Parts.dat.mvj")));
        GetDataSessions().CloseDataSession(&session);
        prepareRound();
      });
  std::cout << "[ killed   ] " << roundsReplaced << " rounds found the new files\n";
}

// The journal a killed replacement leaves, written here by hand: its first
// move done, the other two not. Whoever opens the database or the table
// next finishes it, unless the process that wrote it still runs.
TEST_F(KilledProcessTest, AMoveJournalOfAGoneProcessIsFinishedByTheNextOpen) {
  const pid_t gone = GoneProcess();
  const auto journal = [](int32_t Writer) {
    std::vector<std::pair<std::string, std::string>> moves;
    for (const std::string extension : {".idx", ".blb", ".dat"})
      moves.emplace_back(kRebuilt + extension, "Parts" + extension);
    return testing::MoveJournalBytes(Writer, moves);
  };
  const std::vector<std::string> extensions = {".dat", ".idx", ".blb"};
  const auto filesOf = [&](const std::string& Table) {
    std::vector<testing::TFileBytes> files;
    for (const std::string& extension : extensions)
      files.push_back(testing::ReadFileBytes(FileName(Table + extension)));
    return files;
  };
  // Each case: who wrote the journal, and whether the database is open
  // already when it appears (so that only the table's open can see it).
  const struct {
    int32_t Writer;
    bool DatabaseOpenFirst;
    bool Finished;
  } cases[] = {{gone, false, true}, {gone, true, true}, {getpid(), false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.DatabaseOpenFirst) + " " + std::to_string(c.Finished));
    TDataSession& session = testing::StartTestSession();
    TDataDirectory* database = &Database(session);
    testing::CreateTestTable(*database, "Parts", true);
    testing::CreateTestTable(*database, kRebuilt, true);
    TDataTable& rebuilt = testing::OpenSharedTable(*database, kRebuilt);
    testing::AppendTestRecord(rebuilt, 42);
    database->CloseDataTable(rebuilt, false, false, false, false);
    const std::vector<testing::TFileBytes> oldFiles = filesOf("Parts");
    const std::vector<testing::TFileBytes> newFiles = filesOf(kRebuilt);
    if (!c.DatabaseOpenFirst) GetDataSessions().CloseDataSession(&session);
    fs::rename(FileName(kRebuilt + ".idx"), FileName("Parts.idx"));
    testing::WriteFileBytes(FileName("Parts.dat.mvj"), journal(c.Writer));
    if (!c.DatabaseOpenFirst) database = &Database(testing::StartTestSession());
    if (c.Finished) {
      TDataTable& parts = testing::OpenSharedTable(*database, "Parts");
      EXPECT_EQ(parts.RecordCount(), 1);
      database->CloseDataTable(parts, false, false, false, false);
      EXPECT_EQ(filesOf("Parts"), newFiles);
      EXPECT_FALSE(fs::exists(FileName("Parts.dat.mvj")));
    } else {
      EXPECT_EQ(filesOf("Parts")[0], oldFiles[0]);
      EXPECT_TRUE(fs::exists(FileName("Parts.dat.mvj")));
    }
    GetDataSessions().CloseDataSession(&database->DataSession());
    for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
  }
}

// A rename killed after its first file moved leaves its journal under the
// old name and the new; an open of either name, with the database open
// before the kill, finishes the move: the table is whole under the new name,
// and neither journal stays.
TEST_F(KilledProcessTest, ARenameKilledPartWayIsFinishedByAnOpenOfEitherName) {
  std::vector<std::pair<std::string, std::string>> moves;
  for (const std::string extension : {".idx", ".blb", ".dat"})
    moves.emplace_back("Parts" + extension, "Moved" + extension);
  moves.emplace_back("", "Moved.dat.mvj");
  moves.emplace_back("", "Parts.dat.mvj");
  const testing::TFileBytes journal = testing::MoveJournalBytes(GoneProcess(), moves);
  for (const std::string opened : {"Parts", "Moved"}) {
    SCOPED_TRACE(opened);
    TDataSession& session = testing::StartTestSession();
    TDataDirectory& database = Database(session);
    testing::CreateTestTable(database, "Parts", true);
    TDataTable& parts = testing::OpenSharedTable(database, "Parts");
    testing::AppendTestRecord(parts, 42);
    database.CloseDataTable(parts, false, false, false, false);
    fs::rename(FileName("Parts.idx"), FileName("Moved.idx"));
    testing::WriteFileBytes(FileName("Parts.dat.mvj"), journal);
    testing::WriteFileBytes(FileName("Moved.dat.mvj"), journal);

    EXPECT_EQ(RaisedError([&] {
                database.CloseDataTable(testing::OpenSharedTable(database, opened), false, false,
                                        false, false);
              }).Code,
              opened == "Parts" ? KOLVEX_OSENOENT : 0);
    EXPECT_FALSE(database.DataTableExists("Parts", false, false));
    TDataTable& moved = testing::OpenSharedTable(database, "Moved");
    EXPECT_FALSE(moved.MissingIndex());
    EXPECT_EQ(testing::TestRecordValue(moved, 1), 42);
    database.CloseDataTable(moved, false, false, false, false);
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(folder.path()))
      if (entry.path().extension() != ".lck") files.push_back(entry.path().filename());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Moved.blb", "Moved.dat", "Moved.idx"}));
    GetDataSessions().CloseDataSession(&session);
    for (const auto& entry : fs::directory_iterator(folder.path())) fs::remove(entry.path());
  }
}

// Which temporary files go: only those of the engine's naming whose process
// has gone and that no process has open.
TEST_F(KilledProcessTest, OnlyTemporaryFilesOfProcessesThatHaveGoneAreRemoved) {
  const pid_t gone = [] {
    TPeerProcess child([](TPeerProcess&) { return 0; });
    const pid_t pid = child.Pid();
    child.Join();
    return pid;
  }();
  ASSERT_FALSE(ProcessExists(gone));
  const std::string goneID = std::to_string(gone);
  // Killed but not reaped: its parent (this test) waits for it only at the end.
  const pid_t zombie = fork();
  if (zombie == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(zombie, 0);
  kill(zombie, SIGKILL);
  siginfo_t exited{};
  ASSERT_EQ(waitid(P_PID, zombie, &exited, WEXITED | WNOWAIT), 0);
  ASSERT_FALSE(ProcessExists(zombie));
  const std::string zombieID = std::to_string(zombie);
  const std::string heldName = goneID + "-1-7.tmp";
  TPeerProcess running([&](TPeerProcess& Parent) {
    Parent.Receive();
    const int handle = OpenPhysicalFile(FileName(heldName), true, false);
    Parent.Send(handle >= 0 ? kWorking : 0);
    Parent.Receive();
    return 0;
  });
  const std::string runningID = std::to_string(running.Pid());
  const std::string ownID = std::to_string(getpid());
  const struct {
    std::string Name;
    bool Removed;
  } cases[] = {
      {goneID + "-1-0.tmp", true},
      {goneID + "-4242-65535.tmp", true},
      {zombieID + "-1-0.tmp", true},
      {heldName, false},  // held open by the running peer
      {runningID + "-1-0.tmp", false},
      {ownID + "-1-0.tmp", false},
      {goneID + "-1-0.dat", false},
      {goneID + "-1-0.TMP", false},
      {goneID + "-1.tmp", false},
      {goneID + "-1-0-2.tmp", false},
      {"x" + goneID + "-1-0.tmp", false},
      {"notes.tmp", false},
  };
  const std::string elsewhere = folder / "backups";
  fs::create_directory(elsewhere);
  for (const auto& c : cases) {
    testing::WriteFileBytes(FileName(c.Name), {1, 2, 3});
    testing::WriteFileBytes(elsewhere + "/" + c.Name, {1, 2, 3});
  }
  running.Send(0);
  ASSERT_EQ(running.Receive(), kWorking);

  // Opening the database clears its folder; a backup, the folder it writes to.
  TDataSession& session = testing::StartTestSession();
  TDataDirectory& database = Database(session);
  EXPECT_TRUE(Backup(database, elsewhere + "/Empty.bak", "", 0, {}));
  GetDataSessions().CloseDataSession(&session);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(fs::exists(FileName(c.Name)), !c.Removed);
    EXPECT_EQ(fs::exists(elsewhere + "/" + c.Name), !c.Removed && c.Name != heldName);
  }
  running.Send(0);
  EXPECT_EQ(running.Join(), 0);
  waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace kolvex
