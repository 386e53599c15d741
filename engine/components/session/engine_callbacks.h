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

#include "engine/components/query/statement_type_map.h"
#include "engine/core/database/remote_administration.h"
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
// StatementType is the kind the query component reports for the same
// statement; ExecutionTime is in seconds.
using TSQLTriggerEvent = std::function<void(
    void* Sender, TKolvexSession* TriggerSession, TKolvexDatabase* TriggerDatabase,
    TSQLStatementType StatementType, const std::string& SQL, double ExecutionTime,
    int32_t RowsAffected)>;

using TNotifyEvent = std::function<void(void* Sender)>;

// The events of a server engine (core/database/server_front.h): its start
// and stop, the log the program keeps for it (416-byte records), its
// clients' connections and logins with the program's own data for each,
// scheduled events and server procedures. The server's threads fire them.
using TServerLogEvent = std::function<void(void* Sender, const TDataLogRecord& LogRecord)>;
using TServerLogCountEvent = std::function<void(void* Sender, int32_t& LogCount)>;
using TServerLogRecordEvent =
    std::function<void(void* Sender, int32_t Number, TDataLogRecord& LogRecord)>;
using TServerConnectEvent = std::function<void(void* Sender, bool IsEncrypted,
                                               const std::string& ConnectAddress, void*& UserData)>;
using TServerReconnectEvent = std::function<void(
    void* Sender, bool IsEncrypted, const std::string& ConnectAddress, void* UserData)>;
using TServerLoginEvent =
    std::function<void(void* Sender, const std::string& UserName, void* UserData)>;
using TServerLogoutEvent = std::function<void(void* Sender, void*& UserData)>;
using TServerDisconnectEvent =
    std::function<void(void* Sender, void* UserData, const std::string& LastConnectAddress)>;
using TServerScheduledEvent =
    std::function<void(void* Sender, const std::string& EventName, bool& Completed)>;
// ServerSession is the session component over the engine session the
// server runs the procedure on; its RemoteParams hold the client's
// parameters when the handler starts, and go back to the client as they
// are when it returns.
using TServerProcedureEvent = std::function<void(void* Sender, TKolvexSession* ServerSession,
                                                 const std::string& ProcedureName)>;

// Installs the instance's handlers as the engine's row, transaction and SQL
// trigger callbacks, its record error callback and the server front's
// callbacks; each server handler fires its event when it is assigned, with
// the instance as Sender. RemoveEngineCallbacks takes them all out again.
void InstallEngineCallbacks(TKolvexEngineInstance& Instance);
void RemoveEngineCallbacks(TKolvexEngineInstance& Instance);

}  // namespace kolvex
