/*
 * Tests how session components start, take their names and check their settings. The sessions run
 * on the shared engine instance: opening one starts it, and stopping it closes them, which
 * TearDown relies on after each test. Refused operations are compared by their message text
 * through MessageOf, while the failed remote start is compared by its engine error code.
 */
#include "engine/components/session/session.h"

#include <gtest/gtest.h>

#include "engine/components/tests/raised_message.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_session.h"

namespace kolvex {
namespace {

class SessionComponentTest : public ::testing::Test {
 protected:
  void TearDown() override { GetEngineInstance().SetActive(false); }
};

using components_test::MessageOf;

TEST_F(SessionComponentTest, StartingASessionStartsTheEngineAndTheDefaultFirst) {
  TKolvexSession session(nullptr);
  session.SetSessionName("Worker");
  std::string order;
  GetDefaultSession().OnStartup = [&](TKolvexSession*) { order += "Default;"; };
  session.OnStartup = [&](TKolvexSession*) { order += "Worker;"; };
  session.Open();
  // The default session outlives this test and its handler refers to the local order, so the
  // handler must be removed before the function ends.
  GetDefaultSession().OnStartup = nullptr;
  EXPECT_EQ(order, "Worker;Default;");  // the worker's event, then the default starts
  EXPECT_TRUE(GetEngineInstance().Active());
  ASSERT_TRUE(GetDefaultSession().Active());
  EXPECT_EQ(GetDefaultSession().Handle().Name(), "Default_-1");
  EXPECT_EQ(session.Handle().Name(), "Worker_-1");
  GetEngineInstance().SetActive(false);
  EXPECT_FALSE(session.Active());
  EXPECT_FALSE(GetDefaultSession().Active());
}

TEST_F(SessionComponentTest, NamesAreUniqueAndRequired) {
  TKolvexSession session(nullptr);
  // The lower-case spelling collides with the default session's name, so names are compared
  // without regard to case. The refused name is not taken over, which is why Open then finds none.
  EXPECT_EQ(MessageOf([&] { session.SetSessionName("default"); }),
            "Session name 'default' already exists");
  EXPECT_EQ(MessageOf([&] { session.Open(); }), "Session name is missing");
  session.SetSessionName("Named");
  session.Open();
  EXPECT_EQ(MessageOf([&] { session.SetSessionName("Renamed"); }),
            "Cannot perform this operation on an active session");
  EXPECT_EQ(MessageOf([&] { session.SetSessionType(stRemote); }),
            "Cannot perform this operation on an active session");
  session.Close();
  EXPECT_EQ(MessageOf([&] { session.AddPassword("x"); }),
            "Cannot perform this operation on an inactive session");
}

TEST_F(SessionComponentTest, AutomaticNamesFollowTheComponentAndItsNumber) {
  TComponent form(nullptr);
  auto* session = new TKolvexSession(&form);
  session->SetName("Session1");
  session->SetAutoSessionName(true);
  // rfind with position 0 matches only at the start. The number after the underscore is not fixed,
  // so only the prefix is compared.
  EXPECT_EQ(session->SessionName().rfind("Session1_", 0), 0u);
  EXPECT_EQ(MessageOf([&] { session->SetSessionName("Mine"); }),
            "Cannot perform this operation on the active auto-session");
  // An owner holds one auto-session: the second one is refused in its constructor, before anyone
  // sets a property on it.
  EXPECT_EQ(MessageOf([&] { new TKolvexSession(&form); }), "This auto-session already exists");
}

TEST_F(SessionComponentTest, SettingsClampOrIgnore) {
  TKolvexSession session(nullptr);
  session.SetProgressSteps(50);
  // Out of range, so ignored: the earlier 50 stays.
  session.SetProgressSteps(101);
  EXPECT_EQ(session.ProgressSteps(), 50);
  // Raised to the minimum instead of being ignored: 10 becomes 60.
  session.SetRemoteTimeout(10);
  EXPECT_EQ(session.RemoteTimeout(), 60);
  session.SetRemotePingInterval(0);
  EXPECT_EQ(session.RemotePingInterval(), 30);
  EXPECT_EQ(session.Remote().Address, "127.0.0.1");
}

// No remote client installed: starting a remote session raises the engine's
// remote-connection error and leaves the session inactive.
TEST_F(SessionComponentTest, RemoteSessionRaisesOneEngineError) {
  TKolvexSession session(nullptr);
  session.SetSessionName("Far");
  session.SetSessionType(stRemote);
  try {
    session.Open();
    // FAIL returns from the test instead of throwing, so the catch below cannot swallow it.
    FAIL() << "a remote session started";
  } catch (const EKolvexEngineError& E) {
    EXPECT_EQ(E.ErrorCode, KOLVEX_REMOTECONNECT);
  }
  EXPECT_FALSE(session.Active());
}

}  // namespace
}  // namespace kolvex
