// The administration calls of the engine and session components: the state
// each needs first (refused before a list is touched), what they answer on
// an engine that is no server and on a local session, the conversions of
// rights and event values on their way to a server's configuration, and
// procedure progress reaching only a session a server engine handed over.
#include <gtest/gtest.h>

#include <string>

#include "engine/components/session/engine_component.h"
#include "engine/components/session/session.h"
#include "engine/components/tests/raised_message.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/tests/memory_configuration.h"
#include "engine/core/tests/raised_error.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

using components_test::MessageOf;

// Runs the engine and session components against the one engine instance they share, and compares
// what the calls return, raise or leave in their arguments. Tests that need a server call
// StartServerEngine, which plants an in-memory server, and then read its configuration through
// Server to see the values as stored. The others work on a stopped engine or on a local session.
// Because the instance outlives each test, TearDown has to put its state, settings and server
// factory back.
class ComponentAdministrationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Instance.SetActive(false);
    Instance.SetDefaults();
    // The factory set by StartServerEngine captures this fixture, so it must be replaced before
    // the fixture is destroyed.
    SetServerObjectFactory({});
  }

  // A running server engine over an in-memory server.
  void StartServerEngine() {
    SetServerObjectFactory([this] {
      auto made = std::make_unique<testing::TMemoryServer>();
      // Ownership leaves with the return value; this plain pointer is kept for looking into the
      // server and must not be used once the engine has let go of it.
      Server = made.get();
      return made;
    });
    // The engine is stopped before its type changes, and the factory is already in place when it
    // starts again as a server.
    Instance.SetActive(false);
    Instance.SetEngineType(etServer);
    Instance.SetActive(true);
  }

  TKolvexEngineInstance& Instance = GetEngineInstance();
  testing::TMemoryServer* Server = nullptr;
};

