/*
 * Owns the sessions and hands out plain pointers to them, each good until CloseDataSession or
 * CloseAll takes its session out.
 */
#include "engine/core/database/data_session_list.h"

#include <algorithm>

#include "engine/core/database/data_session.h"

namespace kolvex {

TDataSessionList::~TDataSessionList() { CloseAll(); }

TDataSession* TDataSessionList::StartDataSession() {
  std::lock_guard lock(FSection);
  FSessions.push_back(std::make_unique<TDataSession>(FDataEngine));
  return FSessions.back().get();
}

void TDataSessionList::CloseDataSession(TDataSession* Value) {
  std::unique_ptr<TDataSession> closing;  // freed after the section is left
  // Locals are destroyed in reverse order, so this lock is released before closing frees the
  // session.
  std::lock_guard lock(FSection);
  const auto it = std::find_if(FSessions.begin(), FSessions.end(),
                               [&](const auto& session) { return session.get() == Value; });
  if (it == FSessions.end()) return;
  closing = std::move(*it);
  FSessions.erase(it);
}

std::size_t TDataSessionList::SessionCount() {
  std::lock_guard lock(FSection);
  return FSessions.size();
}

void TDataSessionList::CloseAll() {
  std::vector<std::unique_ptr<TDataSession>> closing;
  {
    std::lock_guard lock(FSection);
    // The swap empties the list before any session is freed: closing one of these again meanwhile
    // does nothing, and a session started meanwhile stays listed.
    closing.swap(FSessions);
  }
  while (!closing.empty()) closing.pop_back();
}

}  // namespace kolvex
