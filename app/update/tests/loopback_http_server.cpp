/*
 * Answers HTTP requests with the canned routes of a test. The constructor binds a port and starts
 * one thread, where Serve accepts a client, wraps it in a TConnection and passes it to Answer,
 * which reads the head, records the request, picks the route and sends the response, its body
 * through SendBody. FMutex guards the routes and the recorded requests, which the test's thread
 * and the server's share. WaitFor watches a pipe beside the socket: the destructor writes to it to
 * stop the thread, then joins the thread before closing the descriptors.
 */
#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/pem.h>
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
#include <sys/time.h>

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
  // "GET /file HTTP/1.1" has its spaces at 3 and 9, so the target is the 5 characters from 4,
  // "/file".
  request.FTarget = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd - start);
    const std::size_t colon = line.find(':');
    // The blank line that ends the head has no colon and is skipped here; the search after it
    // finds no CR LF, which ends the loop.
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

// Bounds a blocking TLS read or write with a client that stops answering.
constexpr timeval kSocketTimeout = {5, 0};
constexpr std::size_t kBodyPieceBytes = 64 * 1024;

}  // namespace

std::string CertificatePem(const TestCertificate& certificate) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new(BIO_s_mem()), &BIO_free);
  if (memory == nullptr || PEM_write_bio_X509(memory.get(), certificate.certificate()) != 1) {
    throw std::runtime_error("cannot write the test certificate");
  }
  // The text belongs to the memory BIO, so it is copied before the BIO is freed on return.
  char* text = nullptr;
  const long length = BIO_get_mem_data(memory.get(), &text);
  return std::string(text, static_cast<std::size_t>(length));
}

// One accepted connection, plain or TLS; the socket is the caller's.
class TLoopbackHttpServer::TConnection {
 public:
  TConnection(const TLoopbackHttpServer& server, int socket) : FServer(server), FSocket(socket) {}

  // The TLS hand-shake when the server has a certificate; false when it fails.
  bool Open(SSL_CTX* tlsContext) {
    if (tlsContext == nullptr) return true;
    // The hand-shake blocks inside SSL_accept, where the stop pipe is not watched, so the
    // time-outs must be set before it.
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &kSocketTimeout, sizeof kSocketTimeout);
    FTls.reset(SSL_new(tlsContext));
    return FTls != nullptr && SSL_set_fd(FTls.get(), FSocket) == 1 && SSL_accept(FTls.get()) == 1;
  }

  // What arrives next; 0 or less once the client has left or the server stops.
  ssize_t Receive(char* buffer, std::size_t size) {
    // Bytes that TLS has already decrypted no longer make the socket readable; waiting for it then
    // could last until the client sends more or leaves.
    const bool buffered = FTls != nullptr && SSL_pending(FTls.get()) > 0;
    if (!buffered && !FServer.WaitFor(FSocket, POLLIN)) return -1;
    if (FTls != nullptr) return SSL_read(FTls.get(), buffer, static_cast<int>(size));
    return recv(FSocket, buffer, size, 0);
  }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      if (!FServer.WaitFor(FSocket, POLLOUT)) return false;
      // Either call may take just part of the data; the loop goes on with the rest. MSG_NOSIGNAL
      // turns a vanished client into an error return; SSL_write takes no such flag, which is why
      // Serve blocks SIGPIPE.
      const ssize_t sent =
          FTls != nullptr ? SSL_write(FTls.get(), data.data(), static_cast<int>(data.size()))
                          : send(FSocket, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR && FTls == nullptr) continue;
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // True when the client leaves (its socket turns readable) within the time, or the server
  // stops.
  bool ClientLeavesWithin(int timeoutMs) const {
    return FServer.WaitFor(FSocket, POLLIN, timeoutMs);
  }

  // Waits until the client leaves or the server stops.
  void WaitUntilClientLeaves() const { FServer.WaitFor(FSocket, POLLIN); }

  ~TConnection() {
    if (FTls != nullptr) SSL_shutdown(FTls.get());
  }

 private:
  const TLoopbackHttpServer& FServer;
  int FSocket;
  std::unique_ptr<SSL, decltype(&SSL_free)> FTls{nullptr, &SSL_free};
};

