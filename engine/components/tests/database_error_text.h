// The message of the EDatabaseError an action raises, for tests that check
// the component layer's misuse messages.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/errors.h"

namespace kolvex {

inline std::string DatabaseErrorText(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& E) {
    return E.what();
  }
  return "(nothing raised)";
}

}  // namespace kolvex
