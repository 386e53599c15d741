// A remote session component administers the test server, a process of its
// own that answers through the engine's server front: users, databases,
// procedures and events created, read, changed and deleted; the
// configuration's lists; the server's information and sessions; a log
// record byte for byte through enciphered frames; refusals with the server's codes; and a server
// killed in the middle of a request, after which the session reconnects to
// a new server.
#include <gtest/gtest.h>

#include <string>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/components/session/engine_instance.h"
#include "engine/components/session/session.h"
#include "engine/core/tests/raised_error.h"
#include "engine/core/process/data_engine.h"
#include "engine/remote/remote_link.h"
#include "engine/remote/remote_link_factory.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/test_server/test_server_log.h"
#include "engine/remote/tests/test_server_process.h"
#include "platform/dataset/string_list.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::TTestServerProcess;

// Copies the names in list order, so one comparison covers count, order and content and a failure
// prints the items.
std::vector<std::string> AdminListItems(const TStringList& List) {
  std::vector<std::string> items;
  for (int i = 0; i < List.Count(); ++i) items.push_back(List.Strings(i));
  return items;
}

// The message of the engine error Body raises.
std::string AdminErrorMessage(const std::function<void()>& Body) {
  // Engine errors alone are turned into text; an exception of another type leaves the function and
  // fails the test.
  try {
    Body();
  } catch (const EKolvexEngineError& error) {
    return error.what();
  }
  // Matches none of the expected messages, so a call that should be refused but succeeds shows up
  // as a failure.
  return "(nothing raised)";
}

// Each test starts its own server process and talks to it through Session. The channel factory is
// process-wide, so it is installed before a test and cleared after it.
class RemoteAdministrationServerTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRemoteLinkFactory(); }
  void TearDown() override {
    // The session goes first, while the engine is still as the test left it; the empty factory
    // then keeps later tests in this process from getting remote links.
    Session.reset();
    GetEngineInstance().SetActive(false);
    SetRemoteChannelFactory({});
  }

  // A test server with Arguments (its port free unless they name one),
  // on the engine's default encryption password as the client.
  static std::unique_ptr<TTestServerProcess> StartServer(std::vector<std::string> Arguments = {}) {
    return std::make_unique<TTestServerProcess>(Arguments);
  }

  // The session component logged in to Server, as its administrator unless
  // another user is named; every other setting is the default.
  void OpenSession(const TTestServerProcess& Server, bool Encrypted = false,
                   const std::string& User = "Admin", const std::string& Password = "secret") {
    // The new session is built before an old one in Session is destroyed, so tests that log in
    // more than once reset Session first.
    Session = std::make_unique<TKolvexSession>(nullptr);
    Session->SetSessionName("Administrator");
    Session->SetSessionType(stRemote);
    TKolvexSession::TRemoteSettings remote;
    remote.Port = Server.Port();
    remote.User = User;
    remote.Password = Password;
    remote.Encryption = Encrypted;
    // Port, user, password and encryption must be in place before Open, which connects and logs in
    // with them.
    Session->SetRemote(remote);
    Session->Open();
  }

  // Held by the fixture and not by the test body, so TearDown can close it even when an assertion
  // ends the test early.
  std::unique_ptr<TKolvexSession> Session;
};

// The login block is always enciphered, so a client and a server whose
// default passwords differ never meet, encryption on or off.
TEST_F(RemoteAdministrationServerTest, DefaultSettingsOnBothSidesLogInPlainAndEnciphered) {
  // Three defaults have to agree: the session component's, the link's own and the one the engine's
  // server side uses.
  EXPECT_EQ(TKolvexSession::TRemoteSettings{}.EncryptionPassword, TRemoteSettings{}.EncryptPassword);
  EXPECT_EQ(GetEngineInstance().ServerSettings().EncryptionPassword,
            TRemoteSettings{}.EncryptPassword);
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    const auto server = StartServer();
    OpenSession(*server, encrypted);
    EXPECT_EQ(Session->GetRemoteServerName(), "KolvexServer");
    // Closes the session while its server is still running; the server object goes out of scope at
    // the end of this round.
    Session.reset();
  }
}

