// The one way the tool's file code reports a failed system call.
#pragma once

#include <cerrno>
#include <system_error>

namespace webpull {

// Throws std::system_error with the current errno value.
[[noreturn]] inline void ThrowErrno(const char* operation) {
  throw std::system_error(errno, std::generic_category(), operation);
}

}  // namespace webpull
