// The process's engine, assembled: the engine object with the file registry
// and the session list that the floors above it keep. Everything that every
// floor reaches by a free routine is defined here.
#include "engine/core/database/data_session.h"
#include "engine/core/database/data_session_list.h"
#include "engine/core/database/server_front.h"
#include "engine/core/file/file_registry.h"
#include "engine/core/process/data_engine.h"

namespace kolvex {

namespace {

class TEngineInstance final : public TEngineOpenedObjects {
 public:
  TEngineInstance() { Engine.SetOpenedObjects(this); }
  // Closes what is open while the engine still stands; the members then go
  // in reverse order: sessions, registry, engine.
  ~TEngineInstance() {
    CloseAll();
    Engine.SetOpenedObjects(nullptr);
  }

  void CloseAll() override {
    Sessions.CloseAll();
    Registry.FreeAll();
  }

  TDataEngine Engine;
  TFileRegistry Registry{Engine};
  TDataSessionList Sessions{Engine};
  TServerFront Server;
};

TEngineInstance& Instance() {
  static TEngineInstance instance;
  return instance;
}

}  // namespace

TDataEngine& GetDataEngine() { return Instance().Engine; }
TFileRegistry& GetFileRegistry() { return Instance().Registry; }
TDataSessionList& GetDataSessions() { return Instance().Sessions; }
TServerFront& GetServerFront() { return Instance().Server; }

void RaiseEngineError(uint16_t ErrorCode, const TErrorContext& Context) {
  GetDataEngine().RaiseError(ErrorCode, Context);
}

}  // namespace kolvex
