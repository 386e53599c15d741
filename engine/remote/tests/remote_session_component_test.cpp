// A session component of type remote against a scripted server: its start
// connects, logs in with the component's user and sends the session's
// settings; a database component opens its remote database by name; the
// stop logs out. Server procedures take RemoteParams out, BLOB bytes
// included, and replace them by the output; a refused call leaves them; a
// call without parameters sends a count of 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/session/database.h"
#include "engine/components/session/session.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/base/byte_order.h"
#include "engine/core/database/remote_request_codes.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/remote_link_factory.h"
#include "engine/remote/request_codes.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex {
namespace {

using testing::TScriptPeer;
using TSide = TScriptPeer::TSide;

// Larger than one 64 KB piece of a transfer.
const std::string kProcedureImage(70000, 'x');

// The procedure's output: an integer and a BLOB.
TParameterList ProcedureOutput() {
  TParameterList out;
  out.Definitions.push_back(MakeFieldDefinition(1, "Total", kDataTypeInteger, 0, 0, 4, 0));
  out.Definitions.push_back(MakeFieldDefinition(2, "Image", kDataTypeBlob, 0, 0, kBlobSlotDataSize, 5));
  out.RecordBuffer.assign(5 + 1 + kBlobSlotDataSize, 0);
  out.RecordBuffer[0] = 1;
  PutLittleEndian<int32_t>(out.RecordBuffer, 1, 42);
  out.RecordBuffer[5] = 1;
  out.BlobBuffers.emplace_back(kProcedureImage.begin(), kProcedureImage.end());
  return out;
}

// Session is to connect to Peer as "ada" when it opens.
void MakeRemoteToPeer(TKolvexSession& Session, const std::string& Name,
                      const testing::TScriptPeer& Peer) {
  Session.SetSessionName(Name);
  Session.SetSessionType(stRemote);
  TKolvexSession::TRemoteSettings remote;
  remote.Port = Peer.Port();
  remote.User = "ada";
  remote.Password = "lovelace";
  Session.SetRemote(remote);
}

class RemoteSessionComponentTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallRemoteLinkFactory(); }
  void TearDown() override {
    GetEngineInstance().SetActive(false);
    SetRemoteChannelFactory({});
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
  MakeRemoteToPeer(session, "Far", peer);
  session.SetLockRetryCount(4);
  session.SetLockWaitTime(900);
  session.Open();
  ASSERT_TRUE(session.Handle().IsRemote());
  EXPECT_EQ(OpenAndCloseParts(), 12);
  session.Close();
  EXPECT_FALSE(session.Active());
  peer.Finish();
}

// With RemoteTrace on, each request and reply of the session reaches
// OnRemoteTrace with the session as sender; turned off on the live session,
// nothing more arrives.
TEST_F(RemoteSessionComponentTest, TraceRecordsReachOnRemoteTraceWhileTracingIsOn) {
  TScriptPeer peer;
  peer.Run([](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    for (const uint16_t code : {REQUEST_LOGIN, REQUEST_SESSIONPARAMS}) {
      Side.ExpectRequest(code);
      Side.Reply(0);
    }
    for (int32_t id : {12, 13}) {
      Side.ExpectRequest(REQUEST_OPENDATADIR);
      Side.Reply(0, [id](TFrameWriter& W) {
        W.PackInteger(id);
        W.PackBoolean(false);
      });
      Side.ExpectRequest(REQUEST_CLOSEDATADIR);
      Side.Reply(0);
    }
    Side.ExpectRequest(REQUEST_LOGOUT);
    EXPECT_TRUE(Side.ClientClosed());
  });
  TKolvexSession session(nullptr);
  MakeRemoteToPeer(session, "Far", peer);
  session.SetRemoteTrace(true);
  std::vector<std::string> traced;
  session.OnRemoteTrace = [&](TKolvexSession* Sender, const TDataTraceRecord& TraceRecord) {
    EXPECT_EQ(Sender, &session);
    EXPECT_EQ(TraceRecord.RemoteUser, "ada");
    EXPECT_EQ(TraceRecord.RemotePort, static_cast<int32_t>(peer.Port()));
    if (TraceRecord.EventType == TTraceEventType::teRequest)
      traced.push_back(TraceRecord.RemoteRequestName);
    else
      traced.push_back("reply " + std::to_string(TraceRecord.RemoteReplyResultID));
  };
  session.Open();
  EXPECT_EQ(OpenAndCloseParts(), 12);
  EXPECT_EQ(traced, (std::vector<std::string>{"REQUEST_LOGIN", "reply 0", "REQUEST_SESSIONPARAMS",
                                              "reply 0", "REQUEST_OPENDATADIR", "reply 0",
                                              "REQUEST_CLOSEDATADIR", "reply 0"}));
  traced.clear();
  session.SetRemoteTrace(false);
  EXPECT_EQ(OpenAndCloseParts(), 13);
  session.Close();
  EXPECT_TRUE(traced.empty());
  peer.Finish();
}

