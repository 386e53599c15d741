// The trace record a remote session hands to its trace callback after each
// connect, reconnect, disconnect, request and reply: the remote client fills
// it, the session and its component pass it on.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

enum class TTraceEventType : uint8_t {
  teConnect = 0,
  teReconnect = 1,
  teDisconnect = 2,
  teRequest = 3,
  teReply = 4
};

struct TDataTraceRecord {
  double DateTime = 0;           // local time the event ended, days since 1899-12-30
  TTraceEventType EventType = TTraceEventType::teConnect;
  uint32_t ElapsedTime = 0;      // milliseconds, modulo 2^32
  bool RemoteEncryption = false;
  uint8_t RemoteCompression = 0;
  std::string RemoteHost;        // texts at most 255 characters
  std::string RemoteAddress;
  int32_t RemotePort = 0;
  std::string RemoteService;
  std::string RemoteUser;
  uint16_t RemoteRequestID = 0;  // requests only
  std::string RemoteRequestName;
  int32_t RemoteRequestSize = 0;
  uint16_t RemoteReplyResultID = 0;  // replies only
  std::string RemoteReplyResultName;
  int32_t RemoteReplySize = 0;
};

}  // namespace kolvex
