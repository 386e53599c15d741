/*
 * Keeps the test server's run state and its clients' sessions in plain members and reports them to
 * the server front through the overridden methods. OpenSession draws a new number and leaves the
 * rest to ReattachSession, which adds the entry or refreshes the one it finds. LoginSession then
 * records the user name that MayAdminister looks up in the configuration. Disconnecting or
 * detaching a session clears its Connected flag but keeps the entry listed; RemoveServerSession
 * erases it.
 */
#include "engine/remote/tests/test_server/test_server_object.h"

#include <algorithm>
#include <ctime>

namespace kolvex::testing {
namespace {

// 1899-12-30, day 0 of a date-time, is 25,569 days before 1970-01-01.
constexpr double kUnixEpochDateTime = 25569.0;
constexpr double kTestServerSecondsPerDay = 86400.0;

// Days with the time as their fraction, in UTC and to the whole second: 43,200 seconds after the
// Unix epoch give 25569.5, noon of 1970-01-01.
TDateTime TestServerNow() {
  return kUnixEpochDateTime + static_cast<double>(std::time(nullptr)) / kTestServerSecondsPerDay;
}

}  // namespace

void TTestServerObject::StartMainServer() {
  // A start while running must not reset FStarted, or the up time would begin again at 0.
  if (FRunning) return;
  FRunning = true;
  FStarted = std::chrono::steady_clock::now();
}

void TTestServerObject::StopMainServer() { FRunning = false; }

TDateTime TTestServerObject::GetUTCDateTime() { return TestServerNow(); }

// Whole seconds since the start, or -1 while stopped. The steady clock keeps a change of the
// system time out of the result.
int64_t TTestServerObject::GetUpTime() {
  if (!FRunning) return -1;
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          FStarted)
      .count();
}

int32_t TTestServerObject::GetConnectedServerSessionCount() {
  return static_cast<int32_t>(std::count_if(FSessions.begin(), FSessions.end(),
                                            [](const TSession& S) { return S.Connected; }));
}

bool TTestServerObject::GetServerSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) {
  // SessionNum is a position, not an id: erasing a session moves the later ones down by one. Info
  // stays untouched when the position is out of range.
  if (SessionNum < 0 || SessionNum >= GetServerSessionCount()) return false;
  Info = FSessions[static_cast<std::size_t>(SessionNum)].Info;
  return true;
}

// The pointer goes into FSessions, so use it before an entry is added or erased.
TTestServerObject::TSession* TTestServerObject::FindSession(uint32_t SessionID) {
  const auto found = std::find_if(FSessions.begin(), FSessions.end(), [SessionID](const TSession& S) {
    return static_cast<uint32_t>(S.Info.SessionID) == SessionID;
  });
  return found == FSessions.end() ? nullptr : &*found;
}

bool TTestServerObject::DisconnectServerSession(int32_t SessionID) {
  TSession* session = FindSession(static_cast<uint32_t>(SessionID));
  if (session == nullptr) return false;
  session->Connected = false;
  return true;
}

bool TTestServerObject::RemoveServerSession(int32_t SessionID) {
  const auto erased = std::erase_if(FSessions, [SessionID](const TSession& S) {
    return S.Info.SessionID == SessionID;
  });
  return erased > 0;
}

uint32_t TTestServerObject::OpenSession(const std::string& Address, bool IsEncrypted) {
  ReattachSession(++FLastSessionID, Address, IsEncrypted);
  return FLastSessionID;
}

void TTestServerObject::ReattachSession(uint32_t SessionID, const std::string& Address,
                                        bool IsEncrypted) {
  TSession* session = FindSession(SessionID);
  if (session == nullptr) {
    TSession& added = FSessions.emplace_back();
    added.Info.SessionID = static_cast<int32_t>(SessionID);
    added.Info.CreatedOn = TestServerNow();
    added.Info.UserAddress = Address;
    session = &added;
    // Keeps later numbers free of ids taken in here: after a client returns with id 7 to a fresh
    // server, OpenSession gives 8.
    FLastSessionID = std::max(FLastSessionID, SessionID);
  }
  session->Connected = true;
  session->Info.LastConnectedOn = TestServerNow();
  session->Info.LastAddress = Address;
  session->Info.IsEncryptedSession = IsEncrypted;
}

void TTestServerObject::LoginSession(uint32_t SessionID, const std::string& UserName) {
  if (TSession* session = FindSession(SessionID)) session->Info.UserName = UserName;
}

bool TTestServerObject::MayAdminister(uint32_t SessionID) {
  const TSession* session = FindSession(SessionID);
  TRemoteUser user;
  return session != nullptr && Configuration().GetUser(session->Info.UserName, user) &&
         user.IsAdministrator;
}

void TTestServerObject::DetachSession(uint32_t SessionID) {
  if (TSession* session = FindSession(SessionID)) session->Connected = false;
}

}  // namespace kolvex::testing
