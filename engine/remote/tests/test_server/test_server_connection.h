// One client connection of the test server: the connect or reconnect
// exchange, login and logout, pings, session parameters and every
// administration request, each answered through the engine's server front
// with the frame codec the client uses.
//
// A refusal of the front goes back as an error reply with its code and
// context; an unknown request as KOLVEX_REMOTEINVREQUEST. Logins are checked
// against the configured users, and only a session logged in as an
// administrator is served administration requests (else
// KOLVEX_REMOTENOTADMIN). A frame that does not carry this engine's
// signature (or the default one) comes from a foreign engine: the
// connection ends unanswered.
#pragma once

#include <cstdint>
#include <string>

#include "engine/remote/tests/script_peer.h"
#include "engine/remote/tests/test_server/test_server_object.h"

namespace kolvex::testing {

class TTestServerConnection {
 public:
  // StallOnRequest: a request code on which the server announces "stalled"
  // on stdout and answers no more, so that a test can end it mid-request;
  // 0 for none.
  TTestServerConnection(TScriptPeer::TSide& Side, TServerFront& Front, TTestServerObject& Server,
                        uint16_t StallOnRequest);

  // Serves requests until the client logs out or the connection ends.
  void Serve();

 private:
  // False once the client logged out.
  bool ServeRequest(TFrameReader& Request);
  void Connect(TFrameReader& Request);
  void Reconnect(TFrameReader& Request);
  void Login(TFrameReader& Request);
  void Administer(TFrameReader& Request);
  void Reply(uint16_t ResultCode, const std::function<void(TFrameWriter&)>& Blocks = {});
  void ReplyError(uint16_t ResultCode, const TErrorContext& Context);
  // Replies are enciphered when the client asked for it at connect.
  TFrameOptions ReplyOptions() const;

  TScriptPeer::TSide& FSide;
  TServerFront& FFront;
  TTestServerObject& FServer;
  uint16_t FStallOnRequest;
  uint32_t FSessionID = 0;
  bool FEncrypted = false;
  int64_t FClientVersion = 0;
};

}  // namespace kolvex::testing
