// The events of a server engine: each hook of the server front fires the
// engine component's event with the instance as Sender and hands back what
// the handler set; a server procedure runs on the session component of the
// engine session with the client's parameters in its RemoteParams and
// returns what the handler left there; without handlers nothing fires and a
// procedure returns nothing; SetDefaults clears them all.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/params/kolvex_params.h"
#include "engine/components/session/engine_component.h"
#include "engine/components/session/session.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/server_front.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/core/tests/memory_configuration.h"

namespace kolvex {
namespace {

// The instance and the front are reached through global accessors and outlive each test, so SetUp
// and TearDown bring them to a known state on both sides of it.
class ServerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory has to be installed before SetActive(true), since a server engine without a
    // server object refuses to start.
    SetServerObjectFactory([] { return std::make_unique<testing::TMemoryServer>(); });
    Instance.SetActive(false);
    Instance.SetEngineType(etServer);
    Instance.SetActive(true);
  }
  // The handlers capture this fixture and its members. SetDefaults drops them here, before the
  // fixture is destroyed, so that no later event can call into a dead object.
  void TearDown() override {
    Instance.SetActive(false);
    Instance.SetDefaults();
    SetServerObjectFactory({});
  }

  // Every event assigned, each writing what it saw to Seen.
  void AssignEvents() {
    // Each handler keeps its own copy of this lambda, which holds only the fixture pointer, so the
    // copies outlive AssignEvents and all write to the same Seen. A wrong Sender adds a prefix to
    // the entry, and the comparison of the whole list then fails.
    const auto saw = [this](void* Sender, const std::string& What) {
      Seen.push_back((Sender == &Instance ? "" : "foreign sender: ") + What);
    };
    Engine.OnServerStart() = [saw](void* Sender) { saw(Sender, "start"); };
    Engine.OnServerStop() = [saw](void* Sender) { saw(Sender, "stop"); };
    Engine.OnServerLogEvent() = [saw](void* Sender, const TDataLogRecord& Record) {
      // Byte 9 of a log record is its event type, the same byte the log record handler changes
      // below.
      saw(Sender, "log " + std::to_string(Record[9]));
    };
    Engine.OnServerLogCount() = [saw](void* Sender, int32_t& Count) {
      saw(Sender, "count");
      Count = 3;
    };
    Engine.OnServerLogRecord() = [saw](void* Sender, int32_t Number, TDataLogRecord& Record) {
      saw(Sender, "record " + std::to_string(Number));
      Record[9] = 6;
    };
    // UserData comes by reference here: the pointer stored in it is what ServerConnect returns,
    // and the caller passes it to the later hooks.
    Engine.OnServerConnect() = [saw, this](void* Sender, bool IsEncrypted,
                                            const std::string& Address, void*& UserData) {
      saw(Sender, "connect " + Address + (IsEncrypted ? " encrypted" : ""));
      UserData = &ClientData;
    };
    Engine.OnServerReconnect() = [saw, this](void* Sender, bool, const std::string& Address,
                                              void* UserData) {
      saw(Sender, "reconnect " + Address + (UserData == &ClientData ? " same client" : ""));
    };
    Engine.OnServerLogin() = [saw, this](void* Sender, const std::string& User, void* UserData) {
      saw(Sender, "login " + User + (UserData == &ClientData ? " same client" : ""));
    };
    // Also by reference, so the nullptr set here reaches the caller's own variable and the
    // disconnect that follows sees it as released.
    Engine.OnServerLogout() = [saw](void* Sender, void*& UserData) {
      saw(Sender, "logout");
      UserData = nullptr;
    };
    Engine.OnServerDisconnect() = [saw](void* Sender, void* UserData, const std::string& Address) {
      saw(Sender, "disconnect " + Address + (UserData == nullptr ? " released" : ""));
    };
    Engine.OnServerScheduledEvent() = [saw](void* Sender, const std::string& Name, bool& Completed) {
      saw(Sender, "scheduled " + Name);
      Completed = true;
    };
  }

  TKolvexEngineInstance& Instance = GetEngineInstance();
  // Handlers are assigned through this component, yet they fire with Instance as Sender and are
  // cleared by the SetDefaults of Instance.
  TKolvexEngine Engine{nullptr};
  TServerFront& Front = GetServerFront();
  std::vector<std::string> Seen;
  // Only its address matters, as a recognisable user data pointer; the value is not read.
  int ClientData = 0;
};

