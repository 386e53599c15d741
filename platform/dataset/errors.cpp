/*
 * Builds the dataset layer's error messages and throws them, with the formatted variant ending in
 * the plain one so that both add the component name alike.
 */
#include "platform/dataset/errors.h"

#include "platform/dataset/component.h"

namespace kolvex {

void DatabaseError(std::string_view message, const TComponent* component) {
  if (component != nullptr && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + std::string(message));
  throw EDatabaseError(std::string(message));
}

void DatabaseErrorFmt(std::string_view pattern, std::string_view argument,
                      const TComponent* component) {
  std::string message(pattern);
  // A pattern without %s is used unchanged.
  if (auto at = message.find("%s"); at != std::string::npos) message.replace(at, 2, argument);
  DatabaseError(message, component);
}

void Abort() {
  throw EAbort();
}

}  // namespace kolvex
