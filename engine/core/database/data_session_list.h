// The sessions of the process. Started and freed here; the engine object
// closes them all through the assembled engine when it is reset.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace kolvex {

class TDataEngine;
class TDataSession;

class TDataSessionList {
 public:
  explicit TDataSessionList(TDataEngine& Engine) : FDataEngine(Engine) {}
  ~TDataSessionList();
  TDataSessionList(const TDataSessionList&) = delete;
  TDataSessionList& operator=(const TDataSessionList&) = delete;

  TDataSession* StartDataSession();
  // Frees Value when it is one of the list's sessions; others are left alone.
  void CloseDataSession(TDataSession* Value);
  std::size_t SessionCount();
  // Frees every session, the last started first.
  void CloseAll();

 private:
  TDataEngine& FDataEngine;
  // Guards the list only: sessions are freed outside it, since freeing one
  // rolls back its transactions, whose triggers may ask for the list again.
  std::mutex FSection;
  std::vector<std::unique_ptr<TDataSession>> FSessions;
};

// The process's session list; defined where the engine is assembled.
TDataSessionList& GetDataSessions();

}  // namespace kolvex