// Administration is for administrators: a client that has not logged in and
// an ordinary user are refused with 11289 and change nothing; a client of
// a foreign engine (another signature) is not answered at all.
TEST_F(RemoteAdministrationServerTest, OnlyAnAdministratorIsServedAndAForeignEngineIsNotAnswered) {
  const auto server = StartServer();
  // Gives a bare link just the port and a time limit. Bare links are used because OpenSession
  // would log in at once, and these clients must not.
  const auto pointAt = [&server](TRemoteLink& Link) {
    Link.Settings.Port = server->Port();
    Link.Settings.TimeOut = 10;  // a hang shows as a failure
  };
  {
    TRemoteLink anonymous;
    pointAt(anonymous);
    anonymous.Connect();
    // Connected but not logged in, the link sends administration requests through Exchange
    // directly. The second request below goes over the same link, so a refusal must not cost the
    // connection.
    EXPECT_EQ(ErrorOf([&] {
                anonymous.Exchange(REQUEST_DELETEUSER, [](TRemotePacker& W) { W.PackString("Admin"); });
              }),
              KOLVEX_REMOTENOTADMIN);
    EXPECT_EQ(ErrorOf([&] { anonymous.Exchange(REQUEST_STOPSERVER, {}); }), KOLVEX_REMOTENOTADMIN);
  }
  // The administrator creates the ordinary user and then leaves, so that bob's session can take
  // its place in Session.
  OpenSession(*server);
  Session->AddRemoteUser("bob", {.Password = "pw", .Description = ""});
  Session.reset();

  OpenSession(*server, /*Encrypted=*/false, "bob", "pw");
  // Valid until Session is reset; the calls in the table below capture it and have to run before
  // that.
  TKolvexSession& bob = *Session;
  TStringList names;
  const std::pair<const char*, std::function<void()>> refused[] = {
      {"add an administrator",
       [&] { bob.AddRemoteUser("eve", {.Password = "x", .Description = "", .IsAdministrator = true}); }},
      {"delete Admin", [&] { bob.DeleteRemoteUser("Admin"); }},
      {"change the configuration", [&] { bob.ModifyRemoteConfig(TRemoteConfig{}); }},
      {"stop the server", [&] { bob.StopRemoteServer(); }},
      {"read the users", [&] { bob.GetRemoteUserNames(names); }},
  };
  // The calls share one session, so each refusal must also leave the connection fit for the next
  // request.
  for (const auto& [what, call] : refused) {
    SCOPED_TRACE(what);
    EXPECT_EQ(ErrorOf(call), KOLVEX_REMOTENOTADMIN);
  }
  Session.reset();

  OpenSession(*server);
  // Seen again as the administrator: eve was not added and Admin was not deleted.
  Session->GetRemoteUserNames(names);
  EXPECT_EQ(AdminListItems(names), (std::vector<std::string>{"Admin", "bob"}));
  EXPECT_GE(Session->GetRemoteUpTime(), 0);  // still running
  Session.reset();

  // The signature belongs to the whole process, so it must be put back before anything else talks
  // to a server. ErrorOf catches the failed Connect, which lets the restoring call run, and the
  // result is checked after it.
  GetDataEngine().AssignSignature("OTHER_SIG");
  TRemoteLink foreign;
  pointAt(foreign);
  const uint16_t foreignResult = ErrorOf([&] { foreign.Connect(); });
  GetDataEngine().AssignSignature("KOLVEX_SIG");
  // The refusal is silent: the client sees a lost connection and not an error code sent by the
  // server.
  EXPECT_EQ(foreignResult, KOLVEX_REMOTECOMMLOST);
}

