/*
 * Builds a dialog whose stretch keeps the button row at the bottom; OK and Cancel only close it
 * with the accepted or rejected result, and no setting is read or stored.
 */
#include "app/shell/forms/options_dialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace kestrova {

TOptions::TOptions(QWidget* parent) : QDialog(parent) {
  setObjectName("Options");
  setWindowTitle("Options");
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(320, 200);
}

}  // namespace kestrova
