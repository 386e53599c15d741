// What statements from new text cost the disk: the tables they make for
// themselves (a canned result, a one-row aggregate, a DISTINCT's or a
// GROUP BY's result) are private to this process and go with it, so no
// step of making, filling or dropping them asks the system to make
// anything durable, even where the session syncs every write; a shared
// table's create and commit still do.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/file/os_routines.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/sql/statement/query_statement.h"
#include "engine/sql/tests/database_fixture.h"

namespace kolvex::sql_test {
namespace {

class PrivateTableSyncsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    session_->SetPrivateDirectory(private_.path() + "/");
    CreateNumberedTable(*directory_, "parts", {3, 1, 2, 5, 4, 2});
    // The private folder's lock file is made with its first use, and stays
    // there for every later session.
    Run("SELECT Name FROM parts ORDER BY Name", false);
  }
  void TearDown() override {
    statement_.reset();
    DatabaseTest::TearDown();
  }

  // Prepares Text on a new statement, as a statement from new text is,
  // and runs it Times times: the rows of its result.
  int32_t Run(const std::string& Text, bool WantLive, int Times = 1) {
    statement_ = std::make_unique<TQueryStatement>(*directory_);
    statement_->SetWantLiveResult(WantLive);
    statement_->PrepareStatement(Text, 1, 1);
    TDataCursor* ResultSet = nullptr;
    std::string Plan;
    for (int Run = 0; Run < Times; ++Run)
      statement_->ExecuteStatement(ResultSet, {}, nullptr, false, Plan);
    return ResultSet != nullptr ? ResultSet->RecordCount() : -1;
  }

  // The fsync and fdatasync calls that Step makes.
  template <typename TStep>
  static uint64_t SyncsOf(TStep&& Step) {
    const uint64_t before = PhysicalSyncCount();
    Step();
    return PhysicalSyncCount() - before;
  }

  testing::TempDirectory private_;
  std::unique_ptr<TQueryStatement> statement_;
};

TEST_F(PrivateTableSyncsTest, StatementsFromNewTextSyncNothingWhileASharedTableStillDoes) {
  const struct {
    const char* Text;
    bool WantLive;
    bool Live;  // whether the result reads the table itself
    int32_t Rows;
  } Cases[] = {
      {"SELECT Num, Name FROM parts WHERE Num > 1 ORDER BY Name", false, false, 5},
      {"SELECT * FROM parts WHERE Num > 1", true, true, 5},
      {"SELECT COUNT(*), MIN(Num), MAX(Num) FROM parts WHERE Num >= 2", true, false, 1},
      {"SELECT DISTINCT Num FROM parts", true, false, 5},
      {"SELECT Num, COUNT(*) FROM parts GROUP BY Num", false, false, 5},
      {"SELECT Num * 2 AS Twice FROM parts ORDER BY Twice DESC", true, false, 6},
      {"SELECT Num, Name INTO \"Memory\\kept\" FROM parts", false, false, 6},
  };
  // The session that syncs every write of its own tables does not sync
  // the private ones either.
  for (const bool SyncEveryWrite : {false, true}) {
    session_->SetForceBufferFlush(SyncEveryWrite);
    for (const auto& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Text) + (SyncEveryWrite ? ", syncing every write" : ""));
      int32_t Rows = -1;
      bool Live = false;
      EXPECT_EQ(SyncsOf([&] {
                  Rows = Run(Case.Text, Case.WantLive, /*Times=*/2);
                  Live = statement_->IsLiveResult();
                  statement_.reset();  // the result table goes too
                }),
                0u);
      EXPECT_EQ(Rows, Case.Rows);
      EXPECT_EQ(Live, Case.Live);
    }
  }
  // Nothing of them stays behind but the folder's lock file: no result's
  // files, no staged files, no move journals.
  for (const auto& Left : std::filesystem::directory_iterator(private_.path()))
    EXPECT_EQ(Left.path().filename(), GetDataEngine().FLockFileName);

  // A shared table is made durable as before: its create, and each commit
  // of the session that syncs every write.
  EXPECT_GT(SyncsOf([&] { Run("CREATE TABLE made (Num INTEGER)", false); }), 0u);
  session_->SetForceBufferFlush(true);
  EXPECT_GT(SyncsOf([&] { Run("INSERT INTO parts (Num, Name) VALUES (7, 'seven')", false); }), 0u);
  EXPECT_EQ(Run("SELECT * FROM parts WHERE Num = 7", true), 1);
}

}  // namespace
}  // namespace kolvex::sql_test
