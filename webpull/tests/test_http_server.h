// A small HTTP/1.1 server on 127.0.0.1 for the tests: one thread, one connection at a time,
// every response closes its connection.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "loopback_server.h"

namespace webpull::testing {

// A request as the server received it; header names in lower case.
struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;
};

// Routes (a proxy's absolute-form target "http://host/path" is served by its path):
//   /big/page.html   200, BigBody() with Content-Length
//   /chunked         200, the first ChunkedBodySize() bytes of BigBody() in chunks of varied size
//   /redirect        302 to /big/page.html
//   /truncated       200 announcing BigBody()'s length, closed after 64 KiB
//   /stall           reads the request and never answers
//   /stalled-body    200 announcing BigBody()'s length, silent after 1 MiB until the client leaves
//   anything else    404 with a short body
class TestHttpServer {
 public:
  TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path) const;
  std::vector<ReceivedRequest> requests() const;

 private:
  void Answer(int client);

  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  LoopbackServer server_;  // last: its thread answers with the members above
};

// 5 MiB of fixed pseudo-random bytes: every byte value, line breaks and zeros included.
const std::string& BigBody();
std::size_t ChunkedBodySize();

// A port on 127.0.0.1 that is held (bound, never listening) so that connections to it are refused.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace webpull::testing
