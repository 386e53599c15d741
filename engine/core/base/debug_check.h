// Checks of the engine's own invariants, compiled in when KOLVEX_DEBUG_CHECKS
// is defined: the test build defines it, the release build does not.
//
// KOLVEX_DEBUG_CHECK(Condition) states something the code around it relies on
// and that no file, packet or caller can break: only a fault of the engine
// itself makes it false. Then it throws EKolvexCheckFailed with the file, the
// line and the text of the condition.
//
// A failed check is not an engine error on purpose: the handlers that take an
// engine error in their stride (a retry on a changed table, a repair that logs
// and goes on, a conversion to an error code) must not swallow a broken
// invariant. Tests catch it by its type.
//
// With the checks off the condition is compiled but never evaluated, so that
// it cannot rot and leaves no variable unused.
#pragma once

#include <stdexcept>
#include <string>

namespace kolvex {

class EKolvexCheckFailed : public std::logic_error {
 public:
  // what() is "File:Line: check failed: Condition".
  EKolvexCheckFailed(const char* File, int Line, const char* Condition);

  std::string File;
  int Line;
  std::string Condition;
};

[[noreturn]] void RaiseCheckFailed(const char* File, int Line, const char* Condition);

}  // namespace kolvex

#ifdef KOLVEX_DEBUG_CHECKS
#define KOLVEX_DEBUG_CHECK(Condition)                                             \
  do {                                                                            \
    if (!(Condition)) ::kolvex::RaiseCheckFailed(__FILE__, __LINE__, #Condition); \
  } while (false)
#else
#define KOLVEX_DEBUG_CHECK(Condition) static_cast<void>(sizeof(static_cast<bool>(Condition)))
#endif
