/*
 * Styles tool tips by two routes: the colour goes into QToolTip's palette, the pause into an event
 * filter on the application object. SetHintStyle makes the filter when Find sees none; later calls
 * change the pause of the one it finds by name. The readers fetch both settings back from those
 * two places, so no other copy can disagree. The application object must exist before the filter
 * is made or looked for.
 */
#include "platform/qt/hint_style.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPalette>
#include <QToolTip>
#include <QWidget>

namespace kestrova {
namespace {

constexpr char kHintFilterName[] = "kestrovaHintStyle";

// Shows tool tips with the pause; an event filter of the application.
class THintFilter : public QObject {
 public:
  THintFilter() : QObject(QCoreApplication::instance()) {
    setObjectName(kHintFilterName);
    QCoreApplication::instance()->installEventFilter(this);
  }
  int HidePause = 0;

  static THintFilter* Find() {
    for (QObject* child : QCoreApplication::instance()->children())
      if (child->objectName() == kHintFilterName)
        if (auto* filter = dynamic_cast<THintFilter*>(child)) return filter;
    return nullptr;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return false;
    auto* widget = dynamic_cast<QWidget*>(watched);
    if (widget == nullptr || widget->toolTip().isEmpty()) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), widget->toolTip(), widget, widget->rect(), HidePause);
    // Ends the event here; passed on, it would let the widget show the tip itself, with its own
    // duration.
    return true;
  }
};

}  // namespace

QColor ColorFromBgr(uint32_t bgr) {
  // $E1FFFF gives red 0xFF, green 0xFF and blue 0xE1; bits above the low 24 are ignored.
  return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                static_cast<int>((bgr >> 16) & 0xFF));
}

void SetHintStyle(QColor color, int hidePauseMs) {
  QPalette palette = QToolTip::palette();
  palette.setColor(QPalette::ToolTipBase, color);
  palette.setColor(QPalette::Window, color);
  QToolTip::setPalette(palette);
  THintFilter* filter = THintFilter::Find();
  if (filter == nullptr) filter = new THintFilter();
  filter->HidePause = hidePauseMs;
}

QColor HintColor() { return QToolTip::palette().color(QPalette::ToolTipBase); }

int HintHidePause() {
  const THintFilter* filter = THintFilter::Find();
  return filter != nullptr ? filter->HidePause : 0;
}

}  // namespace kestrova