// Takes each kind of object through add, read, change and delete, reading it back from the server
// after a change. The order matters: bob must exist before he is given rights, and the objects
// stay until the lookups at the end.
TEST_F(RemoteAdministrationServerTest, UsersDatabasesProceduresAndEventsLiveAndDie) {
  const auto server = StartServer();
  OpenSession(*server);
  TKolvexSession& s = *Session;
  TStringList names;

  // Users.
  s.AddRemoteUser("bob", {.Password = "pw", .Description = "tester", .MaxConnections = 7});
  // The same list object serves each query below, so the getters must replace its content and not
  // append to it.
  s.GetRemoteUserNames(names);
  EXPECT_EQ(AdminListItems(names), (std::vector<std::string>{"Admin", "bob"}));
  TRemoteUser bob;
  s.GetRemoteUser("bob", bob);
  EXPECT_EQ(bob.Password, "pw");
  EXPECT_EQ(bob.Description, "tester");
  EXPECT_FALSE(bob.IsAdministrator);
  EXPECT_EQ(bob.MaxConnections, 7);
  s.ModifyRemoteUser("bob", {.Password = "pw", .Description = "chief", .IsAdministrator = true});
  // The password is changed by a request of its own; description and administrator flag from the
  // call before must survive it.
  s.ModifyRemoteUserPassword("bob", "new");
  s.GetRemoteUser("bob", bob);
  EXPECT_EQ(bob.Password, "new");
  EXPECT_EQ(bob.Description, "chief");
  EXPECT_TRUE(bob.IsAdministrator);

  // Databases and their users; rights travel as flag words and come back
  // as the same sets.
  s.AddRemoteDatabase("Parts", "parts", "/srv/parts");
  s.ModifyRemoteDatabase("Parts", "all parts", "/srv/parts2");
  std::string description, path;
  s.GetRemoteDatabase("Parts", description, path);
  EXPECT_EQ(description, "all parts");
  EXPECT_EQ(path, "/srv/parts2");
  s.AddRemoteDatabaseUser("Parts", "bob", {drRead, drBackup});
  TDatabaseRights databaseRights;
  s.GetRemoteDatabaseUser("Parts", "bob", databaseRights);
  EXPECT_EQ(databaseRights, (TDatabaseRights{drRead, drBackup}));
  s.ModifyRemoteDatabaseUser("Parts", "bob", {drRestore});
  s.GetRemoteDatabaseUser("Parts", "bob", databaseRights);
  // Modify replaces the set and does not add to it: drRead and drBackup are gone.
  EXPECT_EQ(databaseRights, TDatabaseRights{drRestore});
  s.GetRemoteDatabaseUserNames("Parts", names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"bob"});
  s.DeleteRemoteDatabaseUser("Parts", "bob");
  s.GetRemoteDatabaseUserNames("Parts", names);
  // The list still held bob from the query before, so an empty answer must clear it.
  EXPECT_EQ(names.Count(), 0);

  // Procedures and their users.
  s.AddRemoteProcedure("Reindex", "rebuilds");
  s.ModifyRemoteProcedure("Reindex", "rebuilds all");
  s.GetRemoteProcedure("Reindex", description);
  EXPECT_EQ(description, "rebuilds all");
  s.AddRemoteProcedureUser("Reindex", "bob", {prExecute});
  TProcedureRights procedureRights;
  s.GetRemoteProcedureUser("Reindex", "bob", procedureRights);
  EXPECT_EQ(procedureRights, TProcedureRights{prExecute});
  // An empty set takes away the rights but not the entry: bob is still listed for the procedure
  // until he is deleted from it.
  s.ModifyRemoteProcedureUser("Reindex", "bob", {});
  s.GetRemoteProcedureUser("Reindex", "bob", procedureRights);
  EXPECT_TRUE(procedureRights.empty());
  s.GetRemoteProcedureUserNames("Reindex", names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"bob"});
  s.DeleteRemoteProcedureUser("Reindex", "bob");
  // Removing the procedure's last user leaves the procedure itself in place.
  s.GetRemoteProcedureNames(names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"Reindex"});

  // Events, their enumerations as 1-based bytes on the wire.
  TScheduledEvent nightly{.Description = "backup",
                          .RunType = rtMonthly,
                          .StartDate = 46000,
                          .EndDate = 46365,
                          .StartTime = 0.125,
                          .EndTime = 0.25,
                          .Interval = 15,
                          .Days = {true, false, false, false, false, false, true},
                          .DayOfMonth = md31st,
                          .DayOfWeek = wdSaturday,
                          .Months = {true, false, true}};
  s.AddRemoteEvent("Nightly", nightly);
  // Starts out with default values, so the matches below have to come from the server's answer.
  TScheduledEvent read;
  s.GetRemoteEvent("Nightly", read);
  EXPECT_EQ(read.Description, "backup");
  EXPECT_EQ(read.RunType, rtMonthly);
  EXPECT_EQ(read.EndDate, 46365);
  // 0.25 has an exact binary form, so the time can be compared without a tolerance.
  EXPECT_EQ(read.EndTime, 0.25);
  EXPECT_EQ(read.Interval, 15);
  // The first and last day are set and those between are not, so a shifted array would not compare
  // equal.
  EXPECT_EQ(read.Days, nightly.Days);
  // With 1-based bytes on the wire, a conversion missing on one side would bring back a
  // neighbouring value.
  EXPECT_EQ(read.DayOfMonth, md31st);
  EXPECT_EQ(read.DayOfWeek, wdSaturday);
  EXPECT_EQ(read.Months, nightly.Months);
  // Reuses the event already sent: the other fields go out again unchanged with the two new
  // enumeration values.
  nightly.DayOfMonth = mdLastDayOfWeek;
  nightly.RunType = rtMinute;
  s.ModifyRemoteEvent("Nightly", nightly);
  s.GetRemoteEvent("Nightly", read);
  EXPECT_EQ(read.DayOfMonth, mdLastDayOfWeek);
  EXPECT_EQ(read.RunType, rtMinute);
  s.GetRemoteEventNames(names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"Nightly"});

  // Deleted, each is gone.
  s.DeleteRemoteEvent("Nightly");
  s.DeleteRemoteProcedure("Reindex");
  s.DeleteRemoteDatabase("Parts");
  s.DeleteRemoteUser("bob");
  // Each kind has its own code for an unknown name (event 11306, procedure 11300, database 11294,
  // user 11291), so a lookup that reached the wrong kind would be noticed.
  EXPECT_EQ(ErrorOf([&] { s.GetRemoteEvent("Nightly", read); }), 11306);
  EXPECT_EQ(ErrorOf([&] { s.GetRemoteProcedure("Reindex", description); }), 11300);
  EXPECT_EQ(ErrorOf([&] { s.GetRemoteDatabase("Parts", description, path); }), 11294);
  EXPECT_EQ(ErrorOf([&] { s.GetRemoteUser("bob", bob); }), 11291);
  s.GetRemoteUserNames(names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"Admin"});
}

