// What a component call raises, as text, for tests that compare the
// dataset layer's messages.
#pragma once

#include <functional>
#include <string>

#include "platform/dataset/errors.h"

namespace kolvex::components_test {

// The message of the EDatabaseError that Action raises, or
// "(nothing raised)" when it returns.
inline std::string MessageOf(const std::function<void()>& Action) {
  try {
    Action();
  } catch (const EDatabaseError& E) {
    return E.what();
  }
  return "(nothing raised)";
}

}  // namespace kolvex::components_test
