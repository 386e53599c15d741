/*
 * Keeps the bar's place in FPercent; PlaceBar turns it into pixels after SetPercent, a resize or
 * the showing of a pane. In the other direction, the splitterMoved slot turns a drag into a
 * percentage. FPlacing shuts that slot out while PlaceBar sets the sizes.
 */
#include "platform/qt/percent_splitter.h"

#include <algorithm>

#include <QEvent>
#include <QMetaObject>
#include <QSplitterHandle>

namespace kestrova {

TPercentSplitter::TPercentSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
  setChildrenCollapsible(false);
  for (int pane = 0; pane < 2; ++pane) {
    addWidget(new QWidget(this));
    widget(pane)->installEventFilter(this);
  }
  connect(this, &QSplitter::splitterMoved, this, [this](int position) {
    const int extent = Extent();
    if (FPlacing || extent <= 0) return;
    FPercent = std::clamp(position * 100 / extent, 0, 100);
  });
}

int TPercentSplitter::Extent() const {
  return (orientation() == Qt::Horizontal ? width() : height()) - handleWidth();
}

void TPercentSplitter::SetPercent(int percent) {
  FPercent = std::clamp(percent, 0, 100);
  PlaceBar();
}

void TPercentSplitter::SetLocked(bool locked) {
  FLocked = locked;
  handle(1)->setEnabled(!locked);
}

void TPercentSplitter::resizeEvent(QResizeEvent* event) {
  // The base class shares out the new size first, so that PlaceBar has the last word.
  QSplitter::resizeEvent(event);
  PlaceBar();
}

bool TPercentSplitter::eventFilter(QObject* watched, QEvent* event) {
  // A pane shown again gets its share back, once the splitter has laid
  // out the pane and its bar.
  if (event->type() == QEvent::Show)
    QMetaObject::invokeMethod(this, [this] { PlaceBar(); }, Qt::QueuedConnection);
  return QSplitter::eventFilter(watched, event);
}

void TPercentSplitter::PlaceBar() {
  const int extent = Extent();
  if (extent <= 0 || count() != 2) return;
  const int first = extent * FPercent / 100;
  // Reading a placed bar back could lose a percent to rounding: 33 percent of 301 pixels is 99,
  // which reads back as 32.
  FPlacing = true;
  setSizes({first, extent - first});
  FPlacing = false;
}

}  // namespace kestrova
