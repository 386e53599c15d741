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

  // The session "Far" of the server on Port, logging in as ada.
  static void MakeRemote(TKolvexSession& Session, uint16_t Port) {
    Session.SetSessionName("Far");
    Session.SetSessionType(stRemote);
    TKolvexSession::TRemoteSettings remote;
    remote.Port = Port;
    remote.User = "ada";
    remote.Password = "lovelace";
    Session.SetRemote(remote);
  }
  // The remote database Parts opened through a database component of
  // "Far" and closed again; the server's id it had.
  static int32_t OpenAndCloseParts() {
    TKolvexDatabase database(nullptr);
    database.SetSessionName("Far");
    database.SetDatabaseName("PartsAlias");
    database.SetRemoteDatabase("Parts");
    database.Open();
    const int32_t id = database.Handle()->RemoteID();
    database.Close();
    return id;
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
  MakeRemote(session, peer.Port());
  session.SetLockRetryCount(4);
  session.SetLockWaitTime(900);
  session.Open();
  ASSERT_TRUE(session.Handle().IsRemote());
  EXPECT_EQ(OpenAndCloseParts(), 12);
  session.Close();
  EXPECT_FALSE(session.Active());
  peer.Finish();
}

// The session level a frame names: the tens digit when the frame was sent
// at another level, else the level used.
uint8_t SessionLevelOf(const TFrameReader& Frame) {
  const uint8_t compression = Frame.Header().Compression;
  return compression >= 10 ? compression / 10 : compression;
}

TEST_F(RemoteSessionComponentTest, CompressionAndPingReachTheLinkAlsoWhileActive) {
  TScriptPeer peer;
  peer.Run([](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    auto login = Side.ExpectRequest(REQUEST_LOGIN);
    EXPECT_EQ(SessionLevelOf(login), 6);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_SESSIONPARAMS);
    Side.Reply(0);
    // Changed on the live session.
    auto open = Side.ExpectRequest(REQUEST_OPENDATADIR);
    EXPECT_EQ(SessionLevelOf(open), 9);
    Side.Reply(0, [](TFrameWriter& W) {
      W.PackInteger(12);
      W.PackBoolean(false);
    });
    Side.ExpectRequest(REQUEST_CLOSEDATADIR);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_LOGOUT);
  });
  TKolvexSession session(nullptr);
  MakeRemote(session, peer.Port());
  session.SetRemoteCompression(6);
  session.SetRemotePing(true);
  session.SetRemotePingInterval(10);  // raised to the least interval
  session.Open();
  EXPECT_TRUE(session.Handle().RemoteSettings().Ping);
  EXPECT_EQ(session.Handle().RemoteSettings().PingInterval, 30);
  session.SetRemoteCompression(12);  // the highest level there is
  session.SetRemotePing(false);
  EXPECT_FALSE(session.Handle().RemoteSettings().Ping);
  OpenAndCloseParts();
  session.Close();
  peer.Finish();
}

}  // namespace
}  // namespace kolvex
