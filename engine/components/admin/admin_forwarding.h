// What the engine's and the session's administration calls share: a name
// list filled from the engine's vector form, and a rights set read back
// from a flag word the engine may leave untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/admin/server_admin_types.h"
#include "platform/dataset/string_list.h"

namespace kolvex {

// Clears List, then fills it with the names Fetch puts in its vector; List
// stays empty when Fetch raises.
template <typename TFetch>
void FillAdminNameList(TStringList& List, TFetch&& Fetch) {
  List.Clear();
  std::vector<std::string> names;
  Fetch(names);
  List.BeginUpdate();
  for (const std::string& name : names) List.Add(name);
  List.EndUpdate();
}

// Rights as Fetch leaves a flag word that starts at 0 (no rights).
template <typename TRights, typename TFetch>
TRights FetchAdminRights(TRights (*FromFlags)(int32_t), TFetch&& Fetch) {
  int32_t flags = 0;
  Fetch(flags);
  return FromFlags(flags);
}

// An event read into Event: the engine form starts as Event's own values,
// so a call that answers nothing leaves it as it was.
template <typename TFetch>
void FetchScheduledEvent(TScheduledEvent& Event, TFetch&& Fetch) {
  TRemoteEvent remote = ScheduledEventToRemoteEvent(Event);
  Fetch(remote);
  Event = RemoteEventToScheduledEvent(remote);
}

// A session's description, taken only when the engine found the session:
// a false answer leaves Info as it was.
template <typename TFetch>
bool FetchSessionInfo(TRemoteSessionInfo& Info, TFetch&& Fetch) {
  TRemoteSessionInfo found;
  if (!Fetch(found)) return false;
  Info = std::move(found);
  return true;
}

}  // namespace kolvex
