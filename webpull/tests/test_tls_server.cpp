/*
 * Offers an https address whose connections end without an HTTP response over TLS. With a
 * certificate, Answer performs the server's side of the hand-shake and returns; with a null one it
 * answers the client's first bytes in plain text. LoopbackServer runs it for one client at a time
 * and closes the socket afterwards.
 */
#include "test_tls_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

namespace webpull::testing {
namespace {

// Bounds a hand-shake with a client that stops answering.
constexpr timeval kReceiveTimeout = {5, 0};

}  // namespace

// The pointer is kept, so the certificate must outlive the server.
TestTlsServer::TestTlsServer(const TestCertificate* certificate)
    : certificate_(certificate), server_([this](int client) { Answer(client); }) {}

std::string TestTlsServer::Url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
}

void TestTlsServer::Answer(int client) {
  // The receives below do not go through WaitFor, so stopping the server cannot wake them; this
  // limit of 5 seconds applies to each one.
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof kReceiveTimeout);
  if (certificate_ == nullptr) {
    char hello[512];
    if (recv(client, hello, sizeof hello, 0) > 0) {
      constexpr std::string_view kPlainAnswer = "HTTP/1.1 400 Bad Request\r\n\r\n";
      send(client, kPlainAnswer.data(), kPlainAnswer.size(), MSG_NOSIGNAL);
    }
    return;
  }
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                                  &SSL_CTX_free);
  if (context == nullptr ||
      SSL_CTX_use_certificate(context.get(), certificate_->certificate()) != 1 ||
      SSL_CTX_use_PrivateKey(context.get(), certificate_->key()) != 1) {
    return;
  }
  const std::unique_ptr<SSL, decltype(&SSL_free)> connection(SSL_new(context.get()), &SSL_free);
  if (connection == nullptr || SSL_set_fd(connection.get(), client) != 1) return;
  SSL_accept(connection.get());
}

}  // namespace webpull::testing