TEST_F(RemoteSessionComponentTest, RemoteParamsGoOutToAProcedureAndAreReplacedByItsOutput) {
  testing::TScriptPeer peer;
  peer.Run([](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect(7);
    Side.ExpectRequest(REQUEST_LOGIN);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_SESSIONPARAMS);
    Side.Reply(0);

    TFrameReader call = Side.ExpectRequest(REQUEST_PROCEDURE);
    EXPECT_EQ(call.UnpackString(), "Reprice");
    const TParameterList in = UnpackParameters(call);
    ASSERT_EQ(in.Definitions.size(), 3u);
    EXPECT_EQ(in.Definitions[0].FieldName, "Count");
    EXPECT_EQ(GetLittleEndian<int32_t>(in.RecordBuffer, in.Definitions[0].Offset + 1), 5);
    EXPECT_EQ(in.Definitions[1].FieldName, "Note");
    EXPECT_EQ(in.Definitions[2].DataType, kDataTypeBlob);
    ASSERT_EQ(in.BlobBuffers.size(), 1u);
    EXPECT_EQ(std::string(in.BlobBuffers[0].begin(), in.BlobBuffers[0].end()),
              std::string("abc\0def", 7));
    Side.Reply(0, [](TFrameWriter& W) { PackParameters(W, ProcedureOutput()); });

    Side.ExpectRequest(REQUEST_PROCEDURE);
    Side.Reply(11300, [](TFrameWriter& W) { W.PackErrorContext({.ProcedureName = "Missing"}); });

    TFrameReader empty = Side.ExpectRequest(REQUEST_PROCEDURE);
    empty.UnpackString();
    EXPECT_EQ(empty.UnpackWord(), 0);
    Side.Reply(0, [](TFrameWriter& W) { PackParameters(W, {}); });
    Side.ExpectRequest(REQUEST_LOGOUT);
  });

  TKolvexSession session(nullptr);
  MakeRemoteToPeer(session, "Procedures", peer);
  session.Open();
  EXPECT_EQ(session.CurrentRemoteID(), 7u);
  EXPECT_EQ(session.CurrentRemoteUser(), "ada");

  TKolvexParams& params = session.RemoteParams();
  params.CreateParam(ftInteger, "Count")->SetAsInteger(5);
  params.CreateParam(ftString, "Note")->SetAsString("cheap");
  params.CreateParam(ftBlob, "Data")->SetAsBlob(std::string("abc\0def", 7));
  session.CallRemoteProcedure("Reprice");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(session.RemoteParamByName("Total")->AsInteger(), 42);
  EXPECT_EQ(session.RemoteParamByName("Image")->AsString(), kProcedureImage);

  // Refused: the server's code, and the parameters stay.
  EXPECT_EQ(testing::ErrorOf([&] { session.CallRemoteProcedure("Missing"); }), 11300);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(session.RemoteParamByName("Total")->AsInteger(), 42);

  params.Clear();
  session.CallRemoteProcedure("Nothing");
  EXPECT_EQ(params.Count(), 0);
  session.Close();
  EXPECT_EQ(session.CurrentRemoteID(), 0u);
  EXPECT_EQ(session.CurrentRemoteUser(), "");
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
  MakeRemoteToPeer(session, "Far", peer);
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
