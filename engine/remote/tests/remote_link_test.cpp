// A session's link against a scripted server on 127.0.0.1: the exchanges in
// their order, reconnect and resend, time-outs, hostile replies, login
// retries, callbacks and pings.
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/base/byte_order.h"
#include "engine/core/database/remote_administration.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/tests/raised_error.h"
#include "engine/remote/remote_link.h"
#include "engine/remote/tests/script_peer.h"

namespace kolvex {
namespace {

using testing::ErrorOf;
using testing::TScriptPeer;
using TSide = TScriptPeer::TSide;

// Plays both ends of a session's link: a script run by TScriptPeer reads and answers frames while
// the test body calls TRemoteLink. A test starts the script with Run, aims the link at the peer's
// port, connects, logs in where the case needs it, makes its calls and joins up with the script
// through Finish. The script must read and reply in the exact order in which the link sends, or
// the two sides wait for each other until a time-out. Text the script cannot hold as a constant,
// such as the computer name joined to the process number, is worked out here for comparison.
std::string ThisComputerAndProcess() {
  // The array starts zeroed and gethostname is offered 255 of its 256 bytes, so the name ends in a
  // zero even if it is cut off.
  std::array<char, 256> name{};
  gethostname(name.data(), name.size() - 1);
  return std::string(name.data()) + std::to_string(getpid());
}

void PointAt(TRemoteLink& Link, const TScriptPeer& Peer) {
  Link.Settings.Address = "127.0.0.1";
  Link.Settings.Port = Peer.Port();
  // A fault shows as a failure within seconds rather than a hang.
  Link.Settings.TimeOut = 10;
}

// The server's side of a login that it accepts.
void AcceptLogin(TSide& Side, bool Encrypted = false) {
  // One flag governs both directions: the reply is enciphered exactly when the login request is.
  Side.ExpectRequest(REQUEST_LOGIN, Encrypted);
  Side.Reply(0, {}, {.Encrypted = Encrypted});
}

// Reads requests until one with Code arrives; pings in between are fine.
TFrameReader ExpectSkippingPings(TSide& Side, uint16_t Code) {
  for (;;) {
    try {
      return Side.ExpectRequest(Code);
    } catch (const std::runtime_error&) {
      // ExpectRequest throws when another code arrives, but the bytes it read stay available, so
      // they are decoded again to learn what came. A ping is dropped without a reply and the loop
      // goes on; anything else is thrown again and fails the script.
      TFrameReader last;
      last.BeginUnpack(Side.LastRequestBytes(), nullptr);
      if (last.Code() != REQUEST_PING) throw;
    }
  }
}

TEST(RemoteLinkTest, SessionLifeSendsEachExchangeInOrderPlainAndEnciphered) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "enciphered" : "plain");
    TScriptPeer peer;
    peer.Run([&](TSide& Side) {
      Side.Accept();
      auto connect = Side.ExpectRequest(REQUEST_CONNECTPARAMS);
      // The connect exchange is plain in both runs. Its boolean announces whether the frames from
      // the login on are enciphered.
      EXPECT_EQ(connect.UnpackInt64(), 43600);
      EXPECT_EQ(connect.UnpackBoolean(), encrypted);
      EXPECT_EQ(connect.UnpackString(), ThisComputerAndProcess());
      EXPECT_NE(connect.UnpackCardinal(), 0u);
      Side.Reply(0, [](TFrameWriter& W) {
        // The first three blocks become RemoteID, RemoteEngineVersion and RemoteEngineBuildNumber
        // on the link.
        W.PackCardinal(7);
        W.PackInt64(43600);
        W.PackCardinal(1234);
        W.PackString("welcome");
      });
      auto login = Side.ExpectRequest(REQUEST_LOGIN, encrypted);
      EXPECT_EQ(login.UnpackInteger(), 16);
      std::array<uint8_t, 16> credentials{};
      EXPECT_EQ(login.Unpack(credentials), 16);
      // The credentials are enciphered whether or not the frame is.
      const auto key = MD5DigestBytes(MD5DigestOfStr("quarnitembo"));
      int32_t size = 0;
      auto cipher = GetDataEngine().CryptoInit(key.data(), 16, size);
      GetDataEngine().Decrypt(cipher.get(), credentials.data(), 16);
      // The name and the password each follow a length byte: 1 + 3 and 1 + 5 make 10 bytes. The
      // initializer leaves the last 6 at zero, so the comparison also checks the padding up to 16.
      const std::array<uint8_t, 16> expected = {3, 'b', 'o', 'b', 5, 's', 'e', 'c', 'r', 't'};
      EXPECT_EQ(credentials, expected);
      Side.Reply(0, {}, {.Encrypted = encrypted});
      auto params = Side.ExpectRequest(REQUEST_SESSIONPARAMS, encrypted);
      // The order is ForceBufferFlush, a flag that the call below leaves at its default,
      // LockRetries, LockWait, LockProtocol and Progress.
      EXPECT_TRUE(params.UnpackBoolean());
      EXPECT_FALSE(params.UnpackBoolean());
      EXPECT_EQ(params.UnpackByte(), 15);
      EXPECT_EQ(params.UnpackWord(), 250);
      EXPECT_EQ(params.UnpackByte(), 2);
      EXPECT_EQ(params.UnpackWord(), 10);
      EXPECT_EQ(params.RemainingReplySize(), 0);
      Side.Reply(0, {}, {.Encrypted = encrypted});
      // A logout gets no reply; the client sends it and closes the connection.
      Side.ExpectRequest(REQUEST_LOGOUT, encrypted);
      EXPECT_TRUE(Side.ClientClosed());
    });
    std::vector<TTraceEventType> traced;
    std::vector<std::string> requestNames;
    {
      // The link lives in an inner scope so that it is gone, and can add no more events, before
      // the two lists are checked.
      TRemoteLink link;
      PointAt(link, peer);
      link.Settings.IsEncrypted = encrypted;
      link.Settings.UserName = "bob";
      link.Settings.Password = "secrt";
      link.Settings.Tracing = true;
      link.Callbacks.Trace = [&](const TDataTraceRecord& Record) {
        traced.push_back(Record.EventType);
        if (Record.EventType == TTraceEventType::teRequest)
          requestNames.push_back(Record.RemoteRequestName);
      };
      link.Connect();
      EXPECT_EQ(link.RemoteID(), 7u);
      EXPECT_EQ(link.RemoteEngineVersion(), 43600);
      EXPECT_EQ(link.RemoteEngineBuildNumber(), 1234u);
      link.Login();
      EXPECT_TRUE(link.LoggedIn());
      link.SetSessionParams({.ForceBufferFlush = true, .LockRetries = 15, .LockWait = 250,
                             .LockProtocol = 2, .Progress = 10});
      link.Logout();
      EXPECT_FALSE(link.LoggedIn());
      EXPECT_FALSE(link.Connected());
    }
    peer.Finish();
    ASSERT_GE(traced.size(), 2u);
    EXPECT_EQ(traced.front(), TTraceEventType::teConnect);
    EXPECT_EQ(traced.back(), TTraceEventType::teDisconnect);
    EXPECT_EQ(requestNames, (std::vector<std::string>{"REQUEST_CONNECTPARAMS", "REQUEST_LOGIN",
                                                      "REQUEST_SESSIONPARAMS", "REQUEST_LOGOUT"}));
  }
}

