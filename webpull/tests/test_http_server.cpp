/*
 * Answers HTTP requests with fixed good and broken responses, and holds a port that refuses
 * connections. For each client the server's thread runs Answer, which reads the head, parses it,
 * records it under the mutex and then picks a response by path. Sending and receiving wait through
 * LoopbackServer::WaitFor first, so stopping the server also ends a stalled exchange. Answer never
 * closes the client; returning from it does, and that is how a body is cut short.
 */
#include "test_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

#include "test_support.h"

namespace webpull::testing {
namespace {

constexpr std::size_t kBigBodySize = 5 * 1024 * 1024;
constexpr std::size_t kChunkedBodySize = 1024 * 1024;
constexpr std::size_t kTruncatedAfter = 64 * 1024;
constexpr std::size_t kStalledAfter = 1024 * 1024;
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Chunk sizes around the tool's 4096-byte reads and libcurl's 16 KiB blocks.
constexpr std::size_t kChunkSizes[] = {1, 7, 4095, 4096, 4097, 16384, 16385, 65536, 100000};

// Returns false when the server is stopping or the send fails, so callers can drop the rest of the
// response.
bool SendAll(const LoopbackServer& server, int client, std::string_view data) {
  while (!data.empty()) {
    if (!server.WaitFor(client, POLLOUT)) return false;
    const ssize_t sent = send(client, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return false;
    // send may take only part of the data; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads up to the blank line that ends the request head; empty when the client gave none.
std::string ReadRequestHead(const LoopbackServer& server, int client) {
  std::string head;
  char buffer[4096];
  // The search runs over the whole head and not just the new bytes, since the blank line may be
  // split between two receives.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
    if (!server.WaitFor(client, POLLIN)) return {};
    const ssize_t received = recv(client, buffer, sizeof buffer, 0);
    // 0 means the client closed its side; a head received in part is then thrown away.
    if (received <= 0) return {};
    head.append(buffer, static_cast<std::size_t>(received));
  }
  return head;
}

ReceivedRequest ParseRequestHead(const std::string& head) {
  ReceivedRequest request;
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  request.method = request_line.substr(0, first_space);
  // For "GET /chunked HTTP/1.1" the spaces are at 3 and 12, so the target is the 8 characters from
  // index 4.
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end - start);
    const std::size_t colon = line.find(':');
    // The blank line at the end of the head has no colon and is skipped here, as is the empty rest
    // after it.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::size_t value_start = line.find_first_not_of(' ', colon + 1);
    // A repeated header replaces the earlier value; one without a value is kept as an empty
    // string.
    request.headers[name] = value_start == std::string::npos ? "" : line.substr(value_start);
  }
  return request;
}

std::string PathOf(const std::string& target) {
  constexpr std::string_view kScheme = "http://";
  if (target.rfind(kScheme, 0) != 0) return target;
  const std::size_t path_start = target.find('/', kScheme.size());
  return path_start == std::string::npos ? "/" : target.substr(path_start);
}

// Each line in `extra_headers` must bring its own line break; the one added last makes the blank
// line that ends the head.
std::string Head(std::string_view status, std::string_view extra_headers) {
  return "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\n" +
         std::string(extra_headers) + "\r\n";
}

std::string LengthHeader(std::size_t length) {
  return "Content-Length: " + std::to_string(length) + "\r\n";
}

void SendChunked(const LoopbackServer& server, int client, std::string_view body) {
  if (!SendAll(server, client, Head("200 OK", "Transfer-Encoding: chunked\r\n"))) return;
  for (std::size_t i = 0; !body.empty(); ++i) {
    // The sizes are used in rotation and the last chunk is cut to what is left. One round is
    // 210601 bytes, so a body of 1048576 takes four full rounds and ends in the fifth with 95571
    // instead of 100000. The size is never 0 here, which would end the body early.
    const std::size_t size = std::min(body.size(), kChunkSizes[i % std::size(kChunkSizes)]);
    char size_line[32];
    // Chunk sizes are written in hexadecimal: 4096 becomes "1000".
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", size);
    if (!SendAll(server, client, size_line) || !SendAll(server, client, body.substr(0, size)) ||
        !SendAll(server, client, "\r\n")) {
      return;
    }
    body.remove_prefix(size);
  }
  SendAll(server, client, "0\r\n\r\n");
}

}  // namespace

TestHttpServer::TestHttpServer() : server_([this](int client) { Answer(client); }) {}

std::string TestHttpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

std::vector<ReceivedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void TestHttpServer::Answer(int client) {
  const std::string head = ReadRequestHead(server_, client);
  if (head.empty()) return;
  const ReceivedRequest request = ParseRequestHead(head);
  {
    // Recorded before the first byte of the response, so a client that has seen an answer finds
    // its request in requests(). The lock ends with this block; held longer, it would block
    // requests() for as long as a stalled route waits.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const std::string path = PathOf(request.target);
  const std::string& big = BigBody();
  if (path == "/big/page.html") {
    SendAll(server_, client, Head("200 OK", LengthHeader(big.size())) + big);
  } else if (path == "/chunked") {
    SendChunked(server_, client, std::string_view(big).substr(0, kChunkedBodySize));
  } else if (path == "/redirect") {
    SendAll(server_, client, Head("302 Found", "Location: /big/page.html\r\n" + LengthHeader(0)));
  } else if (path == "/truncated") {
    SendAll(server_, client,
            Head("200 OK", LengthHeader(big.size())) + big.substr(0, kTruncatedAfter));
  } else if (path == "/stall") {
    // The head has been read already, so the socket turns readable when the client closes or sends
    // more.
    server_.WaitFor(client, POLLIN);  // until the client gives up or the server stops
  } else if (path == "/stalled-body") {
    if (SendAll(server_, client,
                Head("200 OK", LengthHeader(big.size())) + big.substr(0, kStalledAfter))) {
      server_.WaitFor(client, POLLIN);
    }
  } else {
    const std::string body = "no such resource\n";
    SendAll(server_, client, Head("404 Not Found", LengthHeader(body.size())) + body);
  }
}

const std::string& BigBody() {
  static const std::string body = [] {
    // The fixed seed gives the same bytes in each run, so tests can compare whole bodies.
    std::mt19937 generator(20240611);
    std::string bytes(kBigBodySize, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
  }();
  return body;
}

std::size_t ChunkedBodySize() {
  return kChunkedBodySize;
}

RefusingPort::RefusingPort() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) ThrowErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Without a listen call the port stays taken, yet the system turns connections away.
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowErrno("bind");
  }
  port_ = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort() {
  close(socket_);
}

}  // namespace webpull::testing
