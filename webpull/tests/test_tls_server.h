// Certificates made at test time and a server on 127.0.0.1 that offers one in a TLS hand-shake,
// for the tests of certificate and hand-shake failures.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>

#include "loopback_server.h"

namespace webpull::testing {

// A fresh P-256 key and an X.509 certificate for it, valid from an hour ago for a day.
class TestCertificate {
 public:
  // Signed with its own key.
  static TestCertificate SelfSigned(std::string_view common_name);
  // Signed by `issuer`, a certificate authority no one trusts.
  static TestCertificate IssuedBy(const TestCertificate& issuer, std::string_view common_name);

  EVP_PKEY* key() const { return key_.get(); }
  X509* certificate() const { return certificate_.get(); }

 private:
  TestCertificate(std::string_view common_name, const TestCertificate* issuer);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::unique_ptr<X509, decltype(&X509_free)> certificate_;
};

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