TEST(RemoteLinkTest, ProcedureReplyCompressedAndSentOneByteAtATimeArrivesWhole) {
  TScriptPeer peer;
  // A run of 3000 equal bytes shrinks well, so the compressed frame differs clearly from its
  // content, and the comparison at the end proves that it was expanded in full.
  const std::vector<uint8_t> blob(3000, 0x5A);
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    auto call = Side.ExpectRequest(REQUEST_PROCEDURE);
    EXPECT_EQ(call.UnpackString(), "Checksum");
    const TParameterList in = UnpackParameters(call);
    ASSERT_EQ(in.Definitions.size(), 1u);
    // The record holds one byte ahead of the 4-byte integer, so index 1 is the integer's low byte,
    // the 9 set by the caller below.
    EXPECT_EQ(in.RecordBuffer[1], 9);
    TParameterList out;
    out.Definitions.push_back(MakeFieldDefinition(1, "Result", kDataTypeBlob, 0, 0, 8, 0));
    // Nine bytes are the one leading byte plus the 8 of the blob field. The blob's content is not
    // in the record but goes separately in BlobBuffers.
    out.RecordBuffer.assign(9, 0);
    out.BlobBuffers.push_back(blob);
    Side.Reply(0, [&](TFrameWriter& W) { PackParameters(W, out); },
               {.Compression = 6, .OneByteAtATime = true});
  });
  TRemoteLink link;
  PointAt(link, peer);
  link.Connect();
  TParameterList in;
  in.Definitions.push_back(MakeFieldDefinition(1, "Seed", kDataTypeInteger, 0, 0, 4, 0));
  in.RecordBuffer = {1, 9, 0, 0, 0};
  const TParameterList out = link.CallRemoteProcedure("Checksum", in);
  ASSERT_EQ(out.BlobBuffers.size(), 1u);
  EXPECT_EQ(out.BlobBuffers[0], blob);
  peer.Finish();
}

