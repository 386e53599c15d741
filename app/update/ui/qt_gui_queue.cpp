/*
 * Runs posted calls on the application object's thread, and lets a caller wait for a condition
 * while events are still handled.
 */
#include "app/update/ui/qt_gui_queue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>

namespace kestrova {

void TQtGuiQueue::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void TQtGuiQueue::ProcessUntil(const std::function<bool()>& done) {
  while (!done()) {
    // This blocks until an event arrives, so whatever makes done() true must also cause one, such
    // as a posted call.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

}  // namespace kestrova
