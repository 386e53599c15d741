// Another process reading a database while this one writes it: the test
// binary runs itself with only PeerReader.CountRows selected, which counts
// the rows of table t in the folder named by KOLVEX_PEER_FOLDER and exits
// with that count.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/components/session/database.h"
#include "engine/core/tests/temp_directory.h"
#include "engine/cursor/write/data_cursor.h"
#include "engine/sql/statement/query_statement.h"

namespace kolvex {
namespace {

constexpr const char* kPeerFolder = "KOLVEX_PEER_FOLDER";

TEST(PeerReader, CountRows) {
  const char* folder = std::getenv(kPeerFolder);
  if (folder == nullptr) GTEST_SKIP() << "run by PeerSeesCommittedRowsOnly";
  TKolvexDatabase database(nullptr);
  database.SetDatabaseName("Peer");
  database.SetDirectory(folder);
  database.Open();
  TQueryStatement statement(*database.Handle());
  statement.PrepareStatement("SELECT id FROM t", 1, 1);
  TDataCursor* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, {}, nullptr, false, plan);
  // Exit codes below 10 are the test binary's own. _Exit: the statement
  // and the database stay open, as in a process that ends here.
  std::_Exit(10 + static_cast<int>(result->RecordCount()));
}

int PeerCount(const std::string& Folder) {
  // The child runs outside this run's shard, which may not hold its test.
  // Its private folder (its result table, left behind by _Exit) lies inside
  // Folder, which the test removes, not in the machine's temporary folder.
  const std::string privateFolder = Folder + "/peer-private";
  std::filesystem::create_directory(privateFolder);
  const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TMPDIR='" +
                              privateFolder + "' " + std::string(kPeerFolder) + "='" + Folder +
                              "' /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=PeerReader.CountRows >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) - 10 : -1;
}

TEST(DatabasePeerTest, PeerSeesCommittedRowsOnly) {
  testing::TempDirectory folder;
  {
    TKolvexDatabase database(nullptr);
    database.SetDatabaseName("Data");
    database.SetDirectory(folder.path());
    database.Execute("CREATE TABLE t (id INTEGER)");
    database.Execute("INSERT INTO t VALUES (1)");
    database.Execute("INSERT INTO t VALUES (2)");
    database.StartTransaction({});
    database.Execute("INSERT INTO t VALUES (3)");
    EXPECT_EQ(PeerCount(folder.path()), 2);
    database.Commit();
    EXPECT_EQ(PeerCount(folder.path()), 3);
  }
  GetEngineInstance().SetActive(false);
}

}  // namespace
}  // namespace kolvex
