// EDatabaseError: the failure of a database operation, whoever raises it.
//
// It sits below both the engine and the dataset layer: the engine's error
// (EKolvexEngineError) derives from it so that a dataset's error events
// receive the engine's failures, while the dataset layer raises it for its
// own misuse without knowing anything of the engine.
#pragma once

#include <stdexcept>

namespace kolvex {

class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kolvex