// Walks one client through connect, reconnect, login, logout and disconnect between server start
// and stop. The pointer from the connect handler is threaded through the calls, and Seen then
// proves both the arguments and the order.
TEST_F(ServerEventsTest, EachHookFiresItsEventAndTakesBackWhatTheHandlerSet) {
  AssignEvents();
  Front.ServerStart();
  TDataLogRecord record{};
  record[9] = 4;
  Front.LogServerEvent(record);
  EXPECT_EQ(Front.GetServerLogCount(), 3);
  // The handler gets number 2 and writes 6 into the record, which the front returns.
  EXPECT_EQ(Front.GetServerLogRecord(2)[9], 6);
  void* userData = Front.ServerConnect(true, "10.1.2.3");
  EXPECT_EQ(userData, &ClientData);
  Front.ServerReconnect(false, "10.1.2.4", userData);
  Front.ServerLogin("ada", userData);
  Front.ServerLogout(userData);
  EXPECT_EQ(userData, nullptr);
  Front.ServerDisconnect(userData, "10.1.2.4");
  EXPECT_TRUE(Front.ServerScheduledEvent("Nightly"));
  Front.ServerStop();
  EXPECT_EQ(Seen, (std::vector<std::string>{
                      "start", "log 4", "count", "record 2", "connect 10.1.2.3 encrypted",
                      "reconnect 10.1.2.4 same client", "login ada same client", "logout",
                      "disconnect 10.1.2.4 released", "scheduled Nightly", "stop"}));

  // Cleared by SetDefaults: nothing fires, and the front answers its own
  // defaults.
  Instance.SetActive(false);
  Instance.SetDefaults();
  // The engine is set up as a server once more; the factory from SetUp is still installed, so it
  // can start.
  Instance.SetEngineType(etServer);
  Instance.SetActive(true);
  // Drops the eleven entries of the first half, so whatever is in Seen at the end was fired after
  // the defaults came back.
  Seen.clear();
  Front.ServerStart();
  EXPECT_EQ(Front.GetServerLogCount(), 0);
  EXPECT_EQ(Front.ServerConnect(false, "10.1.2.3"), nullptr);
  EXPECT_FALSE(Front.ServerScheduledEvent("Nightly"));
  EXPECT_TRUE(Seen.empty());
}

TEST_F(ServerEventsTest, AProcedureRunsOnTheSessionComponentWithTheClientsParameters) {
  // The test starts this engine session itself and closes it at the end; the procedure call only
  // borrows it.
  TDataSession& serverSession = *GetDataSessions().StartDataSession();
  TKolvexParams clientParams;
  clientParams.CreateParam(ftInteger, "Count")->SetAsInteger(5);
  // The explicit length keeps the zero byte and what follows it; a plain literal would end after
  // "abc". This shows that blobs travel by length.
  clientParams.CreateParam(ftBlob, "Data")->SetAsBlob(std::string("abc\0def", 7));
  // Parameters go through two forms on their way in: the component's definitions with a value
  // buffer, then the engine's parameter list. The result takes the same way back below.
  const TParamImages images = clientParams.GetParamDefinitions();
  const TParameterList in = ParameterListOfLocalImages(images.Definitions, images.ValueBuffer.data());

  // No handler: nothing comes back.
  EXPECT_TRUE(Front.ServerProcedure(serverSession, "Double", in).Definitions.empty());

  TKolvexSession* ranOn = nullptr;
  Engine.OnServerProcedure() = [&](void* Sender, TKolvexSession* ServerSession,
                                   const std::string& ProcedureName) {
    EXPECT_EQ(Sender, &Instance);
    EXPECT_EQ(ProcedureName, "Double");
    // Kept for the checks after the call, which compare the engine session behind this component
    // with the one passed in.
    ranOn = ServerSession;
    TKolvexParams& params = ServerSession->RemoteParams();
    // Both inputs are copied out before Clear, because RemoteParams carries the parameters in both
    // directions and clearing it removes them.
    const int32_t count = params.ParamByName("Count")->AsInteger();
    const std::string data = params.ParamByName("Data")->AsString();
    params.Clear();
    // What is in RemoteParams when the handler returns is the result: 5 becomes 10, and the 7
    // bytes of Data become 14.
    params.CreateParam(ftInteger, "Doubled")->SetAsInteger(2 * count);
    params.CreateParam(ftBlob, "Twice")->SetAsBlob(data + data);
  };
  const TParameterList out = Front.ServerProcedure(serverSession, "Double", in);
  // Stops the test here if the handler did not run, since the next line dereferences the pointer.
  ASSERT_NE(ranOn, nullptr);
  EXPECT_EQ(&ranOn->Handle(), &serverSession);

  TKolvexParams returned;
  const TLocalParameterImages outImages = LocalImagesOfParameterList(out);
  returned.SetParamDefinitions(outImages.Definitions, outImages.RecordBuffer.data());
  // Exactly two: the client's own Count and Data were cleared and must not come back with the
  // results.
  ASSERT_EQ(returned.Count(), 2);
  EXPECT_EQ(returned.ParamByName("Doubled")->AsInteger(), 10);
  EXPECT_EQ(returned.ParamByName("Twice")->AsString(), std::string("abc\0defabc\0def", 14));
  GetDataSessions().CloseDataSession(&serverSession);
}

}  // namespace
}  // namespace kolvex
