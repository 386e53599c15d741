// A remote engine session logged in to a scripted server, and a table of
// requests that both sides walk in step: the client makes each case's call,
// the server checks the request's code and blocks and sends the case's
// reply.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/database/data_session_list.h"
#include "engine/remote/remote_link_factory.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex::testing {

struct TRemoteRequestCase {
  std::string Name;
  uint16_t Code = 0;
  // Server side: reads the request's blocks; they must all be read.
  std::function<void(TFrameReader& Request)> CheckRequest;
  // Server side: the reply's blocks (none when empty).
  std::function<void(TFrameWriter& Reply)> ReplyBlocks;
  // Client side: the call that sends the request, and checks its results.
  std::function<void()> Call;  // Server side: callbacks sent, and their answers read, before the reply
  // (none when empty).
  std::function<void(TScriptPeer::TSide& Side)> Callbacks = {};
};

class TRemoteSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRemoteLinkFactory(); }
  void TearDown() override {
    if (Session != nullptr) GetDataSessions().CloseDataSession(Session);
    SetRemoteChannelFactory({});
  }

  // The server accepts the connection and the login, then runs Script.
  void StartServer(const std::function<void(TScriptPeer::TSide&)>& Script) {
    Peer.Run([Script, version = ServerVersion](TScriptPeer::TSide& Side) {
      Side.Accept();
      Side.AcceptConnect(7, version);
      Side.ExpectRequest(REQUEST_LOGIN);
      Side.Reply(0);
      Script(Side);
    });
  }

  // A session made remote through its settings, connected and logged in.
  void StartSession() {
    Session = GetDataSessions().StartDataSession();
    TRemoteSettings settings;
    settings.Port = Peer.Port();
    settings.UserName = "ada";
    settings.Password = "lovelace";
    // A fault shows as a failure within seconds rather than a hang.
    settings.TimeOut = 10;
    Session->SetRemoteSettings(settings);
    Session->SetIsRemote(true);
    Session->RemoteChannel().Connect();
    Session->RemoteChannel().Login();
  }

  // The open of the database Name, which the server knows as ID, into
  // Database.
  TRemoteRequestCase OpenDatabaseCase(const std::string& Name, int32_t ID,
                                      TDataDirectory*& Database) {
    return {"open database", REQUEST_OPENDATADIR,
            [](TFrameReader& R) {
              R.UnpackString();
              R.UnpackBoolean();
            },
            [ID](TFrameWriter& W) {
              W.PackInteger(ID);
              W.PackBoolean(false);
            },
            [this, Name, &Database] {
              Database = &Session->OpenDataDirectory(Name, "", false, true);
            }};
  }

  // Both sides walk Cases in order.
  void RunCases(const std::vector<TRemoteRequestCase>& Cases) {
    StartServer([&Cases](TScriptPeer::TSide& Side) {
      for (const TRemoteRequestCase& c : Cases) {
        SCOPED_TRACE(c.Name);
        TFrameReader request = Side.ExpectRequest(c.Code);
        if (c.CheckRequest) c.CheckRequest(request);
        EXPECT_EQ(request.RemainingReplySize(), 0);
        if (c.Callbacks) c.Callbacks(Side);
        Side.Reply(0, c.ReplyBlocks);
      }
    });
    StartSession();
    for (const TRemoteRequestCase& c : Cases) {
      SCOPED_TRACE(c.Name);
      c.Call();
    }
    Peer.Finish();
  }

  TScriptPeer Peer;
  // The engine version the server names in its connect answer.
  int64_t ServerVersion = 43600;
  TDataSession* Session = nullptr;
};

}  // namespace kolvex::testing
