// Every operation of the directory that removes, renames or replaces a
// table's files, run by this process while another process has the table
// open: refused as an exclusive open of the table is, with nothing in the
// folder changed, so that the other process's later change lands in the
// table; once that process has closed the table, the operation runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/base/engine_error.h"
#include "engine/core/base/error_codes.h"
#include "engine/core/database/backup.h"
#include "engine/core/tests/table_peers.h"

namespace kolvex::testing {
namespace {

// What the peer is told after it answered with Notes open.
constexpr int32_t kAppend = 1;
constexpr int32_t kClose = 2;
// The Num the peer appends.
constexpr int32_t kPeersValue = 7;

// The text of what Operation raised; empty when it ran.
std::string Raised(const std::function<void()>& Operation) {
  try {
    Operation();
  } catch (const EKolvexEngineError& E) {
    return E.what();
  }
  return {};
}

class TableFilesInUseTest;

struct TFilesCase {
  const char* Name;
  // Runs on the folder in a process of its own before the peer opens Notes.
  std::function<void(TableFilesInUseTest&, TDataDirectory&)> Prepare;
  // The operation; the text of its error, empty when it ran.
  std::function<std::string(TableFilesInUseTest&, TDataSession&, TDataDirectory&)> Operation;
  // The table that holds what Notes held once the operation ran, in this
  // folder or the other, and its records; none after a delete.
  const char* Result;
  bool InOtherFolder;
  int32_t ResultRecords;
  // A table the operation uses up, run or refused (a rebuilt table that is
  // to replace Notes); empty for none.
  std::string UsedUp = {};
};

class TableFilesInUseTest : public TTablePeersTest,
                            public ::testing::WithParamInterface<TFilesCase> {
 public:
  // A second database, and a backup file beside it.
  TDataDirectory& Other(TDataSession& Session) {
    return Session.OpenDataDirectory("Other", other_.path() + "/", false, false);
  }
  std::string BackupName() const { return other_ / "notes.bak"; }

 protected:
  // The files of both folders but those of the table Unlisted.
  std::vector<std::string> Contents(const std::string& Unlisted) const {
    std::vector<std::string> both;
    for (std::string& each : FolderContents(folder_.path()))
      if (Unlisted.empty() || !each.starts_with(Unlisted + ".")) both.push_back(each);
    for (std::string& each : FolderContents(other_.path())) both.push_back("other " + each);
    return both;
  }

  // A peer holding Notes open: it answers the records it counts; sent
  // kAppend it appends a record and answers again; sent kClose it closes
  // its session and answers kDone.
  std::unique_ptr<TPeerProcess> StartHolder() {
    return StartPeer(
        [](TPeerProcess& Self, TDataTable& Notes) {
          Self.Send(Notes.RecordCount());
          PEER_CHECK(Self.Receive() == kAppend, 1);
          AppendTestRecord(Notes, kPeersValue);
          Self.Send(Notes.RecordCount());
          PEER_CHECK(Self.Receive() == kClose, 2);
          GetDataSessions().CloseDataSession(&Notes.DataSession());
          Self.Send(kDone);
          return 0;
        },
        "Notes");
  }

  TempDirectory other_;
};

bool KeepLogLine(void* ClientData, const std::string& LogMessage) {
  static_cast<std::vector<std::string>*>(ClientData)->push_back(LogMessage);
  return true;
}

// The restore's error, as its log reports it; empty when it ran.
std::string RestoreRefusal(TDataDirectory& Database, const std::string& BackupName) {
  std::vector<std::string> log;
  Database.SetLogCallback(&log, &KeepLogLine);
  const bool restored = Restore(Database, BackupName, {"Notes"});
  Database.SetLogCallback(nullptr, nullptr);
  if (restored) return {};
  const std::size_t dash = log.back().rfind(" - ");
  return dash == std::string::npos ? log.back() : log.back().substr(dash + 3);
}

std::vector<TFilesCase> FilesCases() {
  const auto none = [](TableFilesInUseTest&, TDataDirectory&) {};
  return {
      {"Delete", none,
       [](TableFilesInUseTest&, TDataSession&, TDataDirectory& Database) {
         return Raised([&] { Database.DeleteDataTable("Notes"); });
       },
       nullptr, false, 0},
      {"Rename", none,
       [](TableFilesInUseTest&, TDataSession&, TDataDirectory& Database) {
         return Raised([&] { Database.RenameDataTable("Notes", Database, "Memos", false); });
       },
       "Memos", false, 1},
      {"RenameIntoAnotherDatabase", none,
       [](TableFilesInUseTest& Test, TDataSession& Session, TDataDirectory& Database) {
         return Raised(
             [&] { Database.RenameDataTable("Notes", Test.Other(Session), "Notes", false); });
       },
       "Notes", true, 1},
      {"RenameToTheBackupNames", none,
       [](TableFilesInUseTest&, TDataSession&, TDataDirectory& Database) {
         return Raised([&] { Database.RenameDataTable("Notes", Database, "Notes", true); });
       },
       nullptr, false, 0},
      // The rebuilt table bears a temporary table's name, as those of an
      // alter, an optimise and a repair do.
      {"ReplaceByARebuiltTableKeepingBackups",
       [](TableFilesInUseTest&, TDataDirectory& Database) {
         CreateTestTable(Database, "4242_1_0", true);
       },
       [](TableFilesInUseTest&, TDataSession&, TDataDirectory& Database) {
         return Raised([&] { Database.ReplaceDataTable("4242_1_0", "Notes", true); });
       },
       "Notes", false, 0, "4242_1_0"},
      {"CopyAnotherTableOntoIt", none,
       [](TableFilesInUseTest&, TDataSession&, TDataDirectory& Database) {
         return Raised([&] { Database.CopyDataTableFiles("Parts", "Notes"); });
       },
       "Notes", false, 0},
      {"CreateOverIt", none,
       [](TableFilesInUseTest&, TDataSession&, TDataDirectory& Database) {
         return Raised([&] { CreateTestTable(Database, "Notes", true); });
       },
       "Notes", false, 0},
      {"RestoreABackupOverIt",
       [](TableFilesInUseTest& Test, TDataDirectory& Database) {
         ASSERT_TRUE(Backup(Database, Test.BackupName(), "", 0, {"Notes"}));
       },
       [](TableFilesInUseTest& Test, TDataSession&, TDataDirectory& Database) {
         return RestoreRefusal(Database, Test.BackupName());
       },
       "Notes", false, 0},
  };
}

TEST_P(TableFilesInUseTest, WaitsForAnotherProcessToCloseTheTable) {
  const TFilesCase& operation = GetParam();
  ASSERT_EQ(RunInChildProcess([&] {
              InitializeTestEngine();
              TDataSession& session = StartTestSession();
              operation.Prepare(*this, Directory(session));
              GetDataSessions().CloseDataSession(&session);
              return ::testing::Test::HasFailure() ? 1 : 0;
            }),
            0);
  const std::unique_ptr<TPeerProcess> holder = StartHolder();
  ASSERT_EQ(holder->Receive(), 0);
  TDataSession& session = StartTestSession();
  TDataDirectory& database = Directory(session);
  const std::string inUse = Raised([&] {
    database.OpenDataTable("Notes", "", /*IsExclusive=*/true, false, false, false, false, true);
  });
  ASSERT_EQ(inUse, "Kolvex Engine Error # 11013 Access denied to table or backup file 'Notes'");
  const std::vector<std::string> before = Contents(operation.UsedUp);
  EXPECT_EQ(operation.Operation(*this, session, database), inUse);
  EXPECT_EQ(Contents(operation.UsedUp), before);

  holder->Send(kAppend);
  EXPECT_EQ(holder->Receive(), 1);
  holder->Send(kClose);
  ASSERT_EQ(holder->Receive(), kDone);
  EXPECT_EQ(holder->Join(), 0);
  TDataTable& notes = OpenSharedTable(database, "Notes");
  EXPECT_EQ(notes.RecordCount(), 1) << "the peer's record stays";
  database.CloseDataTable(notes, false, false, false, false);

  EXPECT_EQ(operation.Operation(*this, session, database), "");
  if (operation.Result == nullptr) {
    EXPECT_FALSE(database.DataTableExists("Notes", false, false));
  } else {
    TDataDirectory& holding = operation.InOtherFolder ? Other(session) : database;
    TDataTable& result = OpenSharedTable(holding, operation.Result);
    EXPECT_EQ(result.RecordCount(), operation.ResultRecords);
    if (operation.ResultRecords == 1) {
      EXPECT_EQ(TestRecordValue(result, 1), kPeersValue);
    }
    holding.CloseDataTable(result, false, false, false, false);
  }
  GetDataSessions().CloseDataSession(&session);
}

INSTANTIATE_TEST_SUITE_P(Operations, TableFilesInUseTest, ::testing::ValuesIn(FilesCases()),
                         [](const ::testing::TestParamInfo<TFilesCase>& Info) {
                           return std::string(Info.param.Name);
                         });

}  // namespace
}  // namespace kolvex::testing
