#include <gtest/gtest.h>

#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/tests/temp_directory.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

class SessionNamesTest : public ::testing::Test {
 protected:
  void TearDown() override { GetEngineInstance().SetActive(false); }
  TComponent Form{nullptr};
};

// An auto-named session gives its name to the databases beside it: those
// already there when it is switched on or renamed, and those added later.
TEST_F(SessionNamesTest, AutoSessionNameReachesTheOwnersDatabases) {
  auto* before = new TKolvexDatabase(&Form);
  auto* session = new TKolvexSession(&Form);
  session->SetName("Search");
  session->SetAutoSessionName(true);
  const std::string number = session->SessionName().substr(std::string("Search_").size());
  EXPECT_EQ(session->SessionName(), "Search_" + number);
  EXPECT_EQ(before->SessionName(), session->SessionName());
  EXPECT_EQ(before->Session(), session);

  session->SetName("Lookup");
  EXPECT_EQ(session->SessionName(), "Lookup_" + number);
  EXPECT_EQ(before->SessionName(), "Lookup_" + number);

  auto* after = new TKolvexDatabase(&Form);
  EXPECT_EQ(after->Session(), session);
  EXPECT_EQ(after->SessionName(), "Lookup_" + number);

  // Loading may leave a database naming another session; Loaded of the
  // session claims it again.
  Form.BeginLoading();
  after->SetSessionName("Elsewhere");
  Form.EndLoading();
  EXPECT_EQ(after->SessionName(), "Lookup_" + number);
  EXPECT_EQ(after->Session(), session);
}

// A database whose session goes is closed and falls back to the default
// session, with which it connects again.
TEST_F(SessionNamesTest, DatabaseOfAFreedSessionFallsBackToTheDefault) {
  auto* session = new TKolvexSession(nullptr);
  session->SetSessionName("Passing");
  TKolvexDatabase database(nullptr);
  database.SetSessionName("Passing");
  ASSERT_EQ(database.Session(), session);
  database.SetDatabaseName("Memory");
  database.Open();
  delete session;
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.Session(), &GetDefaultSession());
  EXPECT_EQ(database.SessionName(), "");
  database.Open();
  EXPECT_TRUE(database.Connected());
}

// GetTableNames opens the database by name for the list and leaves it as it
// was: a temporary one made for a path goes again without KeepConnections.
TEST_F(SessionNamesTest, GetTableNamesListsTheDatabasesTables) {
  testing::TempDirectory folder;
  TKolvexSession session(nullptr);
  session.SetSessionName("Lister");
  session.KeepConnections = false;
  {
    TKolvexDatabase data(&session);
    data.SetDatabaseName("Parts");
    data.SetDirectory(folder.path());
    data.Execute("CREATE TABLE amps (id INTEGER)");
    data.Execute("CREATE TABLE vendors (id INTEGER)");

    TStringList names;
    names.Add("stale");
    session.GetTableNames("parts", names);
    EXPECT_EQ(names.Text(), "amps\nvendors\n");
    EXPECT_TRUE(data.Connected());  // a named database keeps its connection
  }
  TStringList names;
  session.GetTableNames(folder.path(), names);
  EXPECT_EQ(names.Text(), "amps\nvendors\n");
  EXPECT_EQ(session.DatabaseCount(), 0);

  // A folder that is not there: the error passes on, nothing is left open.
  EXPECT_THROW(session.GetTableNames(folder.path() + "/missing", names), EKolvexEngineError);
  EXPECT_EQ(names.Count(), 0);
  EXPECT_EQ(session.DatabaseCount(), 0);
}

}  // namespace
}  // namespace kolvex