// A reply that arrived whole but whose blocks do not fit what the request
// reads fails while it is unpacked, far from the socket; the error must
// still say which server sent it.
TEST(RemoteLinkTest, ReplyBlockErrorsNameTheServer) {
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    Side.ExpectRequest(REQUEST_GETUPTIME);
    Side.Reply(0, [](TFrameWriter& W) { W.PackInteger(5); });  // 4 bytes where 8 belong
    Side.ExpectRequest(REQUEST_GETSERVERNAME);
    Side.Reply(0);  // no block at all
  });
  TRemoteLink link;
  PointAt(link, peer);
  // With Host set, errors name the host and not the address that PointAt filled in.
  link.Settings.Host = "localhost";
  link.Connect();
  const std::pair<uint16_t, TRemoteUnpackBlocks> reads[] = {
      {REQUEST_GETUPTIME, [](TRemoteUnpacker& Reply) { Reply.UnpackInt64(); }},
      {REQUEST_GETSERVERNAME, [](TRemoteUnpacker& Reply) { Reply.UnpackString(); }},
  };
  for (const auto& [code, read] : reads) {
    SCOPED_TRACE(code);
    try {
      // Both requests use the one connection that the script accepts. The first misfit must
      // therefore leave the link usable, since the frame itself was read to its end.
      link.Exchange(code, {}, read);
      ADD_FAILURE() << "a malformed reply was taken";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_UNCOMPRESS);
      EXPECT_EQ(e.ErrorRemoteName, "localhost");
    }
  }
  peer.Finish();
}

TEST(RemoteLinkTest, DropBeforeTheReplyReconnectsAndResendsTheSameEncipheredBytes) {
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    // A session number of its own, so that the reconnect request can be seen to ask for this very
    // session.
    Side.AcceptConnect(/*SessionID=*/31);
    Side.ExpectRequest(REQUEST_SESSIONPARAMS, /*Encrypted=*/true);
    const std::vector<uint8_t> first = Side.LastRequestBytes();
    Side.Drop();
    Side.Accept();
    // The reconnect exchange is plain in both directions although the session is enciphered;
    // enciphering resumes with the repeated request.
    auto reconnect = Side.ExpectRequest(REQUEST_RECONNECT);
    EXPECT_EQ(reconnect.UnpackInt64(), 43600);
    EXPECT_EQ(reconnect.UnpackCardinal(), 31u);
    EXPECT_TRUE(reconnect.UnpackBoolean());
    EXPECT_EQ(reconnect.UnpackString(), ThisComputerAndProcess());
    reconnect.UnpackCardinal();
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_SESSIONPARAMS, /*Encrypted=*/true);
    // Equal bytes after enciphering show that the repeated frame does not depend on what was sent
    // in between.
    EXPECT_EQ(Side.LastRequestBytes(), first);
    Side.Reply(0, {}, {.Encrypted = true});
  });
  TRemoteLink link;
  PointAt(link, peer);
  link.Settings.IsEncrypted = true;
  int asked = 0;
  // Without a yes from this callback the link would not go on; it is asked once for the one drop.
  link.Callbacks.Reconnect = [&](bool& Continue, bool&) {
    ++asked;
    Continue = true;
  };
  link.Connect();
  EXPECT_EQ(ErrorOf([&] { link.SetSessionParams({.LockRetries = 3}); }), 0);
  EXPECT_EQ(asked, 1);
  // The reconnect resumes the old session, so the number given at the first connect still holds.
  EXPECT_EQ(link.RemoteID(), 31u);
  peer.Finish();
}

