/*
 * Accepts connections on a loopback port and passes each to a callback on a single background
 * thread. The constructor binds, makes a wake pipe and only then starts the thread, which sits in
 * WaitFor between clients. The destructor writes to that pipe, which ends waits in Serve and in
 * the callback alike, and joins the thread before it closes any descriptor.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "test_support.h"

namespace webpull::testing {

LoopbackServer::LoopbackServer(std::function<void(int client)> answer)
    : answer_(std::move(answer)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) ThrowErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in `address` is still 0, so bind picks a free one and getsockname reads it back.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowErrno("listen");
  }
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  thread_ = std::thread(&LoopbackServer::Serve, this);
}

LoopbackServer::~LoopbackServer() {
  const char stop = 1;
  (void)!write(wake_write_, &stop, 1);
  thread_.join();
  close(listener_);
  close(wake_read_);
  close(wake_write_);
}

bool LoopbackServer::WaitFor(int fd, short events) const {
  pollfd fds[] = {{fd, events, 0}, {wake_read_, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  // The stop byte is never read from the pipe, so once it is sent each later wait returns false
  // too, even if `fd` is ready.
  return fds[1].revents == 0;
}

void LoopbackServer::Serve() {
  // A client that leaves in mid-answer must not end the test process through SIGPIPE, whatever
  // call (a TLS library's own send) writes to its socket.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  while (WaitFor(listener_, POLLIN)) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer_(client);
    close(client);
  }
}

}  // namespace webpull::testing