TEST_F(RemoteAdministrationServerTest, RefusalsArriveWithTheServersCodeAndContextAndChangeNothing) {
  const auto server = StartServer();
  OpenSession(*server);
  TKolvexSession& s = *Session;
  // Parts must exist so that the unknown-user case gets past the database check and reaches 11297
  // instead of 11294.
  s.AddRemoteDatabase("Parts", "parts", "/srv/parts");
  // The message names the server as the client reaches it.
  const struct {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
  } cases[] = {
      {"existing user", [&] { s.AddRemoteUser("Admin", {}); },
       "# 11292 The user 'Admin' already exists on the database server at '127.0.0.1'"},
      {"blank user", [&] { s.AddRemoteUser("", {}); }, "# 11290 "},
      {"reserved database", [&] { s.AddRemoteDatabase("memory", "", "/x"); }, "# 11293 "},
      {"unusable path", [&] { s.AddRemoteDatabase("Tools", "", "/bad"); }, "# 11293 "},
      {"user of unknown database",
       [&] { TDatabaseRights r; s.GetRemoteDatabaseUser("Tools", "Admin", r); }, "# 11294 "},
      {"unknown user of a database",
       [&] { TDatabaseRights r; s.GetRemoteDatabaseUser("Parts", "bob", r); },
       "# 11297 The database user 'bob' does not exist for the database 'Parts' on the database "
       "server at '127.0.0.1'"},
      {"unknown procedure", [&] { s.DeleteRemoteProcedure("Reindex"); }, "# 11300 "},
      {"blank event", [&] { s.AddRemoteEvent("", {}); }, "# 11305 "},
  };
  for (const auto& c : cases) {
    // The text may stand anywhere in the message, so entries that give just a number check the
    // code and not the wording; the space after it keeps a longer number from matching. On failure
    // the call runs a second time to print its message.
    EXPECT_NE(AdminErrorMessage(c.Call).find(c.Message), std::string::npos)
        << c.Name << ": " << AdminErrorMessage(c.Call);
  }
  // The database and user lists show that the refused additions left nothing behind.
  TStringList names;
  s.GetRemoteDatabaseNames(names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"Parts"});
  s.GetRemoteUserNames(names);
  EXPECT_EQ(AdminListItems(names), std::vector<std::string>{"Admin"});
}