TEST(RemoteLinkTest, StalledReplyAsksTheTimeoutCallbackAndGivesUpWithConnectionLost) {
  struct TCase {
    const char* Name;
    bool WithCallback;
    bool StallMidFrame;
    int ExpectedAsks;
  };
  // The callback allows another wait while its count is below 2. The first ask sets it to 1 and
  // the link waits again; the second sets it to 2 and the link gives up, hence two asks in both
  // rows that have a callback.
  const TCase cases[] = {
      {"no callback", false, false, 0},
      {"callback waits once, then declines", true, false, 2},
      {"stall inside the frame", true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptPeer peer;
    peer.Run([&](TSide& Side) {
      Side.Accept();
      Side.AcceptConnect();
      Side.ExpectRequest(REQUEST_SESSIONPARAMS);
      if (c.StallMidFrame) {
        const auto frame = testing::BuildFrame(
            0, {}, {.Signature = GetDataEngine().FSignatureDigest});
        // Ten bytes do not even cover the 16-byte signature digest, so the client stalls with a
        // frame begun but its header incomplete.
        Side.SendRaw(std::span<const uint8_t>(frame).first(10));
      }
      EXPECT_TRUE(Side.ClientClosed());
    });
    TRemoteLink link;
    PointAt(link, peer);
    // Replaces the longer time-out set by PointAt, since each row has to sit through one or two
    // full waits.
    link.Settings.TimeOut = 1;
    int asks = 0;
    if (c.WithCallback)
      link.Callbacks.Timeout = [&](bool& StayConnected) { StayConnected = ++asks < 2; };
    link.Connect();
    try {
      link.SetSessionParams({});
      ADD_FAILURE() << "the stall went unnoticed";
    } catch (const EKolvexEngineError& e) {
      EXPECT_EQ(e.ErrorCode, KOLVEX_REMOTECOMMLOST);
      EXPECT_EQ(e.ErrorRemoteName, "127.0.0.1");
    }
    EXPECT_EQ(asks, c.ExpectedAsks);
    EXPECT_FALSE(link.Connected());
    peer.Finish();
  }
}

TEST(RemoteLinkTest, HostileReplyEndsTheConnectionWithConnectionLost) {
  const auto signature = GetDataEngine().FSignatureDigest;
  // Fills in only the header of a 32-byte buffer. The same 32 bytes are sent whatever size the
  // header claims, so the client has to reject the frame on the header alone.
  auto header = [&](int32_t TotalSize, bool ForeignSignature) {
    std::vector<uint8_t> frame(32, 0);
    TFrameHeader forged;
    forged.Signature = ForeignSignature ? MD5DigestOfStr("OTHER") : signature;
    forged.TotalSize = TotalSize;
    forged.EncodeTo(std::span<uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
    return frame;
  };
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Reply;
  };
  // Each row breaks one rule. The foreign signature comes with the true size 32; 16 and -32 are
  // multiples of 8, so only their range is wrong; and 36 lies in range but is no multiple of 8.
  const TCase cases[] = {
      {"foreign signature", header(32, true)},
      {"size not a multiple of 8", header(36, false)},
      {"size below a header", header(16, false)},
      {"size past the cap", header(kMaxFrameSize + 8, false)},
      {"negative size", header(-32, false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptPeer peer;
    peer.Run([&](TSide& Side) {
      Side.Accept();
      Side.ExpectRequest(REQUEST_CONNECTPARAMS);
      Side.SendRaw(c.Reply);
      EXPECT_TRUE(Side.ClientClosed());
    });
    TRemoteLink link;
    PointAt(link, peer);
    // The bad frame answers the very first request, so the error leaves Connect itself and the
    // link must not count as connected.
    EXPECT_EQ(ErrorOf([&] { link.Connect(); }), KOLVEX_REMOTECOMMLOST);
    EXPECT_FALSE(link.Connected());
    peer.Finish();
  }
}

TEST(RemoteLinkTest, ConnectFailuresRaiseWithTheRemoteLocation) {
  {
    TRemoteLink link;
    link.Settings.Address = "127.0.0.1";
    link.Settings.Port = 1;  // nothing listens there
    EXPECT_EQ(ErrorOf([&] { link.Connect(); }), KOLVEX_REMOTECONNECT);
  }
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.ExpectRequest(REQUEST_CONNECTPARAMS);
    // This error reply carries no context blocks, and the client must still raise the server's
    // code and add the server's name.
    Side.Reply(KOLVEX_REMOTEVERSION);
    EXPECT_TRUE(Side.ClientClosed());
  });
  TRemoteLink link;
  PointAt(link, peer);
  link.Settings.Host = "localhost";
  try {
    link.Connect();
    ADD_FAILURE() << "a refused connect succeeded";
  } catch (const EKolvexEngineError& e) {
    EXPECT_EQ(e.ErrorCode, KOLVEX_REMOTEVERSION);
    EXPECT_EQ(e.ErrorRemoteName, "localhost");
  }
  EXPECT_FALSE(link.Connected());
  peer.Finish();
}

TEST(RemoteLinkTest, RefusedLoginClearsCredentialsAsksAgainAndStopsAfterThreeTries) {
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    // The first try uses the name and password from Settings and the next two use what the
    // callback supplies: three requests but only two asks.
    for (int i = 0; i < 3; ++i) {
      Side.ExpectRequest(REQUEST_LOGIN);
      Side.Reply(KOLVEX_REMOTEINVLOGIN);
    }
    EXPECT_TRUE(Side.ClientClosed());
  });
  TRemoteLink link;
  PointAt(link, peer);
  link.Settings.UserName = "bob";
  link.Settings.Password = "pw";
  int asked = 0;
  link.Callbacks.Login = [&](std::string& UserName, std::string& Password) {
    ++asked;
    UserName = "ann";
    Password = "pw2";
    return true;
  };
  link.Connect();
  EXPECT_EQ(ErrorOf([&] { link.Login(); }), KOLVEX_REMOTEINVLOGIN);
  EXPECT_EQ(asked, 2);
  // The third refusal clears the credentials as well, so the rejected name is not left in
  // Settings, and it closes the connection.
  EXPECT_TRUE(link.Settings.UserName.empty());
  EXPECT_FALSE(link.Connected());
  peer.Finish();
}

