/*
 * Raises the caller's message as the engine's SQL execution error.
 */
#include "engine/expr/eval/domain_error.h"

#include "engine/core/base/engine_error.h"

namespace kolvex {

void RaiseDomainError(const std::string& Message) {
  RaiseEngineError(KOLVEX_SQLEXEC, {.Message = Message});
}

}  // namespace kolvex
