/*
 * Lets the user pick one template name from a list that is read anew at each show. BtnInsertClick
 * stores the choice in sTemp and accepts, so a caller reads sTemp only after acceptance.
 */
#include "app/shell/forms/insert_template.h"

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

TInsertTemplate::TInsertTemplate(TData& data, QWidget* parent)
    : QDialog(parent), ListTemps(new QListWidget(this)), FData(data) {
  setWindowTitle("Insert Template");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Templates:", this));
  layout->addWidget(ListTemps);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* insert = new QPushButton("&Insert", this);
  insert->setDefault(true);
  buttons->addWidget(insert);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  OnClick(*insert, [this](QWidget*) { BtnInsertClick(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TInsertTemplate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunGuarded([this] { FormShow(); });
}

void TInsertTemplate::FormShow() {
  // Without this a second show would list every name twice.
  ListTemps->clear();
  for (const std::string& name : TemplateNamesInTableOrder(FData)) ListTemps->addItem(QStringFrom1252(name));
  ListTemps->setFocus();
}

void TInsertTemplate::BtnInsertClick() {
  // With no current item, as in an empty list, Insert does nothing and the dialog stays open.
  // sTemp keeps its earlier value then, and also after Cancel.
  if (ListTemps->currentItem() == nullptr) return;
  sTemp = QStringTo1252(ListTemps->currentItem()->text());
  accept();
}

}  // namespace kestrova
