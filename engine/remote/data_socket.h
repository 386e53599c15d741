// A blocking TCP client socket with bounded waits.
//
// Errors: a failing socket call stores errno as the engine's pending socket
// error and throws ESocketError ("Socket Error"); the session turns it into
// the engine error its step calls for. Writes never raise SIGPIPE. One
// socket serves one thread at a time (the session lock's owner).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

namespace kolvex {

class ESocketError : public std::runtime_error {
 public:
  ESocketError() : std::runtime_error("Socket Error") {}
};

// How a bounded read ended.
enum class TReadResult { Complete, TimedOut, Closed };

class TDataSocket {
 public:
  TDataSocket() = default;
  ~TDataSocket();
  TDataSocket(const TDataSocket&) = delete;
  TDataSocket& operator=(const TDataSocket&) = delete;

  // Connects to Host (a name or an address); Service, when not empty, names
  // the port instead of Port.
  void Open(const std::string& Host, uint32_t Port, const std::string& Service);
  void Close();
  bool Connected() const { return FHandle >= 0; }

  // True when the socket becomes readable (or the peer closes) within
  // Timeout milliseconds.
  bool WaitForData(int32_t Timeout);
  // Sends all of Bytes in pieces of at most kBufferStep bytes; Sent (when
  // given) is told the running total after each piece.
  void SendAll(std::span<const uint8_t> Bytes,
               const std::function<void(std::size_t Sent)>& Sent = {});
  // Reads exactly Destination.size() bytes, each wait bounded by Timeout
  // milliseconds. A wait that ends empty asks KeepWaiting: true waits again,
  // false ends with TimedOut. Received (when given) is told the running
  // total after each piece.
  TReadResult ReadExactly(std::span<uint8_t> Destination, int32_t Timeout,
                          const std::function<bool()>& KeepWaiting,
                          const std::function<void(std::size_t Received)>& Received = {});

 private:
  [[noreturn]] static void RaiseSocketError(int Errno);

  int FHandle = -1;
};

}  // namespace kolvex
