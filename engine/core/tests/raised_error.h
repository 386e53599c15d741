// What an engine operation raised, for tests that check codes and context.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "engine/core/base/engine_error.h"

namespace kolvex::testing {

struct TRaisedError {
  uint16_t Code = 0;  // 0: nothing was raised
  std::string TableName;

  bool operator==(const TRaisedError&) const = default;
};

inline std::ostream& operator<<(std::ostream& Out, const TRaisedError& Error) {
  return Out << "{" << Error.Code << ", \"" << Error.TableName << "\"}";
}

inline TRaisedError RaisedError(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const EKolvexEngineError& e) {
    return {e.ErrorCode, e.ErrorTableName};
  }
  return {};
}

// The code of what Body raised; 0 when nothing was.
inline uint16_t ErrorOf(const std::function<void()>& Body) {
  return RaisedError(Body).Code;
}

}  // namespace kolvex::testing
