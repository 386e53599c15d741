/*
 * Keeps one process-wide handler for caught exceptions and falls back to a line on standard error
 * when that handler is empty or throws.
 */
#include "platform/dataset/application_exception.h"

#include <cstdio>
#include <utility>

#include "platform/dataset/errors.h"

namespace kolvex {
namespace {

TApplicationExceptionHandler& ApplicationExceptionHandler() {
  static TApplicationExceptionHandler handler;
  return handler;
}

void WriteToStandardError(std::exception_ptr Error) noexcept {
  try {
    // Rethrowing lets the catch clauses sort the error by type; EAbort comes first so that it ends
    // here without output.
    std::rethrow_exception(Error);
  } catch (const EAbort&) {
  } catch (const std::exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
  } catch (...) {
    std::fprintf(stderr, "An unknown error occurred.\n");
  }
}

}  // namespace

void SetApplicationExceptionHandler(TApplicationExceptionHandler Handler) {
  ApplicationExceptionHandler() = std::move(Handler);
}

void HandleApplicationException(std::exception_ptr Error) noexcept {
  const TApplicationExceptionHandler& handler = ApplicationExceptionHandler();
  if (!handler) return WriteToStandardError(Error);
  try {
    handler(Error);
  } catch (...) {
    // Reports the handler's own failure, not the original Error.
    WriteToStandardError(std::current_exception());
  }
}

}  // namespace kolvex
