/*
 * Builds and throws the exception for a broken invariant, joining file, line and condition into
 * its text and keeping copies of the three as members.
 */
#include "engine/core/base/debug_check.h"

namespace kolvex {

EKolvexCheckFailed::EKolvexCheckFailed(const char* File, int Line, const char* Condition)
    : std::logic_error(std::string(File) + ":" + std::to_string(Line) +
                       ": check failed: " + Condition),
      File(File),
      Line(Line),
      Condition(Condition) {}

void RaiseCheckFailed(const char* File, int Line, const char* Condition) {
  throw EKolvexCheckFailed(File, Line, Condition);
}

}  // namespace kolvex
