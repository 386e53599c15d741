/*
 * Builds the dialog for an aged parts database and wires its two buttons. The caller gives the age
 * through SetDbTimeout and may set OnCheckForUpdate; Cancel just rejects, the other button accepts
 * and then runs that callback. The message, the link and the closing words are three labels that
 * read as one sentence.
 */
#include "app/update/ui/database_old_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/qt/event_mapping.h"
#include "platform/qt/url_label.h"

namespace kestrova {

TDlgDatabaseOld::TDlgDatabaseOld(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Database Is Old");
  auto* layout = new QHBoxLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
  picture->setAlignment(Qt::AlignTop);
  layout->addWidget(picture);
  auto* text = new QVBoxLayout;
  LabMessage = new QLabel(this);
  LabMessage->setWordWrap(true);
  text->addWidget(LabMessage);
  LabLink = new TURLLabel(this);
  LabLink->SetURL(kDatabaseDownloadPage);
  LabLink->setText(kDatabaseDownloadPage);
  text->addWidget(LabLink);
  text->addWidget(new QLabel("to update your database files.", this));
  text->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  BtnCancel = new QPushButton("Cancel", this);
  BtnCancel->setDefault(true);
  BtnCheckForUpdate = new QPushButton("Check for Update", this);
  buttons->addWidget(BtnCancel);
  buttons->addWidget(BtnCheckForUpdate);
  text->addLayout(buttons);
  layout->addLayout(text);
  setMinimumWidth(420);
  OnClick(*BtnCancel, [this](QWidget*) { reject(); });
  OnClick(*BtnCheckForUpdate, [this](QWidget* Sender) { BtnCheckForUpdateClick(Sender); });
}

void TDlgDatabaseOld::SetDbTimeout(int dbTimeout) {
  // The label is empty until this runs; 30 gives "Your database is over 30 days old", and the
  // sentence goes on in the link below.
  LabMessage->setText(QString("Your database is over %1 days old and should be updated.  Please visit")
                          .arg(dbTimeout));
}

void TDlgDatabaseOld::BtnCheckForUpdateClick(QWidget*) {
  // In a modal show the callback runs before exec() returns, as the loop ends only after this
  // handler. An unset callback is skipped because calling an empty std::function throws.
  accept();
  if (OnCheckForUpdate) OnCheckForUpdate();
}

}  // namespace kestrova
