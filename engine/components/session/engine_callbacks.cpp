/*
 * Carries callbacks from the engine and its server front to the event handlers of the engine
 * instance. InstallEngineCallbacks registers the functions with the instance as ClientData; when
 * the engine calls one, it looks up the components that stand for the engine's session, database
 * and cursor, creating them where none exist, and passes them to the handler. Sessions and records
 * made this way are owned by the engine objects they stand for. One record component per cursor is
 * shared by the before, error and after callbacks of a change, so its edit state carries over from
 * one to the next. Failures in triggers are turned into engine errors that name the database.
 */
#include "engine/components/session/engine_callbacks.h"

#include <algorithm>
#include <exception>
#include <iterator>

#include "engine/components/data_set/kolvex_record.h"
#include "engine/components/params/kolvex_params.h"
#include "engine/components/session/database.h"
#include "engine/components/session/engine_instance.h"
#include "engine/components/session/session.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/database/server_front.h"
#include "engine/core/process/data_engine.h"
#include "engine/core/table_file/parameter_list.h"
#include "engine/cursor/write/data_cursor.h"

namespace kolvex {
namespace {

// A trigger's failure: an engine error passes on as it is, any other
// exception becomes ErrorCode with its message and Context.
void RaiseForeignFailure(uint16_t ErrorCode, TErrorContext Context) {
  try {
    // Rethrows the exception being handled, so this function may be called only from inside a
    // catch block; elsewhere the bare throw ends the program. Something thrown that does not
    // derive from std::exception passes through unconverted.
    throw;
  } catch (const EKolvexEngineError&) {
    throw;
  } catch (const std::exception& E) {
    Context.Message = E.what();
    RaiseEngineError(ErrorCode, Context);
  }
}

TErrorContext TriggerDatabaseContext(TDataDirectory* DataDirectory) {
  return {.DatabaseName = DataDirectory->ProperDataDirectoryName()};
}

// The session component over DataSession: the one that started it, else a
// component without owner that takes it over and lives as long as the
// engine session keeps it.
struct TSessionLink final : TCallbackObject {
  std::unique_ptr<TKolvexSession> Session;
};

TKolvexSession* SessionComponentOf(TKolvexEngineInstance& Instance, TDataSession* DataSession) {
  for (int i = 0; i < Instance.GetSessionCount(); ++i) {
    TKolvexSession* session = Instance.GetSession(i);
    // Active is tested first, so that Handle is asked only of sessions that are running.
    // Components of the instance win over a linked one.
    if (session->Active() && &session->Handle() == DataSession) return session;
  }
  // The cast gives null both when the session has no callback object and when it has one of
  // another type; either way a new link is made below.
  if (auto* link = dynamic_cast<TSessionLink*>(DataSession->CallbackSessionObject())) {
    return link->Session.get();
  }
  auto link = std::make_unique<TSessionLink>();
  link->Session = std::make_unique<TKolvexSession>(nullptr);
  link->Session->TakeOver(*DataSession);
  // Taken before the move, which leaves link empty. The pointer stays valid because the engine
  // session now owns the component.
  TKolvexSession* session = link->Session.get();
  DataSession->SetCallbackSessionObject(std::move(link));
  return session;
}

TKolvexDatabase* DatabaseComponentOf(TKolvexSession& Session, TDataDirectory* DataDirectory) {
  for (int i = 0; i < Session.DatabaseCount(); ++i) {
    // Matched by engine handle and not by name, so a component that is closed, with a null handle,
    // does not match a real directory.
    if (Session.Databases(i)->Handle() == DataDirectory) return Session.Databases(i);
  }
  return Session.TakeOverDatabase(*DataDirectory);
}

// The record component of DataCursor, made on first use and kept by the
// cursor.
struct TRecordLink final : TCallbackObject {
  // The cursor is going: an edit a retry left open must not reach it.
  ~TRecordLink() override { Record.UnbindRecord(); }
  TKolvexRecord Record;
};

// Returns null instead of creating a record, so code that merely ends an edit does not make a
// component for a cursor that never needed one.
TKolvexRecord* ExistingRecordComponentOf(TDataCursor& DataCursor) {
  auto* link = dynamic_cast<TRecordLink*>(DataCursor.CallbackRecordObject());
  return link != nullptr ? &link->Record : nullptr;
}

TKolvexRecord& RecordComponentOf(TDataCursor& DataCursor) {
  if (TKolvexRecord* record = ExistingRecordComponentOf(DataCursor)) return *record;
  auto link = std::make_unique<TRecordLink>();
  // The reference stays good after the move: the link is on the heap, and moving the unique_ptr
  // hands over ownership without moving the record.
  TKolvexRecord& record = link->Record;
  DataCursor.SetCallbackRecordObject(std::move(link));
  return record;
}

// Engine trigger types: 0/1 before/after insert, 2/3 update, 4/5 delete.
bool IsBeforeTrigger(uint8_t TriggerType) {
  return TriggerType % 2 == 0;
}

// Serves all six record triggers. A before-trigger opens an edit on the record and leaves it open
// when the handler succeeds, so that the engine's change takes place with the edit still pending.
// The matching after-trigger, or RecordError when the change fails without a retry, ends it.
bool RecordTrigger(void* ClientData, uint8_t TriggerType, TDataSession* DataSession,
                   TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
                   void* RecordBuffer, const void* OldRecordBuffer) {
  auto& instance = *static_cast<TKolvexEngineInstance*>(ClientData);
  // Indexed by the engine's trigger type, so the order matters: type 3 must find
  // AfterUpdateTrigger at index 3. Even entries are before-events, and the entry that follows is
  // the after-event of the same operation.
  const TTriggerEvent* events[] = {&instance.BeforeInsertTrigger, &instance.AfterInsertTrigger,
                                   &instance.BeforeUpdateTrigger, &instance.AfterUpdateTrigger,
                                   &instance.BeforeDeleteTrigger, &instance.AfterDeleteTrigger};
  if (TriggerType >= std::size(events)) return true;
  // Without any handler the callback leaves early, so no session, database or record component is
  // created for a plain change.
  if (std::none_of(std::begin(events), std::end(events), [](auto* event) { return bool(*event); })) {
    // An edit an error event's retry left open ends with the change.
    if (!IsBeforeTrigger(TriggerType))
      if (TKolvexRecord* record = ExistingRecordComponentOf(*DataCursor)) record->FinishRecordEdit();
    return true;
  }
  try {
    TKolvexSession* session = SessionComponentOf(instance, DataSession);
    TKolvexDatabase* database = DatabaseComponentOf(*session, DataDirectory);
    TKolvexRecord& record = RecordComponentOf(*DataCursor);
    auto* buffer = static_cast<uint8_t*>(RecordBuffer);
    // The engine's old record: BLOB copies and reads of old values open
    // handles in its image, which the engine gives back after the change.
    auto* oldBuffer = const_cast<uint8_t*>(static_cast<const uint8_t*>(OldRecordBuffer));
    const TTriggerEvent& event = *events[TriggerType];
    const std::string& tableName = DataCursor->ProperTableName();
    if (IsBeforeTrigger(TriggerType)) {
      // An update or delete rewrites the old record's BLOB chains in place:
      // the handlers read the old values from copies taken now.
      if (TriggerType != 0 && (event || *events[TriggerType + 1]) &&
          DataCursor->BlobFieldCount() > 0)
        DataCursor->CreateBlobCopies(oldBuffer, /*UsePhysicalFields=*/false);
      // Left only now because the BLOB copies above are also needed when just the after-event has
      // a handler: by then the old chains have been rewritten. For an update, type 2, entries 2
      // and 3 are both looked at.
      if (!event) return true;
      // An edit is already open when an error handler chose to retry. Binding again is skipped, so
      // the handler goes on with the record as it was left.
      if (!record.IsRecordEditing()) {
        record.BindRecord(DataCursor, RecordNumber, buffer, oldBuffer, /*PhysicalFields=*/true);
        record.EditRecord();
      }
      try {
        event(&instance, session, database, tableName, &record);
      } catch (...) {
        // A failed handler must not leave the edit open, since the next change on this cursor
        // would take it for a retry and skip the binding.
        record.FinishRecordEdit();
        throw;
      }
    } else {
      // Ends the edit the before-trigger opened, and does so even when there is no after-handler.
      // The record is then bound again but not put into edit, as the change has already been made.
      record.FinishRecordEdit();
      if (!event) return true;
      record.BindRecord(DataCursor, RecordNumber, buffer, oldBuffer, /*PhysicalFields=*/true);
      event(&instance, session, database, tableName, &record);
    }
  } catch (...) {
    // The try block also covers the component lookup and the BLOB copies, so failures there reach
    // the engine under the same error code.
    RaiseForeignFailure(11314, {.DatabaseName = DataDirectory->ProperDataDirectoryName(),
                                .TableName = DataCursor->ProperTableName()});
  }
  return true;
}

// Engine error types: 0 insert, 1 update, 3 delete.
bool RecordError(void* ClientData, uint8_t ErrorType, TDataSession* DataSession,
                 TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
                 void* RecordBuffer, const std::exception& E, uint8_t& Response) {
  auto& instance = *static_cast<TKolvexEngineInstance*>(ClientData);
  // Stays daFail when no handler exists for the error type or when the handler leaves it alone, so
  // a retry needs an explicit choice.
  TDataAction action = daFail;
  if (instance.OnInsertError || instance.OnUpdateError || instance.OnDeleteError) {
    TKolvexSession* session = SessionComponentOf(instance, DataSession);
    TKolvexDatabase* database = DatabaseComponentOf(*session, DataDirectory);
    TKolvexRecord* record = &RecordComponentOf(*DataCursor);
    // An error type other than 0, 1 and 3 selects no event and is answered with daFail.
    const TErrorEvent* event = ErrorType == 0   ? &instance.OnInsertError
                               : ErrorType == 1 ? &instance.OnUpdateError
                               : ErrorType == 3 ? &instance.OnDeleteError
                                                : nullptr;
    if (event != nullptr && *event) {
      // The edit of a before-trigger may still be open, in which case the error handler sees that
      // trigger's changes. Otherwise the record is bound here.
      if (!record->IsRecordEditing()) {
        auto* buffer = static_cast<uint8_t*>(RecordBuffer);
        // The same buffer serves as new and old record, because this callback receives no old
        // image; old values therefore read the same as the new ones.
        record->BindRecord(DataCursor, RecordNumber, buffer, buffer, /*PhysicalFields=*/true);
        record->EditRecord();
      }
      (*event)(&instance, session, database, DataCursor->ProperTableName(), record, E, action);
    }
  }
  Response = static_cast<uint8_t>(action);
  // A retry goes on with the record as the handler (or a before-trigger's)
  // left it, still in edit; otherwise the change is over.
  if (action != daRetry)
    if (TKolvexRecord* record = ExistingRecordComponentOf(*DataCursor)) record->FinishRecordEdit();
  return true;
}

bool TransactionTrigger(void* ClientData, uint8_t TriggerType, TDataSession* DataSession,
                        TDataDirectory* DataDirectory, const std::vector<std::string>* Tables) {
  auto& instance = *static_cast<TKolvexEngineInstance*>(ClientData);
  // As with record triggers, components are not created unless a handler is set. One is enough to
  // pass this test, so the handler for the actual type is tested again below.
  if (!instance.StartTransactionTrigger && !instance.CommitTrigger && !instance.RollbackTrigger) {
    return true;
  }
  try {
    TKolvexSession* session = SessionComponentOf(instance, DataSession);
    TKolvexDatabase* database = DatabaseComponentOf(*session, DataDirectory);
    // Type 0 is start, 1 is commit and 2 is rollback. Another type, or one whose own handler is
    // unset, runs nothing. The table list is passed on only for a start.
    if (TriggerType == 0 && instance.StartTransactionTrigger) {
      instance.StartTransactionTrigger(&instance, session, database, Tables);
    } else if (TriggerType == 1 && instance.CommitTrigger) {
      instance.CommitTrigger(&instance, session, database);
    } else if (TriggerType == 2 && instance.RollbackTrigger) {
      instance.RollbackTrigger(&instance, session, database);
    }
  } catch (...) {
    RaiseForeignFailure(11315, TriggerDatabaseContext(DataDirectory));
  }
  return true;
}

bool SQLTrigger(void* ClientData, TDataSession* DataSession, TDataDirectory* DataDirectory,
                uint8_t StatementType, const std::string& SQL, double ExecutionTime,
                int32_t RowsAffected) {
  auto& instance = *static_cast<TKolvexEngineInstance*>(ClientData);
  if (!instance.SQLTrigger) return true;
  try {
    TKolvexSession* session = SessionComponentOf(instance, DataSession);
    // The raw engine byte is mapped first, so the handler gets a TSQLStatementType, with stUnknown
    // for a byte that has no entry in the map.
    instance.SQLTrigger(&instance, session, DatabaseComponentOf(*session, DataDirectory),
                        SQLStatementTypeOf(StatementType), SQL, ExecutionTime, RowsAffected);
  } catch (...) {
    RaiseForeignFailure(11316, TriggerDatabaseContext(DataDirectory));
  }
  return true;
}

// The procedure's parameters travel through the session component's
// RemoteParams: the client's in, the handler's out.
void ServerProcedure(TKolvexEngineInstance& Instance, TDataSession& DataSession,
                     const std::string& ProcedureName, const TParameterList& In,
                     TParameterList& Out) {
  // Without a handler Out is left as the caller passed it.
  if (!Instance.OnServerProcedure) return;
  TKolvexSession* session = SessionComponentOf(Instance, &DataSession);
  TKolvexParams& params = session->RemoteParams();
  // The images point into In's BLOB buffers, which outlive the copy.
  const TLocalParameterImages in = LocalImagesOfParameterList(In);
  params.SetParamDefinitions(in.Definitions, in.RecordBuffer.data());
  Instance.OnServerProcedure(&Instance, session, ProcedureName);
  // Read after the handler has returned, so its changes to the parameters are included. The local
  // must stay alive through the next line, which reads its value buffer by pointer.
  const TParamImages out = params.GetParamDefinitions();
  Out = ParameterListOfLocalImages(out.Definitions, out.ValueBuffer.data());
}

TServerCallbacks ServerCallbacksOf(TKolvexEngineInstance& Instance) {
  // The lambdas capture the instance itself by reference, so they remain usable after this
  // function returns, for as long as the instance lives. They test the event at call time: a
  // handler assigned after installation takes effect, and one that is unset leaves the output
  // arguments as they came.
  TKolvexEngineInstance& I = Instance;  // each event's Sender
  return {
      .Start = [&I] { if (I.OnServerStart) I.OnServerStart(&I); },
      .Stop = [&I] { if (I.OnServerStop) I.OnServerStop(&I); },
      .LogEvent = [&I](const TDataLogRecord& LogRecord) {
        if (I.OnServerLogEvent) I.OnServerLogEvent(&I, LogRecord);
      },
      .LogCount = [&I](int32_t& LogCount) {
        if (I.OnServerLogCount) I.OnServerLogCount(&I, LogCount);
      },
      .LogRecord = [&I](int32_t Number, TDataLogRecord& LogRecord) {
        if (I.OnServerLogRecord) I.OnServerLogRecord(&I, Number, LogRecord);
      },
      .Connect = [&I](bool IsEncrypted, const std::string& ConnectAddress, void*& UserData) {
        if (I.OnServerConnect) I.OnServerConnect(&I, IsEncrypted, ConnectAddress, UserData);
      },
      .Reconnect = [&I](bool IsEncrypted, const std::string& ConnectAddress, void* UserData) {
        if (I.OnServerReconnect) I.OnServerReconnect(&I, IsEncrypted, ConnectAddress, UserData);
      },
      .Login = [&I](const std::string& UserName, void* UserData) {
        if (I.OnServerLogin) I.OnServerLogin(&I, UserName, UserData);
      },
      .Logout = [&I](void*& UserData) {
        // UserData comes by reference here and in Connect, so those two handlers can replace the
        // pointer, for example to set it and later clear it. Reconnect, Login and Disconnect
        // receive its value.
        if (I.OnServerLogout) I.OnServerLogout(&I, UserData);
      },
      .Disconnect = [&I](void* UserData, const std::string& LastConnectAddress) {
        if (I.OnServerDisconnect) I.OnServerDisconnect(&I, UserData, LastConnectAddress);
      },
      .ScheduledEvent = [&I](const std::string& EventName, bool& Completed) {
        if (I.OnServerScheduledEvent) I.OnServerScheduledEvent(&I, EventName, Completed);
      },
      .Procedure = [&I](TDataSession& Session, const std::string& ProcedureName,
                        const TParameterList& In, TParameterList& Out) {
        ServerProcedure(I, Session, ProcedureName, In, Out);
      },
  };
}

}  // namespace

// The engine keeps the instance's address from here on, so RemoveEngineCallbacks has to run before
// the instance is destroyed.
void InstallEngineCallbacks(TKolvexEngineInstance& Instance) {
  Instance.Handle().SetTriggerCallback(&Instance, &RecordTrigger);
  Instance.Handle().SetErrorCallback(&Instance, &RecordError);
  Instance.Handle().SetTransactionTriggerCallback(&Instance, &TransactionTrigger);
  Instance.Handle().SetSQLTriggerCallback(&Instance, &SQLTrigger);
  // Replaces the server front's whole set of callbacks, so the instance installed last receives
  // the server events.
  GetServerFront().Callbacks = ServerCallbacksOf(Instance);
}

void RemoveEngineCallbacks(TKolvexEngineInstance& Instance) {
  Instance.Handle().SetTriggerCallback(nullptr, nullptr);
  Instance.Handle().SetErrorCallback(nullptr, nullptr);
  Instance.Handle().SetTransactionTriggerCallback(nullptr, nullptr);
  Instance.Handle().SetSQLTriggerCallback(nullptr, nullptr);
  // An empty set drops the lambdas and with them their references to the instance.
  GetServerFront().Callbacks = {};
}

}  // namespace kolvex
