/*
 * Tracks the live registry in one file-level pointer, which the constructor sets and the
 * destructor clears.
 */
#include "app/shell/form_registry.h"

namespace kestrova {

namespace {
TFormRegistry* RunningRegistry = nullptr;
}

TFormRegistry::TFormRegistry() {
  if (RunningRegistry != nullptr) throw std::logic_error("A second form registry");
  RunningRegistry = this;
}

// Entries are removed from the back one by one to fix the order of destruction; the pointer is
// cleared last, so Forms() still answers while they go.
TFormRegistry::~TFormRegistry() {
  while (!FEntries.empty()) FEntries.pop_back();
  RunningRegistry = nullptr;
}

TFormRegistry& Forms() {
  if (RunningRegistry == nullptr) throw std::logic_error("No form registry");
  return *RunningRegistry;
}

}  // namespace kestrova
