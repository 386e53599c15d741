// The server object of the test server: its name and listener settings,
// an in-memory configuration (Config), the sessions of its clients and a log that
// the engine front's hooks fill.
//
// Sessions are numbered from 1 in the order they connect; a reconnect with
// an id the server does not know (a client of a server that ended) is taken
// in under that id. Session and log positions are 0-based.
// Threading: one thread serves the clients; nothing here locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/database/server_front.h"
#include "engine/core/tests/memory_configuration.h"

namespace kolvex::testing {

class TTestServerObject final : public TMemoryServer {
 public:
  explicit TTestServerObject(uint16_t MainPort) : FMainPort(MainPort) {}

  std::string Name() const override { return "KolvexServer"; }
  std::string Description() const { return "Kolvex test server"; }
  std::string MainAddress() const { return "127.0.0.1"; }
  int32_t MainPort() const { return FMainPort; }
  std::string AdminAddress() const { return "127.0.0.1"; }
  int32_t AdminPort() const { return 0; }  // no listener of its own
  int32_t ThreadCacheSize() const { return 1; }  // one client at a time

  void StartMainServer() override;
  void StopMainServer() override;
  TDateTime GetUTCDateTime() override;
  int64_t GetUpTime() override;
  int32_t GetServerSessionCount() override { return static_cast<int32_t>(FSessions.size()); }
  int32_t GetConnectedServerSessionCount() override;
  bool GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) override;
  bool DisconnectServerSession(int32_t SessionID) override;
  bool RemoveServerSession(int32_t SessionID) override;

  // The life of a client's session.
  uint32_t OpenSession(const std::string& Address, bool IsEncrypted);
  void ReattachSession(uint32_t SessionID, const std::string& Address, bool IsEncrypted);
  void LoginSession(uint32_t SessionID, const std::string& UserName);
  // True when the session logged in as a user whom the configuration holds
  // as an administrator now; a session taken back by a reconnect has not
  // logged in here.
  bool MayAdminister(uint32_t SessionID);
  // The connection ended; a session that logged out is gone already.
  void DetachSession(uint32_t SessionID);

  std::vector<TDataLogRecord> Log;

 private:
  struct TSession {
    TRemoteSessionInfo Info;
    bool Connected = false;
  };
  TSession* FindSession(uint32_t SessionID);

  uint16_t FMainPort;
  bool FRunning = false;
  std::chrono::steady_clock::time_point FStarted;
  std::vector<TSession> FSessions;
  uint32_t FLastSessionID = 0;
};

}  // namespace kolvex::testing
