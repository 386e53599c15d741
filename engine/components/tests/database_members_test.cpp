/*
 * Exercises a database component's properties and its ties to other components: name normalising,
 * session binding while a form loads, the closing of registered datasets, and the path lookup on
 * opening. Each test makes its own TKolvexDatabase, but the engine instance and the default
 * session are shared by the whole process. Whatever a test left in those two would reach the next
 * one, so the engine is stopped after each test and a callback put on the session is taken off
 * again.
 */
#include <gtest/gtest.h>

#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/database/data_session.h"
#include "engine/core/tests/temp_directory.h"
#include "platform/dataset/tests/vector_data_set.h"

namespace kolvex {
namespace {

class DatabaseMembersTest : public ::testing::Test {
 protected:
  void TearDown() override { GetEngineInstance().SetActive(false); }
};

TEST_F(DatabaseMembersTest, RemoteDatabaseNameIsNormalised) {
  TKolvexDatabase database(nullptr);
  // The outer blanks, slash and backslashes are trimmed, and the inner slash becomes a backslash.
  database.SetRemoteDatabase(" /Parts/Amps\\\\ ");
  EXPECT_EQ(database.RemoteDatabase(), "Parts\\Amps");
  database.SetDatabaseName("Memory");
  database.Open();
  EXPECT_EQ(components_test::MessageOf([&] { database.SetRemoteDatabase("Other"); }),
            "Cannot perform this operation on an open database");
  database.SetRemoteDatabase("\\Parts\\Amps");  // the same name after normalising
  EXPECT_STREQ(TKolvexDatabase::EngineVersion(), "4.36 Build 1");
}

// A database loaded before the session it names binds to it at Loaded.
TEST_F(DatabaseMembersTest, LoadedBindsTheSessionLoadedAfterIt) {
  TComponent form(nullptr);
  auto* database = new TKolvexDatabase(&form);
  form.BeginLoading();
  database->SetSessionName("LoadedLater");
  EXPECT_EQ(database->Session(), &GetDefaultSession());
  auto* session = new TKolvexSession(&form);
  session->SetSessionName("LoadedLater");
  // The name was set before a session carried it, and Session() gave the default one meanwhile;
  // the end of loading makes the database look again.
  form.EndLoading();
  EXPECT_EQ(database->Session(), session);
}

// Disconnecting closes the datasets registered with the database, which
// stay registered.
TEST_F(DatabaseMembersTest, DisconnectClosesRegisteredDataSets) {
  TKolvexDatabase database(nullptr);
  database.SetDatabaseName("Memory");
  database.Open();
  test::TVectorDataSet first(nullptr, {{"id", ftInteger}});
  test::TVectorDataSet second(nullptr, {{"id", ftInteger}});
  first.Open();
  second.Open();
  database.RegisterClient(&first);
  database.RegisterClient(&second);
  database.Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(database.DataSetCount(), 2);
  // Locals are destroyed in reverse order, so both datasets go before the database and must leave
  // its list while they still exist.
  database.UnRegisterClient(&first);
  database.UnRegisterClient(&second);
}

// The in-memory database opens where the session's path callback says,
// whatever Directory holds.
TEST_F(DatabaseMembersTest, MemoryDatabaseAsksTheSessionForItsPath) {
  testing::TempDirectory folder;
  TKolvexDatabase database(nullptr);
  database.SetDatabaseName("Memory");
  database.SetDirectory(folder.path() + "/ignored");
  std::string askedFor = "(not asked)";
  TDataSession& session = GetDefaultSession().Handle();
  session.SetGetPathCallback(&askedFor,
                             [](void* ClientData, const std::string& Name, std::string&) {
                               *static_cast<std::string*>(ClientData) = Name;
                               return true;
                             });
  database.Open();
  // The default session outlives this test, while askedFor, which the callback writes through
  // ClientData, is a local.
  session.SetGetPathCallback(nullptr, nullptr);
  EXPECT_EQ(askedFor, "Memory");
  EXPECT_TRUE(database.Connected());
}

}  // namespace
}  // namespace kolvex
