// The engine's front to an in-process server, over an in-memory fake of the
// server object: each refusal's code and message, the connect time-out
// floor, the hooks firing only when set, the inside-engine mark cleared
// after a procedure that raises, and a front without a server doing nothing.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/server_front.h"
#include "engine/core/tests/memory_configuration.h"

namespace kolvex {
namespace {

// Its Config and DeadSessionInterval come from TMemoryServer. The overrides here give fixed
// answers, so a test can tell a value that came from the server from the default a front gives
// without one.
class TFakeServer : public testing::TMemoryServer {
 public:
  // The refusal messages quote this name, so the expected texts in the table below depend on it.
  std::string Name() const override { return "fake server"; }
  TDateTime GetUTCDateTime() override { return 46000.5; }
  int64_t GetUpTime() override { return 3600; }
  double GetMemoryUsage() override { return 1.5; }
  int32_t GetServerSessionCount() override { return 2; }
  int32_t GetConnectedServerSessionCount() override { return 1; }
  // SessionNum is a position in the list, and only position 0 is filled. On false, Info is left as
  // the caller passed it.
  bool GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) override {
    if (SessionNum != 0) return false;
    Info.UserName = "ada";
    return true;
  }
  // ID 7 is the one session that can be disconnected or removed. The test without a server asks
  // for the same ID and expects false.
  bool DisconnectServerSession(int32_t SessionID) override { return SessionID == 7; }
  bool RemoveServerSession(int32_t SessionID) override { return SessionID == 7; }
};

// Each test gets a fresh front and a fresh fake holding one user, one database, one procedure and
// one event. The refusals rely on exactly this content: "ada", "Parts", "Reindex" and "Nightly"
// exist, while "bob", "Tools" and "X" do not.
class ServerFrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory has to be in place before Activate(true), which obtains its server object
    // through it.
    SetServerObjectFactory([this] {
      auto server = std::make_unique<TFakeServer>();
      // The raw pointer is taken before the unique_ptr is returned, because ownership leaves the
      // lambda with it. Server only observes the object and must not be deleted here.
      Server = server.get();
      return server;
    });
    // Server is null until this call has run the factory, so the entries below can only be written
    // after it.
    Front.Activate(true);
    Server->Config.Users["ada"] = {"pw", "first", true, 5};
    Server->Config.Databases["Parts"] = {"parts", "/srv/parts"};
    // Rights are stored under the owner's name and the user's name joined by a slash, here
    // database "Parts" and user "ada". The procedure rights below use the same form.
    Server->Config.DatabaseUsers["Parts/ada"] = 3;
    Server->Config.Procedures["Reindex"] = "rebuilds";
    Server->Config.ProcedureUsers["Reindex/ada"] = 1;
    Server->Config.Events["Nightly"] = {};
  }
  // The factory lambda holds this fixture's address, so it is removed before the fixture goes
  // away. A later Activate(true) would otherwise write through a dangling pointer.
  void TearDown() override { SetServerObjectFactory({}); }

  TServerFront Front;
  TFakeServer* Server = nullptr;
};

