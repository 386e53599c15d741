#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

namespace kestrova::update_test {
namespace {

[[noreturn]] void ThrowServerErrno(const char* operation) {
  throw std::system_error(errno, std::generic_category(), operation);
}

TServedRequest ParseServedHead(const std::string& head) {
  TServedRequest request;
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const std::size_t firstSpace = requestLine.find(' ');
  const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
  request.FMethod = requestLine.substr(0, firstSpace);
  request.FTarget = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t valueStart = line.find_first_not_of(' ', colon + 1);
    request.FHeaders[name] = valueStart == std::string::npos ? "" : line.substr(valueStart);
  }
  return request;
}

std::string ServedPath(const std::string& target) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string::npos) return target;
  const std::size_t pathStart = target.find('/', scheme + 3);
  return pathStart == std::string::npos ? "/" : target.substr(pathStart);
}

}  // namespace

TLoopbackHttpServer::TLoopbackHttpServer() {
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListener < 0) ThrowServerErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(FListener, 16) != 0 ||
      getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowServerErrno("listen");
  }
  FPort = ntohs(address.sin_port);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) ThrowServerErrno("pipe2");
  FWakeRead = wake[0];
  FWakeWrite = wake[1];
  FThread = std::thread(&TLoopbackHttpServer::Serve, this);
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  const char stop = 1;
  (void)!write(FWakeWrite, &stop, 1);
  FThread.join();
  close(FListener);
  close(FWakeRead);
  close(FWakeWrite);
}

void TLoopbackHttpServer::SetRoute(const std::string& path, TRoute route) {
  std::lock_guard lock(FMutex);
  FRoutes[path] = std::move(route);
}

std::string TLoopbackHttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

std::vector<TServedRequest> TLoopbackHttpServer::Requests() const {
  std::lock_guard lock(FMutex);
  return FRequests;
}

// False once the server is stopping, or when the time-out passed first.
bool TLoopbackHttpServer::WaitFor(int fd, short events, int timeoutMs) const {
  pollfd fds[] = {{fd, events, 0}, {FWakeRead, POLLIN, 0}};
  int ready = 0;
  while ((ready = poll(fds, 2, timeoutMs)) < 0) {
    if (errno != EINTR) return false;
  }
  return ready > 0 && fds[1].revents == 0;
}

bool TLoopbackHttpServer::SendAll(int client, std::string_view data) const {
  while (!data.empty()) {
    if (!WaitFor(client, POLLOUT)) return false;
    const ssize_t sent = send(client, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void TLoopbackHttpServer::Serve() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  while (WaitFor(FListener, POLLIN)) {
    const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    Answer(client);
    close(client);
  }
}

void TLoopbackHttpServer::Answer(int client) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    if (!WaitFor(client, POLLIN)) return;
    const ssize_t received = recv(client, buffer, sizeof buffer, 0);
    if (received <= 0) return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  TServedRequest request = ParseServedHead(head);
  TRoute route;
  {
    std::lock_guard lock(FMutex);
    FRequests.push_back(request);
    const auto found = FRoutes.find(ServedPath(request.FTarget));
    if (found != FRoutes.end()) {
      route = found->second;
    } else {
      route.FStatus = 404;
      route.FBody = "no such resource\n";
    }
  }
  if (route.FStallBeforeAnswer) {
    WaitFor(client, POLLIN);  // until the client leaves or the server stops
    return;
  }
  const std::int64_t announced = route.FAnnouncedLength >= 0
                                     ? route.FAnnouncedLength
                                     : static_cast<std::int64_t>(route.FBody.size());
  const std::string reason = route.FStatus < 400 ? "OK" : "Failed";
  const std::string responseHead = "HTTP/1.1 " + std::to_string(route.FStatus) + " " + reason +
                                   "\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(announced) + "\r\n" + route.FExtraHeaders +
                                   "\r\n";
  if (!SendAll(client, responseHead) || request.FMethod == "HEAD") return;
  std::string_view body = route.FBody;
  if (route.FSlowPiece == 0) {
    SendAll(client, body);
    return;
  }
  while (!body.empty()) {
    const std::size_t size = std::min(body.size(), route.FSlowPiece);
    if (!SendAll(client, body.substr(0, size))) return;
    body.remove_prefix(size);
    // A readable socket during the pause means the client has left.
    if (WaitFor(client, POLLIN, static_cast<int>(route.FSlowPause.count()))) return;
  }
}

}  // namespace kestrova::update_test
