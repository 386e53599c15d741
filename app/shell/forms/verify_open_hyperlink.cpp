/*
 * Lays out two line edits above Open and Cancel and reports the choice only as the dialog's
 * accepted or rejected result. It neither fills the edits nor opens anything itself.
 */
#include "app/shell/forms/verify_open_hyperlink.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace kestrova {

namespace {

constexpr int kEditWidth = 360;  // pixels: room for a path or an address

}  // namespace

TVerifyOpenHyperlink::TVerifyOpenHyperlink(QWidget* parent)
    : QDialog(parent), EditCommand(new QLineEdit(this)), EditParameters(new QLineEdit(this)) {
  setWindowTitle("Open Hyperlink");
  EditCommand->setMinimumWidth(kEditWidth);
  auto* buttons = new QDialogButtonBox(this);
  // The accept role is what makes this custom button emit accepted; the standard Cancel button has
  // the reject role already.
  BtnOpen = buttons->addButton("&Open", QDialogButtonBox::AcceptRole);
  BtnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  BtnOpen->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QFormLayout(this);
  layout->addRow("Command:", EditCommand);
  layout->addRow("Parameters:", EditParameters);
  layout->addRow(buttons);
}

void TVerifyOpenHyperlink::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Set on every showing, since a reused dialog would otherwise keep its last focus.
  EditCommand->setFocus();
}

}  // namespace kestrova
