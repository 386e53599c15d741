// The tool's HTTP layer over libcurl: a session that names the agent, and a stream that opens
// one URL and hands its body out in reads of the caller's size.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "webpull/internet_error.h"

namespace webpull {

// Limits after which a silent server counts as timed out.
struct RequestTimeouts {
  std::chrono::milliseconds connect = std::chrono::seconds(60);
  // Longest time a read (or the opening) may wait for the next bytes of the body.
  std::chrono::milliseconds stall = std::chrono::seconds(60);
};

// Everything requests of one program run share. Proxies come from the environment as libcurl
// reads it: http_proxy, https_proxy (or HTTPS_PROXY), all_proxy and no_proxy.
class InternetSession {
 public:
  // Throws InternetError when libcurl cannot be started.
  explicit InternetSession(std::string agent, RequestTimeouts timeouts = {});
  ~InternetSession();
  InternetSession(const InternetSession&) = delete;
  InternetSession& operator=(const InternetSession&) = delete;

  const std::string& agent() const { return agent_; }
  const RequestTimeouts& timeouts() const { return timeouts_; }

 private:
  std::string agent_;
  RequestTimeouts timeouts_;
};

// One GET of an http or https URL, always answered by the server (proxies are told not to serve
// a stored copy); redirects are followed. Only one received block is held at a time: the
// transfer pauses until the caller has read it, so the body is never gathered in memory.
class UrlStream {
 public:
  // Sends the request and waits until the body starts or the transfer ends. Throws InternetError
  // when the URL cannot be opened, including an HTTP status of 400 or above and a server
  // certificate that fails verification.
  UrlStream(const InternetSession& session, const std::string& url);
  ~UrlStream();
  UrlStream(const UrlStream&) = delete;
  UrlStream& operator=(const UrlStream&) = delete;

  // Reads up to buffer.size() bytes of the body; 0 at its end. Throws InternetError when the
  // transfer breaks off before the end.
  std::size_t Read(std::span<std::byte> buffer);

 private:
  struct Handles;

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* stream);
  std::span<const std::byte> Unread() const;
  void Resume();
  void WaitForBody();
  void CollectOutcome();

  std::unique_ptr<Handles> handles_;
  std::chrono::milliseconds stall_;
  std::vector<std::byte> received_;  // the block libcurl last delivered
  std::size_t consumed_ = 0;         // how much of received_ the caller has read
  bool paused_ = false;
  bool finished_ = false;
  std::optional<InternetError> failure_;  // set when the transfer ended in failure
};

}  // namespace webpull
