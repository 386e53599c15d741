// A small HTTP/1.1 server on 127.0.0.1 for the update tests: one thread, one connection at a
// time, every response closes its connection. Routes are set by the test; a request for another
// path gets 404. A proxy's absolute-form target ("http://host/path") is served by its path.
// Given a certificate, it speaks https (the client must trust the certificate: CertificatePem).
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "webpull/tests/test_certificate.h"

namespace kestrova::update_test {

using webpull::testing::TestCertificate;

// The certificate as PEM text, for the client's trusted certificates.
std::string CertificatePem(const TestCertificate& certificate);

struct TServedRequest {
  std::string FMethod;
  std::string FTarget;
  std::map<std::string, std::string> FHeaders;  // names in lower case
  std::int64_t FBodyBytesSent = 0;  // of the response, once it is over
};

struct TRoute {
  int FStatus = 200;
  std::string FBody;
  // The Content-Length announced; -1: the body's own length.
  std::int64_t FAnnouncedLength = -1;
  // No Content-Length: the body ends where the connection closes.
  bool FAnnounceNoLength = false;
  // When above 0, the body is this many bytes of a repeated pattern, made as it is sent (in
  // place of FBody, so that the test holds no large body).
  std::int64_t FGeneratedBytes = 0;
  std::string FExtraHeaders;  // whole lines, each ending in CR LF
  // Reads the request and never answers (until the client leaves).
  bool FStallBeforeAnswer = false;
  // The body is sent in pieces of this size with a pause between them; 0 sends it at once.
  std::size_t FSlowPiece = 0;
  std::chrono::milliseconds FSlowPause{0};
};

class TLoopbackHttpServer {
 public:
  // https with the certificate when one is given (it must outlive the server), else http.
  explicit TLoopbackHttpServer(const TestCertificate* certificate = nullptr);
  ~TLoopbackHttpServer();
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  void SetRoute(const std::string& path, TRoute route);
  std::uint16_t Port() const { return FPort; }
  std::string Url(const std::string& path) const;
  std::vector<TServedRequest> Requests() const;

 private:
  class TConnection;

  void Serve();
  void Answer(TConnection& connection);
  std::int64_t SendBody(TConnection& connection, const TRoute& route) const;
  bool WaitFor(int fd, short events, int timeoutMs = -1) const;

  const TestCertificate* FCertificate;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> FTlsContext{nullptr, &SSL_CTX_free};
  mutable std::mutex FMutex;
  std::map<std::string, TRoute> FRoutes;
  std::vector<TServedRequest> FRequests;
  int FListener = -1;
  int FWakeRead = -1;
  int FWakeWrite = -1;
  std::uint16_t FPort = 0;
  std::thread FThread;  // last: it serves with the members above
};

}  // namespace kestrova::update_test
