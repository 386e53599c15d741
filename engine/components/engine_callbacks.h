// The engine's transaction and SQL triggers, brought back to the components:
// the engine session and database of the event are handed to the handlers as
// their components (the ones that opened them, or components that take them
// over), and an exception other than an engine error escaping a handler is
// raised as the engine error of a failed trigger with its message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kolvex {

class TKolvexSession;
class TKolvexDatabase;
class TKolvexEngineInstance;

using TStartTransactionTriggerEvent =
    std::function<void(void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase,
                       const std::vector<std::string>* Tables)>;
using TEndTransactionTriggerEvent =
    std::function<void(void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase)>;
// StatementType is the engine's statement byte.
using TSQLTriggerEvent = std::function<void(
    void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase,
    uint8_t StatementType, const std::string& SQL, double ExecutionTime, int32_t RowsAffected)>;

// Installs the instance's handlers as the engine's transaction and SQL
// trigger callbacks.
void InstallEngineCallbacks(TKolvexEngineInstance& Instance);

}  // namespace kolvex
