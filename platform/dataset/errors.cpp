#include "platform/dataset/errors.h"

#include "platform/dataset/component.h"

namespace kolvex {

void DatabaseError(std::string_view Message, const TComponent* Component) {
  if (Component != nullptr && !Component->Name().empty())
    throw EDatabaseError(Component->Name() + ": " + std::string(Message));
  throw EDatabaseError(std::string(Message));
}

void DatabaseErrorFmt(std::string_view Pattern, std::string_view Argument,
                      const TComponent* Component) {
  std::string Message(Pattern);
  if (auto At = Message.find("%s"); At != std::string::npos) Message.replace(At, 2, Argument);
  DatabaseError(Message, Component);
}

void Abort() {
  throw EAbort();
}

}  // namespace kolvex
