// The network side the tests' servers share: a listener on 127.0.0.1 and one thread that hands
// it each connection in turn.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace webpull::testing {

// Listens on a port of the system's choosing and gives each connection, one at a time, to
// `answer`, closing it afterwards. Destruction stops the thread, waking any wait in WaitFor.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(int client)> answer);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }

  // For `answer`: waits until `fd` is ready for `events`; false once the server is stopping.
  bool WaitFor(int fd, short events) const;

 private:
  void Serve();

  std::function<void(int client)> answer_;
  int listener_ = -1;
  int wake_read_ = -1;  // readable once the server must stop
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace webpull::testing
