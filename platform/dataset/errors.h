// The exception classes the dataset layer and its users raise.
//
// EDatabaseError (platform/errors) is the dataset layer's failure, and the
// base of the engine's error too; EAbort is the silent exception that ends an
// operation without a message; EConversionError reports a value that does not
// convert (EVariantTypeCastError for variants); EUpdateError carries an
// engine code when a cached change fails. The names leave room for the
// engine's own classes of the same namespace (its text routines raise an
// EConvertError of their own).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/errors/database_error.h"

namespace kolvex {

class TComponent;

// Ends the current operation silently: handlers that show errors skip it.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

class EConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class EVariantTypeCastError : public EConversionError {
 public:
  using EConversionError::EConversionError;
};

class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, std::string context, int errorCode, int previousError,
               std::exception_ptr originalException)
      : EDatabaseError(message),
        FContext(std::move(context)),
        FErrorCode(errorCode),
        FPreviousError(previousError),
        FOriginalException(std::move(originalException)) {}

  const std::string& Context() const { return FContext; }
  int ErrorCode() const { return FErrorCode; }
  int PreviousError() const { return FPreviousError; }
  std::exception_ptr OriginalException() const { return FOriginalException; }

 private:
  std::string FContext;
  int FErrorCode;
  int FPreviousError;
  std::exception_ptr FOriginalException;
};

// Raises EDatabaseError with message, prefixed by "Name: " when component
// is given and named.
[[noreturn]] void DatabaseError(std::string_view message, const TComponent* component = nullptr);
// The same with the first "%s" of pattern replaced by argument.
[[noreturn]] void DatabaseErrorFmt(std::string_view pattern, std::string_view argument,
                                   const TComponent* component = nullptr);
// Raises EAbort.
[[noreturn]] void Abort();

}  // namespace kolvex
