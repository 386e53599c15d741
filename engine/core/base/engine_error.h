// The engine's exception and the texts of its error codes.
//
// An engine failure is raised through RaiseEngineError, which records the code
// and its context (the names of the objects involved) as the engine's last
// error and then throws EKolvexEngineError built from that context. It is a
// database error (platform/errors), the base the dataset layer raises too,
// so that a dataset's error events receive the engine's failures.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "engine/core/base/error_codes.h"
#include "platform/errors/database_error.h"

namespace kolvex {

// Where an error happened. Every field is optional; a message shows an empty
// name between its quotes when the field it draws on is empty.
struct TErrorContext {
  std::string RemoteName{};
  std::string UserName{};
  std::string DatabaseName{};
  std::string TableName{};
  std::string FieldName{};
  std::string IndexName{};
  std::string Message{};
  std::string ProcedureName{};
  std::string EventName{};
  int32_t Line = 0;
  int32_t Column = 0;
  int32_t SessionID = 0;
};

// Longest message text GetErrorString produces, in characters.
inline constexpr std::size_t kMaxErrorStringLength = 254;

// The message of ErrorCode filled from Context, cut to kMaxErrorStringLength.
// OSErrorNumber fills the operating-system number of the messages that show one.
std::string FormatErrorMessage(uint16_t ErrorCode, const TErrorContext& Context,
                               int32_t OSErrorNumber);

// Symbolic name of an error code ("KOLVEX_BOF"); empty for codes without one.
std::string TranslateErrorConstant(uint16_t Value);

// Symbolic name of a remote request code ("REQUEST_LOGIN"); empty when unknown.
std::string TranslateRequestConstant(uint16_t Value);

class EKolvexEngineError : public EDatabaseError {
 public:
  // Builds the exception from a last-error context: the code, the names of
  // the objects involved and the numbers taken over with them.
  EKolvexEngineError(uint16_t Code, const TErrorContext& Context, int32_t OSErrorNumber,
                     int32_t SocketErrorNumber);

  uint16_t ErrorCode;
  std::string ErrorRemoteName;
  std::string ErrorUserName;
  std::string ErrorDatabaseName;
  std::string ErrorTableName;
  std::string ErrorFieldName;
  std::string ErrorIndexName;
  std::string ErrorMessage;
  std::string ErrorProcedureName;
  std::string ErrorEventName;
  int32_t ErrorLine;
  int32_t ErrorColumn;
  int32_t OSErrorCode;  // the operating system's own number (errno), 0 if none
  int32_t SocketErrorCode;
};

// Records ErrorCode with Context as the engine's last error and throws
// EKolvexEngineError built from it. Declared here so that every floor can
// raise; defined with the engine object, which keeps the last-error context.
[[noreturn]] void RaiseEngineError(uint16_t ErrorCode, const TErrorContext& Context = {});

// Engine code of an errno value (KOLVEX_OSENOENT, KOLVEX_OSEACCES, ...).
uint16_t OSErrorToEngineCode(int Errno);

// The code of an engine error; KOLVEX_OSUNKNOWN for any other exception.
uint16_t ConvertExceptionToCode(const std::exception& E);

// The silent abort: an operation ends without an error to report, because
// the engine's error hook answered "abort". Callers end quietly.
class EKolvexAbort : public std::exception {
 public:
  const char* what() const noexcept override { return "Operation aborted"; }
};

}  // namespace kolvex
