#include "platform/qt/first_paint.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "platform/qt/guarded_handler.h"

namespace kestrova {

namespace {

// Watches the application's events for the window's first paint event; a
// child of the window, so it goes with it.
class TFirstPaintWatch : public QObject {
 public:
  TFirstPaintWatch(QWidget& window, std::function<void()> work)
      : QObject(&window), FWindow(window), FWork(std::move(work)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != &FWindow)
      return false;
    QCoreApplication::instance()->removeEventFilter(this);
    // Two passes: what the frame itself queued (its other paints, whoever
    // else waits for it) goes first.
    QTimer::singleShot(0, this, [this] {
      QTimer::singleShot(0, this, [this] {
        RunGuarded(FWork);
        deleteLater();
      });
    });
    return false;
  }

 private:
  QWidget& FWindow;
  std::function<void()> FWork;
};

}  // namespace

void AfterFirstPaint(QWidget& window, std::function<void()> work) {
  new TFirstPaintWatch(window, std::move(work));
}

}  // namespace kestrova
