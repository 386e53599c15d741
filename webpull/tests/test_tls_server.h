// A server on 127.0.0.1 that offers a test certificate in a TLS hand-shake, for the tests of
// certificate and hand-shake failures.
#pragma once

#include <string>
#include <string_view>

#include "loopback_server.h"
#include "test_certificate.h"

namespace webpull::testing {

// Accepts one connection at a time. With a certificate it offers that in the hand-shake (whose
// end does not matter: the tests' clients reject it) and then closes; without one it answers
// the client's first bytes with a plain HTTP status line, as a server that speaks no TLS would.
class TestTlsServer {
 public:
  explicit TestTlsServer(const TestCertificate* certificate);

  // "https://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path) const;

 private:
  void Answer(int client);

  const TestCertificate* certificate_;
  LoopbackServer server_;  // last: its thread answers with the member above
};

}  // namespace webpull::testing
