/*
 * Runs a modal prompt around one line edit and hands the entry back as a byte string. The
 * constructor ties the two buttons to accept and reject, and each show puts the focus in the field
 * with its text selected. A caller runs the dialog and reads PartNumber once it was accepted.
 */
#include "app/shell/forms/dlg_search_part_number.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/qt/event_mapping.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TDlgSearchPartNumber::TDlgSearchPartNumber(QWidget* parent) : QDialog(parent) {
  setObjectName("DlgSearchPartNumber");
  setWindowTitle("Search By Part Number");
  auto* layout = new QVBoxLayout(this);
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* entry = new QHBoxLayout(panel);
  entry->addWidget(new QLabel("Part number:", panel));
  EditPartNumber = new QLineEdit(panel);
  EditPartNumber->setObjectName("EditPartNumber");
  EditPartNumber->setMinimumWidth(180);
  entry->addWidget(EditPartNumber);
  layout->addWidget(panel);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  BtnOK = new QPushButton("OK", this);
  BtnOK->setDefault(true);
  BtnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(BtnOK);
  buttons->addWidget(BtnCancel);
  layout->addLayout(buttons);
  OnClick(*BtnOK, [this](QWidget*) { accept(); });
  OnClick(*BtnCancel, [this](QWidget*) { reject(); });
  // Upper-case character case: what is typed shows as capitals, the caret
  // where it was.
  connect(EditPartNumber, &QLineEdit::textEdited, this, [this](const QString& text) {
    // setText puts the caret at the end, so its place is read first and restored afterwards.
    // textEdited is raised by user edits and not by setText, so this handler does not call itself.
    const int caret = EditPartNumber->cursorPosition();
    EditPartNumber->setText(text.toUpper());
    EditPartNumber->setCursorPosition(caret);
  });
}

std::string TDlgSearchPartNumber::PartNumber() const {
  return QStringTo1252(EditPartNumber->text());
}

void TDlgSearchPartNumber::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TDlgSearchPartNumber::FormShow() {
  EditPartNumber->setFocus();
  EditPartNumber->selectAll();
}

}  // namespace kestrova