// All cases share one front and one fake with no reset in between. That works because a refused
// call must leave the configuration as it was; a call that wrongly succeeded could also upset the
// cases after it.
TEST_F(ServerFrontTest, EveryRefusalRaisesItsCodeWithTheServersName) {
  // Message is a part of the expected text, not all of it. Some cases spell out the wording,
  // others give only the code. The blank after a bare code, as in "# 11291 ", keeps it from
  // matching a longer number that starts with the same digits.
  const struct {
    const char* Name;
    std::function<void(TServerFront&)> Call;
    const char* Message;
  } cases[] = {
      {"get unknown user", [](TServerFront& F) { TRemoteUser u; F.GetServerUser("bob", u); },
       "# 11291 The user 'bob' does not exist on the database server at 'fake server'"},
      {"add blank user", [](TServerFront& F) { F.AddServerUser("", {}); },
       "# 11290 The user name is either invalid or blank"},
      {"add existing user", [](TServerFront& F) { F.AddServerUser("ada", {}); },
       "# 11292 The user 'ada' already exists on the database server at 'fake server'"},
      {"modify unknown user", [](TServerFront& F) { F.ModifyServerUser("bob", {}); }, "# 11291 "},
      {"password of unknown user", [](TServerFront& F) { F.ModifyServerUserPassword("bob", "x"); },
       "# 11291 "},
      {"delete unknown user", [](TServerFront& F) { F.DeleteServerUser("bob"); }, "# 11291 "},
      {"get unknown database",
       [](TServerFront& F) { std::string d, p; F.GetServerDatabase("Tools", d, p); },
       "# 11294 The database 'Tools' does not exist on the database server at 'fake server'"},
      {"add reserved database", [](TServerFront& F) { F.AddServerDatabase("memory", "", "/x"); },
       "# 11293 The database name or directory is either invalid or blank"},
      {"add remote query database",
       [](TServerFront& F) { F.AddServerDatabase("REMOTE_QUERY", "", "/x"); }, "# 11293 "},
      {"add blank database", [](TServerFront& F) { F.AddServerDatabase("", "", "/x"); },
       "# 11293 "},
      {"add database on a bad path", [](TServerFront& F) { F.AddServerDatabase("Tools", "", "/bad"); },
       "# 11293 "},
      {"add existing database", [](TServerFront& F) { F.AddServerDatabase("Parts", "", "/x"); },
       "# 11295 The database 'Parts' already exists on the database server at 'fake server'"},
      {"modify database to a bad path",
       [](TServerFront& F) { F.ModifyServerDatabase("Parts", "", "/bad"); }, "# 11293 "},
      {"modify unknown database", [](TServerFront& F) { F.ModifyServerDatabase("Tools", "", "/x"); },
       "# 11294 "},
      {"delete unknown database", [](TServerFront& F) { F.DeleteServerDatabase("Tools"); },
       "# 11294 "},
      {"users of unknown database",
       [](TServerFront& F) { TServerNames n; F.GetServerDatabaseUserNames("Tools", n); }, "# 11294 "},
      {"user of unknown database",
       [](TServerFront& F) { int32_t r; F.GetServerDatabaseUser("Tools", "ada", r); }, "# 11294 "},
      {"unknown user of a database",
       [](TServerFront& F) { int32_t r; F.GetServerDatabaseUser("Parts", "bob", r); },
       "# 11297 The database user 'bob' does not exist for the database 'Parts' on the database server at 'fake server'"},
      {"add user to unknown database",
       [](TServerFront& F) { F.AddServerDatabaseUser("Tools", "ada", 1); }, "# 11294 "},
      {"add existing database user",
       [](TServerFront& F) { F.AddServerDatabaseUser("Parts", "ada", 1); }, "# 11298 "},
      {"modify unknown database user",
       [](TServerFront& F) { F.ModifyServerDatabaseUser("Parts", "bob", 1); }, "# 11297 "},
      {"delete unknown database user",
       [](TServerFront& F) { F.DeleteServerDatabaseUser("Parts", "bob"); }, "# 11297 "},
      {"get unknown procedure", [](TServerFront& F) { std::string d; F.GetServerProcedure("X", d); },
       "# 11300 The procedure 'X' does not exist on the database server at 'fake server'"},
      {"add blank procedure", [](TServerFront& F) { F.AddServerProcedure("", ""); },
       "# 11299 The procedure name is either invalid or blank"},
      {"add existing procedure", [](TServerFront& F) { F.AddServerProcedure("Reindex", ""); },
       "# 11301 "},
      {"modify unknown procedure", [](TServerFront& F) { F.ModifyServerProcedure("X", ""); },
       "# 11300 "},
      {"delete unknown procedure", [](TServerFront& F) { F.DeleteServerProcedure("X"); },
       "# 11300 "},
      {"users of unknown procedure",
       [](TServerFront& F) { TServerNames n; F.GetServerProcedureUserNames("X", n); }, "# 11300 "},
      {"user of unknown procedure",
       [](TServerFront& F) { int32_t r; F.GetServerProcedureUser("X", "ada", r); }, "# 11300 "},
      {"unknown user of a procedure",
       [](TServerFront& F) { int32_t r; F.GetServerProcedureUser("Reindex", "bob", r); },
       "# 11303 "},
      {"add existing procedure user",
       [](TServerFront& F) { F.AddServerProcedureUser("Reindex", "ada", 1); }, "# 11304 "},
      {"modify procedure user of unknown procedure",
       [](TServerFront& F) { F.ModifyServerProcedureUser("X", "ada", 1); }, "# 11300 "},
      {"delete unknown procedure user",
       [](TServerFront& F) { F.DeleteServerProcedureUser("Reindex", "bob"); }, "# 11303 "},
      {"get unknown event", [](TServerFront& F) { TRemoteEvent e; F.GetServerEvent("X", e); },
       "# 11306 The event 'X' does not exist on the database server at 'fake server'"},
      {"add blank event", [](TServerFront& F) { F.AddServerEvent("", {}); },
       "# 11305 The event name is either invalid or blank"},
      {"add existing event", [](TServerFront& F) { F.AddServerEvent("Nightly", {}); },
       "# 11307 The event 'Nightly' already exists on the database server at 'fake server'"},
      {"modify unknown event", [](TServerFront& F) { F.ModifyServerEvent("X", {}); }, "# 11306 "},
      {"delete unknown event", [](TServerFront& F) { F.DeleteServerEvent("X"); }, "# 11306 "},
  };
  for (const auto& c : cases) {
    // The trace adds the case's name to a failure, since every case fails on the same few lines.
    SCOPED_TRACE(c.Name);
    try {
      c.Call(Front);
      // ADD_FAILURE records the miss and lets the loop go on, where FAIL would return and skip the
      // remaining cases.
      ADD_FAILURE() << "nothing raised";
    } catch (const EKolvexEngineError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
    }
  }
}

