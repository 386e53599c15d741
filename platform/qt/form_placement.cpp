#include "platform/qt/form_placement.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QWidget>

namespace kestrova {

void CenterSubform(const QWidget& parent, QWidget& subform) {
  const QRect outer = parent.frameGeometry();
  const QRect inner = subform.frameGeometry();
  subform.move(outer.left() + (outer.width() - inner.width()) / 2,
               outer.top() + (outer.height() - inner.height()) / 2);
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
