// One engine session. The engine keeps the sessions of the process in its
// session list; a session's hooks run with the session marked as inside the
// engine.
#pragma once

#include <string>

namespace kolvex {

class TDataEngine;

class TDataSession {
 public:
  explicit TDataSession(TDataEngine& Owner) : FDataEngine(Owner) {}
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& DataEngine() const { return FDataEngine; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  bool InsideEngine() const { return FInsideEngine; }
  void SetInsideEngine(bool Value) { FInsideEngine = Value; }

 private:
  TDataEngine& FDataEngine;
  std::string FName;
  bool FInsideEngine = false;
};

}  // namespace kolvex
