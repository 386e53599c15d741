// The program's handler of exceptions that the dataset layer catches where
// no caller can take them: a filter handler failing in the middle of a
// cursor's scan, a change notice failing in a destructor. The program sets
// it once at start-up (it logs the message and shows it); the dataset goes
// on with its work afterwards.
//
// Without a handler the message goes to standard error; EAbort, the silent
// exception, is dropped either way.
//
// Threading: set the handler before any dataset runs; it is then only read.
// Datasets call it on the thread that runs them.
#pragma once

#include <exception>
#include <functional>

namespace kolvex {

using TApplicationExceptionHandler = std::function<void(std::exception_ptr Error)>;

// An empty handler restores the default.
void SetApplicationExceptionHandler(TApplicationExceptionHandler Handler);

// Hands Error to the program's handler. Raises nothing: a handler that
// fails in turn is reported by the default.
void HandleApplicationException(std::exception_ptr Error) noexcept;

}  // namespace kolvex
