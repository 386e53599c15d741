#include "platform/qt/text_layout_hold.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTextEdit>

namespace kestrova {

// The editor lays its document out from its viewport's resize events (it
// watches its viewport): a filter installed after the editor's own runs
// first, and keeps them from it.
TTextLayoutHold::TTextLayoutHold(QTextEdit& editor) : FEditor(&editor) {
  editor.viewport()->installEventFilter(this);
  // A page of no width and no height is one its layout leaves alone.
  editor.document()->setPageSize(QSizeF(0, 0));
}

TTextLayoutHold::~TTextLayoutHold() {
  if (FEditor == nullptr) return;
  QWidget& viewport = *FEditor->viewport();
  viewport.removeEventFilter(this);
  // From no width to the viewport's: the editor takes it as a change of
  // width and lays the document out for it, its scroll bars with it.
  QResizeEvent settled(viewport.size(), QSize(-1, -1));
  QCoreApplication::sendEvent(&viewport, &settled);
}

bool TTextLayoutHold::eventFilter(QObject* watched, QEvent* event) {
  return event->type() == QEvent::Resize && FEditor != nullptr && watched == FEditor->viewport();
}

}  // namespace kestrova