TEST_F(ComponentAdministrationTest, InactiveEngineAndSessionRefuseBeforeTouchingTheList) {
  Instance.SetActive(false);
  TStringList list;
  // This entry shows that a refusal comes before the list is cleared: after all four refused calls
  // the count is still 1.
  list.Add("kept");
  TKolvexEngine engine(nullptr);
  EXPECT_EQ(MessageOf([&] { engine.GetServerUserNames(list); }),
            "Cannot perform this operation when the engine is not active");
  EXPECT_EQ(MessageOf([&] { Instance.GetServerDatabaseNames(list); }),
            "Cannot perform this operation when the engine is not active");
  TKolvexSession session(nullptr);
  // The session gets a name but is never opened, so the refusals below concern its inactive state.
  session.SetSessionName("Idle");
  EXPECT_EQ(MessageOf([&] { session.GetRemoteUserNames(list); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_EQ(MessageOf([&] { session.CallRemoteProcedure("Reindex"); }),
            "Cannot perform this operation on an inactive session");
  EXPECT_EQ(list.Count(), 1);
}

TEST_F(ComponentAdministrationTest, ClientEngineAndLocalSessionAnswerNothingAndKeepOutValues) {
  TKolvexSession session(nullptr);
  session.SetSessionName("Local");
  session.Open();
  TKolvexEngine engine(nullptr);
  TStringList list;
  list.Add("stale");
  session.GetRemoteUserNames(list);
  EXPECT_EQ(list.Count(), 0);
  // The call before this one emptied the list, so a stale entry is needed again to show that the
  // engine component clears it too.
  list.Add("stale");
  engine.GetServerUserNames(list);
  EXPECT_EQ(list.Count(), 0);

  // Out values keep what they held; rights start as the empty set.
  TScheduledEvent event{.Description = "mine", .DayOfMonth = md31st};
  session.GetRemoteEvent("Nightly", event);
  engine.GetServerEvent("Nightly", event);
  EXPECT_EQ(event.Description, "mine");
  EXPECT_EQ(event.DayOfMonth, md31st);
  TRemoteSessionInfo info;
  info.UserName = "keep";
  EXPECT_FALSE(session.GetRemoteSessionInfo(0, info));
  EXPECT_FALSE(engine.GetServerSessionInfo(0, info));
  EXPECT_EQ(info.UserName, "keep");
  // Starts with a right in it, so the empty result shows that the set was replaced, unlike the
  // event and session info above.
  TDatabaseRights rights{drRead};
  session.GetRemoteDatabaseUser("Parts", "ada", rights);
  EXPECT_TRUE(rights.empty());
  EXPECT_EQ(engine.GetServerUpTime(), 0);
  EXPECT_EQ(session.GetRemoteLogCount(), 0);
  EXPECT_EQ(session.GetRemoteEngineVersion(), "");

  EXPECT_EQ(session.CurrentRemoteUser(), "");
  EXPECT_EQ(session.CurrentRemoteID(), 0u);
  // The parameter is there to be cleared: a call on a local session runs nothing, yet it still
  // leaves the parameter list empty, and looking up Count then fails.
  session.RemoteParams().CreateParam(ftInteger, "Count")->SetAsInteger(5);
  session.CallRemoteProcedure("Reindex");
  EXPECT_EQ(session.RemoteParams().Count(), 0);
  EXPECT_EQ(MessageOf([&] { session.RemoteParamByName("Count"); }), "Parameter 'Count' not found");
}

TEST_F(ComponentAdministrationTest, ServerEngineHandsRightsAndEventValuesOnInEngineForm) {
  StartServerEngine();
  TKolvexEngine engine(nullptr);
  testing::TMemoryConfiguration& config = Server->Config;

  engine.AddServerDatabase("Parts", "parts", "/srv/parts");
  engine.AddServerDatabaseUser("Parts", "ada", {drRead, drBackup});
  // Each right becomes one bit of the stored number, so two rights give 513, which is 512 + 1.
  EXPECT_EQ(config.DatabaseUsers["Parts/ada"], 513);
  // 0x800 is a bit that matches none of the component's rights. Reading drops it, and the drRead
  // already in the set goes as well, so the result is empty.
  config.DatabaseUsers["Parts/ada"] = 0x800;
  TDatabaseRights rights{drRead};
  engine.GetServerDatabaseUser("Parts", "ada", rights);
  EXPECT_TRUE(rights.empty());
  engine.AddServerProcedure("Reindex", "");
  Instance.AddServerProcedureUser("Reindex", "ada", {prExecute});
  EXPECT_EQ(config.ProcedureUsers["Reindex/ada"], 1);

  TScheduledEvent weekly;
  weekly.RunType = rtWeekly;
  weekly.DayOfMonth = md31st;
  weekly.DayOfWeek = wdSaturday;
  engine.AddServerEvent("Nightly", weekly);
  // Enumeration members are stored as numbers: rtWeekly as 3, md31st as 31 and wdSaturday as 7.
  EXPECT_EQ(config.Events["Nightly"].RunType, 3);
  EXPECT_EQ(config.Events["Nightly"].DayOfMonth, 31);
  EXPECT_EQ(config.Events["Nightly"].DayOfWeek, 7);
  TScheduledEvent lastDay;
  lastDay.DayOfMonth = mdLastDayOfWeek;
  engine.ModifyServerEvent("Nightly", lastDay);
  // The special days continue past the 31 calendar days, so mdLastDayOfWeek is stored as 36 and
  // has to come back as the same member when read.
  EXPECT_EQ(config.Events["Nightly"].DayOfMonth, 36);
  TScheduledEvent read;
  engine.GetServerEvent("Nightly", read);
  EXPECT_EQ(read.DayOfMonth, mdLastDayOfWeek);
  // A byte no member stands for is an engine error, never a value.
  config.Events["Nightly"].DayOfMonth = 0;
  EXPECT_EQ(testing::ErrorOf([&] { engine.GetServerEvent("Nightly", read); }), KOLVEX_UNCOMPRESS);

  config.Settings.AuthorizedAddresses = {"10.0.0.*"};
  TRemoteConfig settings;
  // Both lists begin with an old entry to show that reading replaces them: one ends with just the
  // configured entry, the other empty.
  settings.AuthorizedAddresses = {"stale"};
  settings.BlockedAddresses = {"stale"};
  engine.GetServerConfig(settings);
  EXPECT_EQ(settings.AuthorizedAddresses, std::vector<std::string>{"10.0.0.*"});
  EXPECT_TRUE(settings.BlockedAddresses.empty());
  // The front's refusals pass unchanged.
  EXPECT_EQ(testing::ErrorOf([&] { engine.AddServerDatabase("memory", "", "/x"); }), 11293);
}

TEST_F(ComponentAdministrationTest, ProcedureProgressReachesOnlyASessionAServerEngineHandedOver) {
  StartServerEngine();
  // Started directly from the session list, this stands for a session that a server engine passes
  // to a component.
  TDataSession& handedOver = *GetDataSessions().StartDataSession();
  int reports = 0;
  handedOver.SetProcedureProgressCallback(
      [&reports](const std::string& Status, uint16_t PercentDone, bool& Abort) {
        EXPECT_EQ(Status, "half");
        EXPECT_EQ(PercentDone, 50);
        ++reports;
        // Abort is a reference, so setting it here must travel back through SendProcedureProgress
        // to the caller's variable.
        Abort = true;
      });
  {
    TKolvexSession handed(nullptr);
    handed.TakeOver(handedOver);
    bool abort = false;
    handed.SendProcedureProgress("half", 50, abort);
    EXPECT_TRUE(abort);
    EXPECT_EQ(reports, 1);

    // A session of the component's own: nothing happens.
    TKolvexSession own(nullptr);
    own.SetSessionName("Own");
    own.Open();
    // This callback raises the same counter, so a count that stays at 1 proves it was not called,
    // although it is installed.
    own.Handle().SetProcedureProgressCallback(
        [&reports](const std::string&, uint16_t, bool&) { ++reports; });
    // The handed-over session left this true; without the reset the next check could not tell
    // whether the call had set it.
    abort = false;
    own.SendProcedureProgress("half", 50, abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(reports, 1);
  }
  // The test started this session and closes it itself, after the block has destroyed the
  // component that took it over.
  GetDataSessions().CloseDataSession(&handedOver);
}

}  // namespace
}  // namespace kolvex