TEST(RemoteLinkTest, LoginRefusesWhatItCannotSendAndPassesOtherRefusalsOn) {
  struct TCase {
    const char* Name;
    std::string UserName;
    uint16_t ServerAnswer;  // 0: no login request may arrive
    uint16_t Expected;
  };
  // A length byte holds at most 255, so 256 characters are one too many and the link raises the
  // login error without sending anything. In the second row the code is not KOLVEX_REMOTEINVLOGIN,
  // so there is no second try: the script reads one login and then sees the connection close.
  const TCase cases[] = {
      {"name longer than its length byte", std::string(256, 'u'), 0, KOLVEX_REMOTEINVLOGIN},
      {"server refuses otherwise", "bob", KOLVEX_REMOTENOTAUTH, KOLVEX_REMOTENOTAUTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TScriptPeer peer;
    peer.Run([&](TSide& Side) {
      Side.Accept();
      Side.AcceptConnect();
      if (c.ServerAnswer != 0) {
        Side.ExpectRequest(REQUEST_LOGIN);
        Side.Reply(c.ServerAnswer);
      }
      EXPECT_TRUE(Side.ClientClosed());
    });
    TRemoteLink link;
    PointAt(link, peer);
    link.Settings.UserName = c.UserName;
    link.Settings.Password = "pw";
    link.Connect();
    EXPECT_EQ(ErrorOf([&] { link.Login(); }), c.Expected);
    peer.Finish();
  }
}

TEST(RemoteLinkTest, ReceiveServesPasswordAndProcedureProgressAndHandsOthersBack) {
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    Side.ExpectRequest(REQUEST_PROCEDURE);
    // Type 0 makes the link call Callbacks.Password, and the result goes back in a callback
    // response before the server continues.
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) { W.PackWord(0); });
    EXPECT_TRUE(Side.ExpectRequest(REQUEST_CALLBACKRESPONSE).UnpackBoolean());
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      // Type 7 carries a status text, a percentage and a flag. The true in the answer is the Abort
      // value that the callback sets, not the false packed here.
      W.PackWord(7);
      W.PackString("halfway");
      W.PackWord(50);
      W.PackBoolean(false);
    });
    EXPECT_TRUE(Side.ExpectRequest(REQUEST_CALLBACKRESPONSE).UnpackBoolean());
    // The final reply announces no parameters, which the caller sees as an empty list of
    // definitions.
    Side.Reply(0, [](TFrameWriter& W) { W.PackWord(0); });
    Side.ExpectRequest(250);
    Side.Reply(KOLVEX_REMOTECALLBACK, [](TFrameWriter& W) {
      // Receive does not serve type 2 itself, so the script ends here without waiting for an
      // answer.
      W.PackWord(2);
      W.PackInteger(40);
    });
  });
  TRemoteLink link;
  PointAt(link, peer);
  link.Callbacks.Password = [] { return true; };
  std::string status;
  link.Callbacks.ProcedureProgress = [&](const std::string& Status, uint16_t Percent, bool& Abort) {
    status = Status + " " + std::to_string(Percent);
    Abort = true;
  };
  link.Connect();
  EXPECT_TRUE(link.CallRemoteProcedure("Slow", {}).Definitions.empty());
  EXPECT_EQ(status, "halfway 50");

  // An exchange made by hand: the scope holds the session lock from packing until the reply has
  // been read, so that nothing else can use the connection in between. The frame is begun and
  // ended even though it has no blocks.
  const TRemoteRequestScope scope(link);
  link.SetRequestCode(250);
  link.BeginPack();
  link.EndPack();
  link.Send();
  uint16_t callbackType = 0;
  link.Receive(callbackType);
  // Receive has taken the type word off the reply and leaves the other blocks, so the next integer
  // read is the 40 packed by the script.
  EXPECT_EQ(link.GetResultCode(), KOLVEX_REMOTECALLBACK);
  EXPECT_EQ(callbackType, 2);
  EXPECT_EQ(link.Reply().UnpackInteger(), 40);
  peer.Finish();
}