TEST_F(RemoteAdministrationServerTest, ConfigurationListsAreClearedFirstAndTheTimeoutHasAFloor) {
  const auto server = StartServer();
  OpenSession(*server);
  // ConnectTimeout is deliberately below the floor: 10 is sent and 60 comes back, while the other
  // values return as they were sent.
  TRemoteConfig config{.DenyLogins = true,
                       .MaxConnections = 40,
                       .ConnectTimeout = 10,
                       .DeadSessionInterval = 30,
                       .DeadSessionExpires = 300,
                       .MaxDeadSessions = 64,
                       .TempDirectory = "/tmp/server",
                       .AuthorizedAddresses = {"10.0.0.*", "127.0.0.1"},
                       .BlockedAddresses = {"10.0.0.13"}};
  Session->ModifyRemoteConfig(config);
  TRemoteConfig read;
  // Both lists start with entries the server does not have; a getter that appended would return
  // them in front of the real addresses.
  read.AuthorizedAddresses = {"stale"};
  read.BlockedAddresses = {"stale", "older"};
  Session->GetRemoteConfig(read);
  EXPECT_TRUE(read.DenyLogins);
  EXPECT_EQ(read.MaxConnections, 40);
  EXPECT_EQ(read.ConnectTimeout, 60);
  EXPECT_EQ(read.DeadSessionInterval, 30);
  EXPECT_EQ(read.DeadSessionExpires, 300);
  EXPECT_EQ(read.MaxDeadSessions, 64);
  EXPECT_EQ(read.TempDirectory, "/tmp/server");
  EXPECT_EQ(read.AuthorizedAddresses, config.AuthorizedAddresses);
  EXPECT_EQ(read.BlockedAddresses, config.BlockedAddresses);
}

TEST_F(RemoteAdministrationServerTest, ServerInformationSessionsAndAnUnknownSession) {
  const auto server = StartServer();
  OpenSession(*server);
  TKolvexSession& s = *Session;
  EXPECT_EQ(s.GetRemoteEngineVersion(), "4.36 Build 1");
  EXPECT_EQ(s.GetRemoteServerName(), "KolvexServer");
  EXPECT_EQ(s.GetRemoteServerDescription(), "Kolvex test server");
  EXPECT_EQ(s.GetRemoteMainAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteMainPort(), server->Port());
  EXPECT_EQ(s.GetRemoteMainThreadCacheSize(), 1);
  EXPECT_GT(s.GetRemoteUTCDateTime(), 45000);
  EXPECT_GE(s.GetRemoteUpTime(), 0);
  // Stopping does not end the process or this session: the same connection still gets an answer,
  // with -1 as the up time of a stopped server, and can start it again.
  s.StopRemoteServer();
  EXPECT_EQ(s.GetRemoteUpTime(), -1);
  s.StartRemoteServer();
  EXPECT_GE(s.GetRemoteUpTime(), 0);

  EXPECT_EQ(s.CurrentRemoteUser(), "Admin");
  EXPECT_NE(s.CurrentRemoteID(), 0u);
  // Stop and start have not added a second session; this one is still the only one counted.
  EXPECT_EQ(s.GetRemoteSessionCount(), 1);
  EXPECT_EQ(s.GetRemoteConnectedSessionCount(), 1);
  TRemoteSessionInfo info;
  // The index is 0-based and this is the sole session. An assertion is used because the checks
  // below mean nothing when info was not filled.
  ASSERT_TRUE(s.GetRemoteSessionInfo(0, info));
  // The two sides differ in signedness, so the ID is converted before it is compared.
  EXPECT_EQ(static_cast<uint32_t>(info.SessionID), s.CurrentRemoteID());
  EXPECT_EQ(info.UserName, "Admin");
  EXPECT_EQ(info.UserAddress, "127.0.0.1");
  EXPECT_FALSE(info.IsEncryptedSession);

  // A session the server does not have: false, and nothing changes.
  TRemoteSessionInfo untouched;
  // Marker values that a partly written answer would overwrite.
  untouched.SessionID = -5;
  untouched.UserName = "keep";
  EXPECT_FALSE(s.GetRemoteSessionInfo(1, untouched));
  EXPECT_EQ(untouched.SessionID, -5);
  EXPECT_EQ(untouched.UserName, "keep");
  EXPECT_FALSE(s.DisconnectRemoteSession(99));
  EXPECT_FALSE(s.RemoveRemoteSession(99));
  // The two failed requests for ID 99 must not have touched the session that sent them.
  EXPECT_EQ(s.GetRemoteSessionCount(), 1);
  EXPECT_EQ(s.GetRemoteConnectedSessionCount(), 1);
}