TEST_F(ServerFrontTest, ReservedDatabaseNameNeverReachesTheConfiguration) {
  // The table refuses "memory" in lower case and this one is capitalised, so the two together show
  // that case does not matter for the reserved name.
  EXPECT_THROW(Front.AddServerDatabase("Memory", "", "/srv/m"), EKolvexEngineError);
  // The entries made in SetUp are written straight into the maps and leave the counter alone. Zero
  // therefore means that the refused add was stopped before the configuration was called.
  EXPECT_EQ(Server->Config.Calls, 0);
  Front.AddServerDatabase("Tools", "tools", "/srv/tools");
  // The accepted add raises the counter by one, which proves that the zero above was not just a
  // counter that never moves.
  EXPECT_EQ(Server->Config.Calls, 1);
  std::string description;
  std::string path;
  Front.GetServerDatabase("Tools", description, path);
  EXPECT_EQ(path, "/srv/tools");
}

TEST_F(ServerFrontTest, ConnectTimeoutHasAFloorAndTheDeadSessionTimerFollows) {
  TRemoteConfig config;
  // 10 lies under the floor of 60 and comes back as 60. The 90 set further down lies above it and
  // comes back unchanged.
  config.ConnectTimeout = 10;
  config.DeadSessionInterval = 30;
  Front.ModifyServerConfig(config);
  // Reading into a second object shows what the server kept rather than what the caller passed in.
  TRemoteConfig stored;
  Front.GetServerConfig(stored);
  EXPECT_EQ(stored.ConnectTimeout, 60);
  // The interval reaches the server multiplied by a thousand: 30 in the configuration becomes
  // 30000 here.
  EXPECT_EQ(Server->DeadSessionInterval, 30000u);
  config.ConnectTimeout = 90;
  Front.ModifyServerConfig(config);
  Front.GetServerConfig(stored);
  EXPECT_EQ(stored.ConnectTimeout, 90);
}

TEST_F(ServerFrontTest, ListsAreClearedAndFilled) {
  // The list starts with a foreign entry, so a getter that only appended would return "stale" as
  // well as "ada" and fail the comparison.
  TServerNames names = {"stale"};
  Front.GetServerDatabaseUserNames("Parts", names);
  EXPECT_EQ(names, TServerNames{"ada"});
  names = {"stale"};
  Front.GetServerUserNames(names);
  EXPECT_EQ(names, TServerNames{"ada"});
  int32_t rights = 0;
  Front.GetServerProcedureUser("Reindex", "ada", rights);
  EXPECT_EQ(rights, 1);
}

