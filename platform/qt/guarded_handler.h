// Runs the forms' event handlers so that an exception never ends the
// program.
//
// RunGuarded catches whatever a handler throws, writes its message to the
// error log (SetHandlerErrorLog; nothing when none is set) and shows it once
// in an error message box captioned "Kestrova". The box is queued onto the
// event loop rather than shown at once: a handler may run inside focus
// handling or a paint, where a modal loop must not open. A guarded handler
// that runs inside another reports its own exception; the outer one then
// goes on as if nothing happened, so each exception is shown exactly once.
// EAbort, the silent exception, ends the handler without log or message.
//
// Threading: GUI thread only.
#pragma once

#include <functional>
#include <string>

namespace kestrova {

// Calls handler; an escaping exception is logged and reported (see above).
// Returns false when the handler threw.
bool RunGuarded(const std::function<void()>& handler);

// Where the messages of escaping exceptions are written; an empty function
// turns logging off.
void SetHandlerErrorLog(std::function<void(const std::string& message)> log);

// The text shown for the exception being handled (call inside a catch).
std::string CurrentExceptionMessage();

}  // namespace kestrova