TLoopbackHttpServer::TLoopbackHttpServer(const TestCertificate* certificate)
    : FCertificate(certificate) {
  if (FCertificate != nullptr) {
    FTlsContext.reset(SSL_CTX_new(TLS_server_method()));
    if (FTlsContext == nullptr ||
        SSL_CTX_use_certificate(FTlsContext.get(), FCertificate->certificate()) != 1 ||
        SSL_CTX_use_PrivateKey(FTlsContext.get(), FCertificate->key()) != 1) {
      throw std::runtime_error("cannot set up the test server's TLS");
    }
  }
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListener < 0) ThrowServerErrno("socket");
  // The port stays 0 here, so the system picks a free one and getsockname reads it back; several
  // servers can then run side by side.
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
  // Started last, because Serve uses the listener and the pipe at once.
  FThread = std::thread(&TLoopbackHttpServer::Serve, this);
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  // The byte is left unread in the pipe, so each WaitFor from now on returns false, not just the
  // one under way.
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
  return (FCertificate != nullptr ? "https" : "http") + std::string("://127.0.0.1:") +
         std::to_string(FPort) + path;
}

// A copy, so the caller can look through it while the thread adds more. A request is recorded
// before its answer goes out, but its FBodyBytesSent may still be 0 just after the client has the
// whole body.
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
  // A stop wins even when `fd` is ready too. A hang-up or error on `fd` also counts as ready and
  // is left for the read or write that follows.
  return ready > 0 && fds[1].revents == 0;
}

void TLoopbackHttpServer::Serve() {
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  while (WaitFor(FListener, POLLIN)) {
    const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      // The inner block destroys the connection before the socket is closed, because its
      // destructor still sends the TLS closing message over that socket.
      TConnection connection(*this, client);
      if (connection.Open(FTlsContext.get())) Answer(connection);
    }
    close(client);
  }
}

void TLoopbackHttpServer::Answer(TConnection& connection) {
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t received = connection.Receive(buffer, sizeof buffer);
    if (received <= 0) return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  TServedRequest request = ParseServedHead(head);
  // Copied under the lock and used without it, so a long or stalled response does not block
  // SetRoute or Requests.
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
    connection.WaitUntilClientLeaves();
    return;
  }
  const std::int64_t bodyLength =
      route.FGeneratedBytes > 0 ? route.FGeneratedBytes : static_cast<std::int64_t>(route.FBody.size());
  // 0 counts as a length to announce; below 0 stands for the real one. With 1000 bytes of body and
  // 2000 here the client is told 2000 and gets 1000.
  const std::int64_t announced = route.FAnnouncedLength >= 0 ? route.FAnnouncedLength : bodyLength;
  const std::string reason = route.FStatus < 400 ? "OK" : "Failed";
  const std::string lengthLine =
      route.FAnnounceNoLength ? "" : "Content-Length: " + std::to_string(announced) + "\r\n";
  const std::string responseHead = "HTTP/1.1 " + std::to_string(route.FStatus) + " " + reason +
                                   "\r\nConnection: close\r\n" + lengthLine +
                                   route.FExtraHeaders + "\r\n";
  // A HEAD gets the same head, length included, and no body.
  if (!connection.Send(responseHead) || request.FMethod == "HEAD") return;
  const std::int64_t sent = SendBody(connection, route);
  std::lock_guard lock(FMutex);
  // From the newest back, so a target requested twice gets the count on its latest entry.
  for (auto it = FRequests.rbegin(); it != FRequests.rend(); ++it) {
    if (it->FTarget == request.FTarget) {
      it->FBodyBytesSent = sent;
      break;
    }
  }
}

// The route's body, in pieces (slow ones with their pauses); returns the bytes sent before the
// body ended or the client left.
std::int64_t TLoopbackHttpServer::SendBody(TConnection& connection, const TRoute& route) const {
  const bool generated = route.FGeneratedBytes > 0;
  const std::int64_t total = generated ? route.FGeneratedBytes : static_cast<std::int64_t>(route.FBody.size());
  const std::size_t pieceBytes = route.FSlowPiece > 0 ? route.FSlowPiece : kBodyPieceBytes;
  // One piece of the pattern serves for the whole generated body, whatever its length.
  const std::string pattern(generated ? pieceBytes : 0, 'g');
  std::int64_t sent = 0;
  while (sent < total) {
    // Without slow pieces, 100000 bytes go as 65536 and then 34464.
    const auto size = static_cast<std::size_t>(std::min<std::int64_t>(pieceBytes, total - sent));
    const std::string_view piece = generated ? std::string_view(pattern).substr(0, size)
                                             : std::string_view(route.FBody).substr(sent, size);
    if (!connection.Send(piece)) break;
    sent += static_cast<std::int64_t>(size);
    // No pause after the last piece. The pause is a wait on the client, so one that leaves cuts it
    // short.
    if (route.FSlowPiece > 0 && sent < total &&
        connection.ClientLeavesWithin(static_cast<int>(route.FSlowPause.count()))) {
      break;
    }
  }
  return sent;
}

}  // namespace kestrova::update_test