TEST_F(ServerFrontTest, HooksFireOnlyWhenSet) {
  // With no callback set, each call must return its neutral result: a count of 0, a zeroed record,
  // a null pointer, or false. ServerStart has no result, so it only has to return.
  EXPECT_EQ(Front.GetServerLogCount(), 0);
  EXPECT_EQ(Front.GetServerLogRecord(3), TDataLogRecord{});
  EXPECT_EQ(Front.ServerConnect(true, "10.0.0.5"), nullptr);
  EXPECT_FALSE(Front.ServerScheduledEvent("Nightly"));
  Front.ServerStart();

  // Only the address of token matters. It is a pointer the test can recognise when ServerConnect
  // hands it back.
  int token = 0;
  std::string seen;
  // The lambdas refer to locals of this test, so they are valid only while its body runs.
  Front.Callbacks.Start = [&] { seen += "start;"; };
  Front.Callbacks.LogCount = [](int32_t& Count) { Count = 12; };
  Front.Callbacks.LogRecord = [](int32_t Number, TDataLogRecord& Record) {
    EXPECT_EQ(Record, TDataLogRecord{});  // zero-filled before the callback
    Record[0] = static_cast<uint8_t>(Number);
  };
  // UserData is passed by reference and arrives null. Whatever the callback leaves in it becomes
  // the result of ServerConnect.
  Front.Callbacks.Connect = [&](bool IsEncrypted, const std::string& Address, void*& UserData) {
    EXPECT_EQ(UserData, nullptr);
    seen += (IsEncrypted ? "enc " : "plain ") + Address + ";";
    UserData = &token;
  };
  // The answer travels through Completed, which ServerScheduledEvent then returns.
  Front.Callbacks.ScheduledEvent = [](const std::string& Name, bool& Completed) {
    Completed = Name == "Nightly";
  };
  Front.ServerStart();
  EXPECT_EQ(Front.GetServerLogCount(), 12);
  EXPECT_EQ(Front.GetServerLogRecord(9)[0], 9);
  EXPECT_EQ(Front.ServerConnect(true, "10.0.0.5"), &token);
  EXPECT_TRUE(Front.ServerScheduledEvent("Nightly"));
  // There is one "start;" although ServerStart ran twice, because the first run came before the
  // hook was set.
  EXPECT_EQ(seen, "start;enc 10.0.0.5;");
}

TEST_F(ServerFrontTest, ProcedureRunsInsideTheEngineAndTheMarkIsClearedWhenItRaises) {
  // The session comes from the engine's global list, not from the fixture, so this test has to
  // close it itself at the end.
  TDataSession& session = *GetDataSessions().StartDataSession();
  bool insideDuringCall = false;
  Front.Callbacks.Procedure = [&](TDataSession& Session, const std::string& Name,
                                  const TParameterList& In, TParameterList& Out) {
    // The mark is read during the call because it is already cleared by the time ServerProcedure
    // returns.
    insideDuringCall = Session.InsideEngine();
    EXPECT_TRUE(Out.Definitions.empty());
    EXPECT_TRUE(Out.RecordBuffer.empty());
    // The exception is deliberately not an engine error: the mark must be cleared for any type,
    // and the caller must still receive the original one.
    if (Name == "Fails") throw std::runtime_error("procedure failed");
    Out.RecordBuffer = In.RecordBuffer;
  };
  TParameterList in;
  in.RecordBuffer = {1, 2, 3};
  EXPECT_EQ(Front.ServerProcedure(session, "Echo", in).RecordBuffer, in.RecordBuffer);
  EXPECT_TRUE(insideDuringCall);
  EXPECT_FALSE(session.InsideEngine());
  // Without this reset the value left by "Echo" would satisfy the check after "Fails", even if the
  // callback had never run.
  insideDuringCall = false;
  EXPECT_THROW(Front.ServerProcedure(session, "Fails", in), std::runtime_error);
  EXPECT_TRUE(insideDuringCall);
  EXPECT_FALSE(session.InsideEngine());
  GetDataSessions().CloseDataSession(&session);
}

TEST(ServerFrontWithoutServerTest, ClientEngineDoesNothingAndServerEngineNeedsAServerObject) {
  TServerFront front;
  // False activates the front as a client engine, which has no server object behind it.
  front.Activate(false);
  TServerNames names = {"stale"};
  front.GetServerUserNames(names);
  // The list is emptied even without a server, so a caller never mistakes old names for an answer.
  EXPECT_TRUE(names.empty());
  front.AddServerUser("", {});  // no check without a server
  EXPECT_EQ(front.GetServerUpTime(), 0);
  EXPECT_FALSE(front.DisconnectServerSession(7));
  bool called = false;
  // The hook is set this time, so its silence is due to the missing server and not to an empty
  // callback.
  front.Callbacks.Start = [&] { called = true; };
  front.ServerStart();
  EXPECT_FALSE(called);

  // An empty factory makes sure that Activate(true) finds no server object, whatever ran before
  // this test.
  SetServerObjectFactory({});
  try {
    front.Activate(true);
    ADD_FAILURE() << "a server engine without a server object was activated";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_REMOTEUNKNOWN);
    EXPECT_NE(std::string(e.what()).find("no server object"), std::string::npos) << e.what();
  }
  // The failed activation must not leave the front half switched: it still reports that it is not
  // a server.
  EXPECT_FALSE(front.IsServer());
}

}  // namespace
}  // namespace kolvex
