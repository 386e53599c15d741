/*
 * Passes the engine's transaction and SQL events to the handlers set on the engine instance. An
 * event arrives with engine handles, so its path runs from the callback through SessionComponentOf
 * and DatabaseComponentOf to the handler, which gets components instead. A session component made
 * here is stored on the engine session itself, so later events of that session find the same one.
 * Exceptions leave through RaiseForeignFailure.
 */
#include "engine/components/engine_callbacks.h"

#include <exception>

#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "engine/core/base/engine_error.h"
#include "engine/core/database/data_directory.h"
#include "engine/core/database/data_session.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {
namespace {

// A trigger's failure: an engine error passes on as it is, any other
// exception becomes ErrorCode with its message and the database's name.
void RaiseForeignFailure(uint16_t ErrorCode, TDataDirectory* DataDirectory) {
  try {
    // Rethrows the exception being handled, so this function may only be called inside a catch
    // block; with no exception in flight, throw ends the program.
    throw;
  } catch (const EKolvexEngineError&) {
    throw;
  } catch (const std::exception& E) {
    RaiseEngineError(ErrorCode, {.DatabaseName = DataDirectory->ProperDataDirectoryName(),
                                 .Message = E.what()});
  }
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
    // Active is tested first, so Handle is asked only of a started session.
    if (session->Active() && &session->Handle() == DataSession) return session;
  }
  // With no object stored yet the cast gives null, and a new link is made below.
  if (auto* link = dynamic_cast<TSessionLink*>(DataSession->CallbackSessionObject())) {
    return link->Session.get();
  }
  auto link = std::make_unique<TSessionLink>();
  link->Session = std::make_unique<TKolvexSession>(nullptr);
  link->Session->TakeOver(*DataSession);
  // Read before the move, which leaves link empty. Storing the link last means a failed TakeOver
  // leaves nothing on the engine session.
  TKolvexSession* session = link->Session.get();
  DataSession->SetCallbackSessionObject(std::move(link));
  return session;
}

TKolvexDatabase* DatabaseComponentOf(TKolvexSession& Session, TDataDirectory* DataDirectory) {
  for (int i = 0; i < Session.DatabaseCount(); ++i) {
    if (Session.Databases(i)->Handle() == DataDirectory) return Session.Databases(i);
  }
  return Session.TakeOverDatabase(*DataDirectory);
}

bool TransactionTrigger(void* ClientData, uint8_t TriggerType, TDataSession* DataSession,
                        TDataDirectory* DataDirectory, const std::vector<std::string>* Tables) {
  auto& instance = *static_cast<TKolvexEngineInstance*>(ClientData);
  if (!instance.StartTransactionTrigger && !instance.CommitTrigger && !instance.RollbackTrigger) {
    return true;
  }
  try {
    TKolvexSession* session = SessionComponentOf(instance, DataSession);
    TKolvexDatabase* database = DatabaseComponentOf(*session, DataDirectory);
    // TriggerType 0 is a start, 1 a commit and 2 a rollback. The result is true in each case, so a
    // handler can report a failure only by throwing.
    if (TriggerType == 0 && instance.StartTransactionTrigger) {
      instance.StartTransactionTrigger(&instance, session, database, Tables);
    } else if (TriggerType == 1 && instance.CommitTrigger) {
      instance.CommitTrigger(&instance, session, database);
    } else if (TriggerType == 2 && instance.RollbackTrigger) {
      instance.RollbackTrigger(&instance, session, database);
    }
  } catch (...) {
    RaiseForeignFailure(11315, DataDirectory);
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
    instance.SQLTrigger(&instance, session, DatabaseComponentOf(*session, DataDirectory),
                        StatementType, SQL, ExecutionTime, RowsAffected);
  } catch (...) {
    RaiseForeignFailure(11316, DataDirectory);
  }
  return true;
}

}  // namespace

// The instance's address becomes ClientData, so the instance must stay there while the engine can
// still raise events. Handlers are read at each event and can be set after this call.
void InstallEngineCallbacks(TKolvexEngineInstance& Instance) {
  Instance.Handle().SetTransactionTriggerCallback(&Instance, &TransactionTrigger);
  Instance.Handle().SetSQLTriggerCallback(&Instance, &SQLTrigger);
}

}  // namespace kolvex