TEST_F(RemoteAdministrationServerTest, LogRecordArrivesByteForByteThroughEncipheredFrames) {
  const auto server = StartServer();
  // Encryption is on so that the record crosses the cipher; the session information below confirms
  // that the server sees it that way too.
  OpenSession(*server, /*Encrypted=*/true);
  TRemoteSessionInfo info;
  ASSERT_TRUE(Session->GetRemoteSessionInfo(0, info));
  EXPECT_TRUE(info.IsEncryptedSession);
  EXPECT_EQ(Session->GetRemoteLogCount(), 1);
  const TLogRecord record = Session->GetRemoteLogRecord(0);
  EXPECT_EQ(record.Category, lcWarning);
  EXPECT_EQ(record.EventType, leLogin);
  // Turning the record back into its stored form compares the whole record, including fields that
  // the two checks above do not name.
  EXPECT_EQ(LogRecordToDataLogRecord(record), testing::TestServerFirstLogRecord());
  // Past the end the server answers a zero-filled record.
  EXPECT_EQ(LogRecordToDataLogRecord(Session->GetRemoteLogRecord(1)), TDataLogRecord{});
}

TEST_F(RemoteAdministrationServerTest, ServerKilledMidRequestThenANewServerTakesTheSessionBack) {
  auto server = StartServer({"--stall-on=" + std::to_string(REQUEST_GETSERVERNAME)});
  // Saved now because the server is killed later, while the session keeps this port and will look
  // for the replacement there.
  const uint16_t port = server->Port();
  OpenSession(*server);
  // The main thread is blocked inside the request, so the kill has to come from another thread.
  // Waiting for "stalled" makes sure that the request has reached the server first.
  std::thread killer([&server] {
    EXPECT_EQ(server->ReadLine(), "stalled");
    server->Kill();
  });
  // The connection is lost mid-request; the one reconnect finds no server.
  EXPECT_EQ(ErrorOf([&] { Session->GetRemoteServerName(); }), KOLVEX_REMOTECONNECT);
  // The thread works with server by reference, so it must have ended before server is given a new
  // process below.
  killer.join();
  // A failed reconnect raises an error but does not close the session, which is what lets the next
  // request try again.
  EXPECT_TRUE(Session->Active());

  // The new server takes the session back and answers the request sent
  // again, though as a session that never logged in there.
  server = StartServer({"--port=" + std::to_string(port)});
  // The refusal is the proof of success here: it can come only from a server that was reached and
  // read the request.
  EXPECT_EQ(ErrorOf([&] { Session->GetRemoteServerDescription(); }), KOLVEX_REMOTENOTADMIN);
  EXPECT_TRUE(Session->Active());
}

}  // namespace
}  // namespace kolvex
