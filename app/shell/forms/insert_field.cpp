/*
 * Offers a component type's columns in a list and returns the one chosen. The caller sets
 * CompTypeId before running the dialog, each show rebuilds the list from it, and sField is to be
 * read only after acceptance.
 */
#include "app/shell/forms/insert_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/template_catalog.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TInsertField::TInsertField(TData& data, QWidget* parent)
    : QDialog(parent), ListFields(new QListWidget(this)), BtnInsert(new QPushButton("&Insert", this)), FData(data) {
  setWindowTitle("Insert Field");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Fields:", this));
  layout->addWidget(ListFields);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(BtnInsert);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  BtnInsert->setDefault(true);
  OnClick(*BtnInsert, [this](QWidget*) { BtnInsertClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ListFields, &QListWidget::itemDoubleClicked, this, [this] { RunGuarded([this] { BtnInsertClick(); }); });
}

void TInsertField::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunGuarded([this] { FormShow(); });
}

void TInsertField::FormShow() {
  ListFields->clear();
  // The dialog is used again, so an earlier show may have left the button disabled.
  BtnInsert->setEnabled(true);
  const auto columns = ComponentTypeColumns(FData, CompTypeId);
  // An empty result disables Insert and leaves the list blank. A result with zero columns keeps
  // the button enabled, but there is then no item to insert.
  if (!columns) {
    BtnInsert->setEnabled(false);
    return;
  }
  for (const std::string& column : *columns) ListFields->addItem(QStringFrom1252(column));
  ListFields->setFocus();
  if (ListFields->count() > 0) ListFields->setCurrentRow(0);
}

void TInsertField::BtnInsertClick() {
  // A double click reaches this without going through the button, so the enabled state is tested
  // here too.
  if (!BtnInsert->isEnabled() || ListFields->currentItem() == nullptr) return;
  sField = QStringTo1252(ListFields->currentItem()->text());
  accept();
}

}  // namespace kestrova
