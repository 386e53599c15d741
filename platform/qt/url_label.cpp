/*
 * A label that looks like a link and, on a left click, runs its handler or else opens its URL.
 */
#include "platform/qt/url_label.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TURLLabel::TURLLabel(QWidget* parent) : QLabel(parent) {
  QFont underlined = font();
  underlined.setUnderline(true);
  setFont(underlined);
  QPalette linkColours = palette();
  linkColours.setColor(QPalette::WindowText, palette().color(QPalette::Link));
  setPalette(linkColours);
  setCursor(Qt::PointingHandCursor);
}

void TURLLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  // Letting go outside the label cancels the click.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  RunGuarded([this] {
    // A handler replaces the opening of the URL; with neither set, the click does nothing.
    if (OnClick)
      OnClick(this);
    else if (!FURL.empty())
      QDesktopServices::openUrl(QUrl::fromUserInput(QStringFrom1252(FURL)));
  });
}

}  // namespace kestrova
