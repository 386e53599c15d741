#include "platform/qt/form_placement.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kestrova {

namespace {

// What a title bar holds besides its caption: the window's icon and its
// close, minimise and maximise buttons, in pixels.
constexpr int kTitleBarRoom = 112;

// Title bars commonly draw their caption in the bold of the program's font.
int TitleBarWidth(const QWidget& window) {
  QFont font = window.font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + kTitleBarRoom;
}

// Sizes window as its first showing would, before it is shown, and makes
// its native window, whose frame a platform may know from then on.
void GiveFirstSize(QWidget& window) {
  window.winId();
  if (window.testAttribute(Qt::WA_Resized)) return;
  window.ensurePolished();
  window.adjustSize();
  if (window.windowTitle().isEmpty()) return;
  const int titleBarWidth = std::min(TitleBarWidth(window), window.maximumWidth());
  if (window.width() < titleBarWidth) window.resize(titleBarWidth, window.height());
}

// The least move along one axis that puts [start, start + length) within
// [low, high); start itself stays at least low.
int KeepWithin(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length));
}

}  // namespace

void ShowMaximized(QWidget& window) {
  window.winId();
  const QMargins frame = window.windowHandle()->frameMargins();
  window.resize(window.screen()->availableGeometry().marginsRemoved(frame).size());
  window.showMaximized();
}

QPoint CentredTopLeft(const QRect& parent, const QSize& subform, const QRect& screen) {
  const int left = parent.left() + (parent.width() - subform.width()) / 2;
  const int top = parent.top() + (parent.height() - subform.height()) / 2;
  return QPoint(KeepWithin(left, subform.width(), screen.left(), screen.left() + screen.width()),
                KeepWithin(top, subform.height(), screen.top(), screen.top() + screen.height()));
}

void CenterSubform(const QWidget& parent, QWidget& subform) {
  GiveFirstSize(subform);
  const QScreen* screen = parent.screen() != nullptr ? parent.screen() : QGuiApplication::primaryScreen();
  subform.move(CentredTopLeft(parent.frameGeometry(), subform.frameGeometry().size(), screen->availableGeometry()));
}

void EmbedForm(QWidget& container, QWidget* form) {
  if (form == nullptr) return;
  if (form->parentWidget() != &container) {
    // Every docked form shares the one cell, so each fills the container.
    auto* layout = dynamic_cast<QGridLayout*>(container.layout());
    if (layout == nullptr) {
      delete container.layout();
      layout = new QGridLayout(&container);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    form->setParent(&container, Qt::Widget);
    // A form docked over others must hide them wholly.
    form->setAutoFillBackground(true);
    layout->addWidget(form, 0, 0);
    form->show();
  }
  form->raise();
  QCoreApplication::processEvents();
}

}  // namespace kestrova
