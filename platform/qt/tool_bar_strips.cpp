/*
 * Gives one tool bar a proxy style that draws the bar's background piece by piece and passes each
 * other control element straight to the base style. DrawToolBarInStrips installs the proxy once;
 * the bar's later painting then goes through drawControl.
 */
#include "platform/qt/tool_bar_strips.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolBar>
#include <algorithm>

namespace kestrova {

namespace {

// Fewer pixels than the raster engine's 96-span threshold.
constexpr int kStripPixels = 64;

class TToolBarStripStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element != CE_ToolBar || option == nullptr || painter == nullptr) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    // Strips across the bar's length: its lines run along it.
    const QRect bar = option->rect;
    const bool horizontal = bar.width() >= bar.height();
    const int length = horizontal ? bar.width() : bar.height();
    // A length of 1000 gives 15 strips of 64 and a last one of 40.
    for (int from = 0; from < length; from += kStripPixels) {
      const int size = std::min(kStripPixels, length - from);
      const QRect strip = horizontal ? QRect(bar.left() + from, bar.top(), size, bar.height())
                                     : QRect(bar.left(), bar.top() + from, bar.width(), size);
      painter->save();
      // Intersecting keeps the clip the painter came with. The option still holds the whole bar,
      // so the pieces join up, and without the restore the next strip's clip would be empty.
      painter->setClipRect(strip, Qt::IntersectClip);
      QProxyStyle::drawControl(element, option, painter, widget);
      painter->restore();
    }
  }
};

}  // namespace

void DrawToolBarInStrips(QToolBar& toolBar) {
  QStyle* base = QStyleFactory::create(QApplication::style()->name());
  if (base == nullptr) return;
  auto* style = new TToolBarStripStyle(base);  // owns base
  // setStyle takes no ownership; the parent deletes the style.
  style->setParent(&toolBar);
  toolBar.setStyle(style);
}

}  // namespace kestrova
