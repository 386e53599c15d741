// A transaction trigger for tests that notes every call the engine made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvex {
class TDataSession;
class TDataDirectory;
}  // namespace kolvex

namespace kolvex::testing {

// One call: the trigger type, and the table list (none for a whole-database
// transaction).
struct TTriggerCall {
  uint8_t Type;
  std::optional<std::vector<std::string>> Tables;
  bool operator==(const TTriggerCall&) const = default;
};

// A transaction trigger whose client data is a std::vector<TTriggerCall>.
inline bool RecordTransactionTrigger(void* ClientData, uint8_t TriggerType, TDataSession*,
                                     TDataDirectory*, const std::vector<std::string>* Tables) {
  auto& calls = *static_cast<std::vector<TTriggerCall>*>(ClientData);
  calls.push_back({TriggerType, Tables ? std::optional(*Tables) : std::nullopt});
  return true;
}

}  // namespace kolvex::testing
