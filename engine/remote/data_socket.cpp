/*
 * Connects, sends and receives over one TCP handle that the methods share. Open must succeed
 * before data can move; ReadExactly then waits through WaitForData before each receive, while
 * SendAll relies on blocking sends. A handle of -1 means closed. Failed lookups, connects, polls
 * and transfers end in RaiseSocketError, whereas a timeout or a peer's close comes back from
 * ReadExactly as a result.
 */
#include "engine/remote/data_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/core/process/data_engine.h"
#include "engine/remote/wire_frame.h"

namespace kolvex {

namespace {
struct TAddressListDeleter {
  void operator()(addrinfo* List) const { freeaddrinfo(List); }
};
}  // namespace

TDataSocket::~TDataSocket() { Close(); }

void TDataSocket::RaiseSocketError(int Errno) {
  GetDataEngine().FSocketErrorNumber = Errno;
  throw ESocketError();
}

// Tries the resolved addresses in order and keeps the first that connects. Any earlier connection
// is closed first, so a failed Open leaves the socket closed.
void TDataSocket::Open(const std::string& Host, uint32_t Port, const std::string& Service) {
  Close();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = Service.empty() ? std::to_string(Port) : Service;
  const int lookup = getaddrinfo(Host.c_str(), port.c_str(), &hints, &found);
  // Lookup codes are not errno values; only EAI_SYSTEM leaves the cause in errno.
  if (lookup != 0) RaiseSocketError(lookup == EAI_SYSTEM ? errno : EHOSTUNREACH);
  const std::unique_ptr<addrinfo, TAddressListDeleter> addresses(found);
  int lastError = ECONNREFUSED;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int handle = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC,
                              address->ai_protocol);
    if (handle < 0) {
      lastError = errno;
      continue;
    }
    if (connect(handle, address->ai_addr, address->ai_addrlen) == 0) {
      const int on = 1;
      setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
      FHandle = handle;
      return;
    }
    // Saved before ::close, which may overwrite errno.
    lastError = errno;
    ::close(handle);
  }
  RaiseSocketError(lastError);
}

void TDataSocket::Close() {
  if (FHandle < 0) return;
  ::close(FHandle);
  FHandle = -1;
}

bool TDataSocket::WaitForData(int32_t Timeout) {
  if (FHandle < 0) RaiseSocketError(ENOTCONN);
  // poll takes a negative timeout as no limit, so negative values become 0, an immediate check.
  pollfd watched{FHandle, POLLIN, 0};
  for (;;) {
    const int ready = poll(&watched, 1, std::max<int32_t>(Timeout, 0));
    if (ready >= 0) return ready > 0;
    // An interrupted poll starts over with the full Timeout: 5000 ms interrupted after 3000 can
    // last 8000.
    if (errno != EINTR) RaiseSocketError(errno);
  }
}

void TDataSocket::SendAll(std::span<const uint8_t> Bytes,
                          const std::function<void(std::size_t Sent)>& Sent) {
  if (FHandle < 0) RaiseSocketError(ENOTCONN);
  std::size_t done = 0;
  while (done < Bytes.size()) {
    const std::size_t piece = std::min(Bytes.size() - done, kBufferStep);
    const ssize_t sent = ::send(FHandle, Bytes.data() + done, piece, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      RaiseSocketError(errno);
    }
    // The kernel may take less than piece; with 4 of 10 bytes sent, the next round starts at
    // offset 4.
    done += static_cast<std::size_t>(sent);
    if (Sent) Sent(done);
  }
}

// An empty Destination gives Complete without touching the socket. On TimedOut or Closed the bytes
// already read stay at the front of Destination, and only Received has told how many.
TReadResult TDataSocket::ReadExactly(std::span<uint8_t> Destination, int32_t Timeout,
                                     const std::function<bool()>& KeepWaiting,
                                     const std::function<void(std::size_t Received)>& Received) {
  std::size_t done = 0;
  while (done < Destination.size()) {
    if (!WaitForData(Timeout)) {
      if (KeepWaiting && KeepWaiting()) continue;
      return TReadResult::TimedOut;
    }
    const std::size_t piece = std::min(Destination.size() - done, kBufferStep);
    const ssize_t got = ::recv(FHandle, Destination.data() + done, piece, 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      RaiseSocketError(errno);
    }
    // Readable yet nothing to read: the peer closed the connection.
    if (got == 0) return TReadResult::Closed;
    done += static_cast<std::size_t>(got);
    if (Received) Received(done);
  }
  return TReadResult::Complete;
}

}  // namespace kolvex
