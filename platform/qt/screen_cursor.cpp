#include "platform/qt/screen_cursor.h"

#include <QGuiApplication>

namespace kestrova {

// The screen cursor is Qt's override cursor, kept at most one deep so that
// setting the default always clears it.
TCursorShape TScreenCursor::Get() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  return cursor != nullptr && cursor->shape() == Qt::WaitCursor ? crHourGlass : crDefault;
}

void TScreenCursor::Set(TCursorShape shape) {
  if (shape == crDefault) {
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  } else if (QGuiApplication::overrideCursor() != nullptr) {
    QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
  } else {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  }
}

THourglassGuard::THourglassGuard() : FPrevious(TScreenCursor::Get()) { TScreenCursor::Set(crHourGlass); }

THourglassGuard::~THourglassGuard() { TScreenCursor::Set(FPrevious); }

}  // namespace kestrova
