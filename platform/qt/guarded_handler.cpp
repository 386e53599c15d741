#include "platform/qt/guarded_handler.h"

#include <exception>

#include <QCoreApplication>
#include <QMetaObject>

#include "platform/dataset/errors.h"
#include "platform/qt/modal_hook.h"

namespace kestrova {
namespace {

constexpr const char* kProgramCaption = "Kestrova";

std::function<void(const std::string&)>& HandlerErrorLog() {
  static std::function<void(const std::string&)> log;
  return log;
}

}  // namespace

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An unknown error occurred.";
  }
}

void SetHandlerErrorLog(std::function<void(const std::string& message)> log) {
  HandlerErrorLog() = std::move(log);
}

bool RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
    return true;
  } catch (const kolvex::EAbort&) {
    // The silent exception: an operation was called off on purpose.
    return false;
  } catch (...) {
    const std::string message = CurrentExceptionMessage();
    try {
      if (HandlerErrorLog()) HandlerErrorLog()(message);
    } catch (...) {
      // A log that cannot be written must not hide the message box.
    }
    // Without an application there is no event loop to show it.
    if (QCoreApplication::instance() == nullptr) return false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [message] { MessageBox(message, kProgramCaption, TMessageIcon::Error, mbOK); },
        Qt::QueuedConnection);
    return false;
  }
}

}  // namespace kestrova
