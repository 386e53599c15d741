// EDataBuildError: a fault of the catalogue's sources or of a generated
// value (an unreadable file, a malformed line, a text longer than its
// column). Failures of the engine itself arrive as the engine's own errors.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrova::data {

class EDataBuildError : public std::runtime_error {
 public:
  explicit EDataBuildError(const std::string& Message) : std::runtime_error(Message) {}
};

}  // namespace kestrova::data
