/*
 * Holds one process-wide set of services, created on first use; its hooks stay null until a set is
 * installed.
 */
#include "engine/expr/eval/evaluation_services.h"

namespace kolvex {

namespace {

TEvaluationServices& InstalledServices() {
  static TEvaluationServices Services;
  return Services;
}

}  // namespace

void SetEvaluationServices(const TEvaluationServices& Services) {
  InstalledServices() = Services;
}

const TEvaluationServices& GetEvaluationServices() {
  return InstalledServices();
}

}  // namespace kolvex
