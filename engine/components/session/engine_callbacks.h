// The engine's row, transaction and SQL triggers and its errors of record
// changes, brought back to the components: the engine session and database
// of the event are handed to the handlers as their components (the ones that
// opened them, or components that take them over), the record as the
// cursor's TKolvexRecord, and an exception other than an engine error
// escaping a trigger's handler is raised as the engine error of a failed
// trigger with its message. Exceptions of the error events pass on as they
// are.
//
// The record of a row trigger: a before-trigger's handler may change it (the
// engine stores the changed record); the edit begun for it stays open
// through the change and is ended (kept when modified) before the
// after-trigger, or when the handler fails. An error event's handler may
// change the record and answer daRetry: the edit then stays open for the
// retry; any other answer ends it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/field_types.h"

namespace kolvex {

class TKolvexSession;
class TKolvexDatabase;
class TKolvexEngineInstance;
class TKolvexRecord;

using TTriggerEvent =
    std::function<void(void* Sender, TKolvexSession* TriggerSession,
                       TKolvexDatabase* TriggerDatabase, const std::string& TableName,
                       TKolvexRecord* CurrentRecord)>;
using TErrorEvent = std::function<void(void* Sender, TKolvexSession* ErrorSession,
                                       TKolvexDatabase* ErrorDatabase,
                                       const std::string& TableName, TKolvexRecord* CurrentRecord,
                                       const std::exception& E, TDataAction& Action)>;

using TStartTransactionTriggerEvent =
    std::function<void(void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase,
                       const std::vector<std::string>* Tables)>;
using TEndTransactionTriggerEvent =
    std::function<void(void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase)>;
// StatementType is the engine's statement byte.
using TSQLTriggerEvent = std::function<void(
    void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase,
    uint8_t StatementType, const std::string& SQL, double ExecutionTime, int32_t RowsAffected)>;

// Installs the instance's handlers as the engine's row, transaction and SQL
// trigger callbacks and its record error callback.
void InstallEngineCallbacks(TKolvexEngineInstance& Instance);

}  // namespace kolvex
