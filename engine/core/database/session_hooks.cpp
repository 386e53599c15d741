/*
 * Each function here forwards its arguments unchanged to one hook of the engine, while a scope
 * object on the stack holds the session's mark for the length of that call. Because the destructor
 * restores the mark, a hook that throws leaves it as a normal return does.
 */
#include "engine/core/database/session_hooks.h"

#include "engine/core/database/data_session.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

class TInsideEngineScope {
 public:
  // A null session is accepted and nothing is marked. The old mark must be read before the body
  // sets it.
  explicit TInsideEngineScope(TDataSession* Session)
      : FSession(Session), FWasInside(Session && Session->InsideEngine()) {
    if (FSession) FSession->SetInsideEngine(true);
  }
  // When hooks nest on one session, the inner scope saw true and leaves the mark; the outer saw
  // false and clears it.
  ~TInsideEngineScope() {
    if (FSession && !FWasInside) FSession->SetInsideEngine(false);
  }
  // A copy's destructor could clear the mark while the hook still runs.
  TInsideEngineScope(const TInsideEngineScope&) = delete;
  TInsideEngineScope& operator=(const TInsideEngineScope&) = delete;

 private:
  // Not owned; the session must outlive the hook call.
  TDataSession* FSession;
  bool FWasInside;
};

}  // namespace

void FireTrigger(TDataEngine& Engine, uint8_t TriggerType, TDataSession* DataSession,
                 TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
                 void* RecordBuffer, const void* OldRecordBuffer) {
  // The scope needs a name: an unnamed temporary would end before the hook is called.
  TInsideEngineScope inside(DataSession);
  Engine.Trigger(TriggerType, DataSession, DataDirectory, DataCursor, RecordNumber, RecordBuffer,
                 OldRecordBuffer);
}

void FireError(TDataEngine& Engine, uint8_t ErrorType, TDataSession* DataSession,
               TDataDirectory* DataDirectory, TDataCursor* DataCursor, int32_t RecordNumber,
               void* RecordBuffer, const std::exception& E, uint8_t& Response) {
  TInsideEngineScope inside(DataSession);
  Engine.Error(ErrorType, DataSession, DataDirectory, DataCursor, RecordNumber, RecordBuffer, E,
               Response);
}

void FireTransactionTrigger(TDataEngine& Engine, uint8_t TriggerType, TDataSession* DataSession,
                            TDataDirectory* DataDirectory,
                            const std::vector<std::string>* Tables) {
  TInsideEngineScope inside(DataSession);
  Engine.TransactionTrigger(TriggerType, DataSession, DataDirectory, Tables);
}

void FireSQLTrigger(TDataEngine& Engine, TDataSession* DataSession, TDataDirectory* DataDirectory,
                    uint8_t StatementType, const std::string& SQL, double ExecutionTime,
                    int32_t RowsAffected) {
  TInsideEngineScope inside(DataSession);
  Engine.SQLTrigger(DataSession, DataDirectory, StatementType, SQL, ExecutionTime,
                    RowsAffected);
}

}  // namespace kolvex
