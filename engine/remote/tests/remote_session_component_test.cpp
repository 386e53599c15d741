// A session component of type remote against a scripted server: its start
// connects, logs in with the component's user and sends the session's
// settings; a database component opens its remote database by name; the
// stop logs out.
#include <gtest/gtest.h>

#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/remote/remote_link_factory.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex {
namespace {

using testing::TScriptPeer;
using TSide = TScriptPeer::TSide;

class RemoteSessionComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRemoteLinkFactory(); }
  void TearDown() override {
    GetEngineInstance().SetActive(false);
    SetRemoteChannelFactory({});
  }
};

TEST_F(RemoteSessionComponentTest, StartLogsInSendsSettingsAndStopLogsOut) {
  TScriptPeer peer;
  peer.Run([](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    auto login = Side.ExpectRequest(REQUEST_LOGIN);
    EXPECT_EQ(login.UnpackInteger(), 16);  // 3 + 8 + 2 bytes, rounded up to 8
    login.SkipUnpack();
    Side.Reply(0);
    auto params = Side.ExpectRequest(REQUEST_SESSIONPARAMS);
    params.UnpackBoolean();
    params.UnpackBoolean();
    EXPECT_EQ(params.UnpackByte(), 4);     // lock retries
    EXPECT_EQ(params.UnpackWord(), 900);   // lock wait
    Side.Reply(0);
    auto open = Side.ExpectRequest(REQUEST_OPENDATADIR);
    EXPECT_EQ(open.UnpackString(), "Parts");
    Side.Reply(0, [](TFrameWriter& W) {
      W.PackInteger(12);
      W.PackBoolean(false);
    });
    auto close = Side.ExpectRequest(REQUEST_CLOSEDATADIR);
    EXPECT_EQ(close.UnpackInteger(), 12);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_LOGOUT);
    EXPECT_TRUE(Side.ClientClosed());
  });
  TKolvexSession session(nullptr);
  session.SetSessionName("Far");
  session.SetSessionType(stRemote);
  TKolvexSession::TRemoteSettings remote;
  remote.Port = peer.Port();
  remote.User = "ada";
  remote.Password = "lovelace";
  session.SetRemote(remote);
  session.SetLockRetryCount(4);
  session.SetLockWaitTime(900);
  session.Open();
  ASSERT_TRUE(session.Handle().IsRemote());
  {
    TKolvexDatabase database(nullptr);
    database.SetSessionName("Far");
    database.SetDatabaseName("PartsAlias");
    database.SetRemoteDatabase("Parts");
    database.Open();
    EXPECT_EQ(database.Handle()->RemoteID(), 12);
    database.Close();
  }
  session.Close();
  EXPECT_FALSE(session.Active());
  peer.Finish();
}

}  // namespace
}  // namespace kolvex