TEST(RemoteLinkTest, PingsNeverFallInsideAnExchangeAndStopWhileTheLockIsHeld) {
  TScriptPeer peer;
  // Written by the script and polled by the test body, which run at the same time.
  std::atomic<bool> pinged{false};
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    AcceptLogin(Side);
    Side.ExpectRequest(REQUEST_SESSIONPARAMS);
    // The ping timer fires while the request waits for its reply.
    EXPECT_TRUE(Side.QuietFor(1600)) << "a ping went out inside an exchange";
    Side.Reply(0);
    ExpectSkippingPings(Side, REQUEST_PING);
    // Set only once a ping has arrived after the held-back reply, so the test body knows that
    // pings resumed.
    pinged = true;
    ExpectSkippingPings(Side, REQUEST_LOGOUT);
  });
  // Traces come from the caller's thread only: a ping's steps go
  // untraced.
  std::mutex tracedLock;
  // The lock matters in just the case the test is meant to catch, a trace arriving from a second
  // thread while the caller adds its own.
  std::vector<std::string> tracedRequests;
  bool tracedElsewhere = false;
  const std::thread::id caller = std::this_thread::get_id();
  TRemoteLink link;
  PointAt(link, peer);
  link.Settings.UserName = "bob";
  link.Settings.Password = "pw";
  link.Settings.Tracing = true;
  link.Callbacks.Trace = [&](const TDataTraceRecord& Record) {
    const std::lock_guard<std::mutex> lock(tracedLock);
    if (std::this_thread::get_id() != caller) tracedElsewhere = true;
    if (Record.EventType == TTraceEventType::teRequest)
      tracedRequests.push_back(Record.RemoteRequestName);
  };
  link.SetPingInterval(1);
  link.SetPing(true);
  link.Connect();
  link.Login();
  link.SetSessionParams({});
  // Polls for up to 50 times 100 ms, about 5 seconds, so a missing ping fails the check below
  // instead of hanging.
  for (int i = 0; i < 50 && !pinged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(pinged);
  {
    // A ping due while the caller holds the session lock is skipped, and
    // stopping pings from inside a request returns.
    const TRemoteRequestScope scope(link);
    // 1300 ms is longer than the ping interval of one second, so at least one ping falls due while
    // the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // If this waited for a ping that was itself waiting for the lock held here, neither would ever
    // finish.
    link.SetPing(false);
  }
  link.Logout();
  peer.Finish();
  EXPECT_FALSE(tracedElsewhere);
  // Pings did go out, as the script has seen, yet the list names only the four requests that the
  // caller made.
  EXPECT_EQ(tracedRequests, (std::vector<std::string>{"REQUEST_CONNECTPARAMS", "REQUEST_LOGIN",
                                                      "REQUEST_SESSIONPARAMS", "REQUEST_LOGOUT"}));
}

