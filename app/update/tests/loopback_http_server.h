// A small HTTP/1.1 server on 127.0.0.1 for the update tests: one thread, one connection at a
// time, every response closes its connection. Routes are set by the test; a request for another
// path gets 404. A proxy's absolute-form target ("http://host/path") is served by its path.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrova::update_test {

struct TServedRequest {
  std::string FMethod;
  std::string FTarget;
  std::map<std::string, std::string> FHeaders;  // names in lower case
};

struct TRoute {
  int FStatus = 200;
  std::string FBody;
  // The Content-Length announced; -1: the body's own length.
  std::int64_t FAnnouncedLength = -1;
  std::string FExtraHeaders;  // whole lines, each ending in CR LF
  // Reads the request and never answers (until the client leaves).
  bool FStallBeforeAnswer = false;
  // The body is sent in pieces of this size with a pause between them; 0 sends it at once.
  std::size_t FSlowPiece = 0;
  std::chrono::milliseconds FSlowPause{0};
};

class TLoopbackHttpServer {
 public:
  TLoopbackHttpServer();
  ~TLoopbackHttpServer();
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  void SetRoute(const std::string& path, TRoute route);
  std::uint16_t Port() const { return FPort; }
  std::string Url(const std::string& path) const;
  std::vector<TServedRequest> Requests() const;

 private:
  void Serve();
  void Answer(int client);
  bool WaitFor(int fd, short events, int timeoutMs = -1) const;
  bool SendAll(int client, std::string_view data) const;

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