TEST(RemoteLinkTest, LogoutAfterALostConnectionReconnectsToSayGoodbyeAndNeverRaises) {
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    AcceptLogin(Side);
    Side.Drop();
    Side.Accept();
    Side.ExpectRequest(REQUEST_RECONNECT);
    Side.Reply(0);
    Side.ExpectRequest(REQUEST_LOGOUT);
    EXPECT_TRUE(Side.ClientClosed());
    // A second session whose server is gone: the goodbye fails quietly.
    Side.Accept();
    Side.AcceptConnect();
    AcceptLogin(Side);
  });
  for (int session = 0; session < 2; ++session) {
    TRemoteLink link;
    PointAt(link, peer);
    link.Settings.UserName = "bob";
    link.Settings.Password = "pw";
    link.Connect();
    link.Login();
    // The client learns of a lost connection only when it next sends; let
    // it know now.
    link.Disconnect();
    if (session == 1) {
      // Waits for the script to end before the logout, so no one is left to accept a new
      // connection. The link then asks whether to go on, is told no, and Logout must return
      // without an error.
      peer.Finish();
      link.Callbacks.Reconnect = [](bool& Continue, bool&) { Continue = false; };
    }
    link.Logout();
    EXPECT_FALSE(link.Connected());
  }
  peer.Finish();
}

TEST(RemoteLinkTest, MemoryTablesAreDroppedOnlyByServersThatKnowThem) {
  for (const int64_t serverVersion : {int64_t{41900}, int64_t{42000}}) {
    SCOPED_TRACE(serverVersion);
    TScriptPeer peer;
    peer.Run([&](TSide& Side) {
      Side.Accept();
      Side.AcceptConnect(7, serverVersion);
      // The version announced at connect decides: from kMemoryTablesVersion on the script expects
      // one request, and below it nothing but the close.
      if (serverVersion >= kMemoryTablesVersion) {
        std::array<char, 256> name{};
        gethostname(name.data(), name.size() - 1);
        // The request names the computer alone, without the process number that the connect
        // request appends.
        EXPECT_EQ(Side.ExpectRequest(REQUEST_DELALLMEMTABLES).UnpackString(), name.data());
        Side.Reply(0);
      }
      EXPECT_TRUE(Side.ClientClosed());
    });
    {
      // Nothing in this test disconnects the link, so its destructor has to. The script's last
      // step waits for that close, and calling Finish inside this scope would wait for a link that
      // is still open.
      TRemoteLink link;
      PointAt(link, peer);
      link.Connect();
      EXPECT_EQ(link.RemoteEngineBuildNumber(), 0u);
      link.RemoveAllRemoteMemoryTables();
    }
    peer.Finish();
  }
}

TEST(RemoteLinkTest, WritingToAClosedConnectionRaisesInsteadOfSignalling) {
  TScriptPeer peer;
  peer.Run([&](TSide& Side) {
    Side.Accept();
    Side.AcceptConnect();
    Side.Drop();
  });
  TRemoteLink link;
  PointAt(link, peer);
  link.Connect();
  // Finishing the script first makes sure that the peer has dropped the connection before anything
  // is written to it.
  peer.Finish();
  // Declining makes the call end in EKolvexAbort and not in the engine's lost-connection error.
  // StopAsking outlasts the call, so the second attempt aborts as well.
  link.Callbacks.Reconnect = [](bool& Continue, bool& StopAsking) {
    Continue = false;
    StopAsking = true;
  };
  TParameterList big;
  big.Definitions.push_back(MakeFieldDefinition(1, "B", kDataTypeBlob, 0, 0, 8, 0));
  big.RecordBuffer.assign(9, 0);
  // 4 << 20 is 4,194,304 bytes, so much that the loss is likely to show during the write and not
  // at the read after it. On POSIX systems such a write raises SIGPIPE by default, which would end
  // the whole test process.
  big.BlobBuffers.emplace_back(4 << 20, 1);
  EXPECT_THROW(link.CallRemoteProcedure("Store", big), EKolvexAbort);
  // The user asked not to be asked again: the next loss aborts at once.
  EXPECT_THROW(link.CallRemoteProcedure("Store", big), EKolvexAbort);
}

}  // namespace
}  // namespace kolvex
