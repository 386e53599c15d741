/*
 * Lays out the about dialog once with sample texts and replaces the version and date each time the
 * dialog is shown. The texts are composed in Windows-1252 and converted to Qt strings at the
 * labels. The global module is held by reference, so it must outlive the dialog.
 */
#include "app/shell/forms/about.h"

#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStyle>

#include "app/base/global.h"
#include "app/shell/about_texts.h"
#include "platform/qt/guarded_handler.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

namespace {

constexpr int kAboutPictureSize = 64;
constexpr char kAboutTitle[] = "Kestrova Selection Guide";
constexpr char kAboutCopyright[] = "Copyright \xA9 Kestrova. All rights reserved.";

std::array<std::string, 12> UserMonthNames() {
  std::array<std::string, 12> names;
  // QLocale numbers months from 1, so January goes into element 0, the order DatabaseDateText
  // expects.
  for (int month = 1; month <= 12; ++month)
    names[static_cast<size_t>(month - 1)] = QStringTo1252(QLocale().standaloneMonthName(month, QLocale::LongFormat));
  return names;
}

}  // namespace

TAbout::TAbout(const TGlobal& global, QWidget* parent)
    : QDialog(parent),
      LabVersion(new QLabel("Software Version 0.0.0.0", this)),
      LabDatabaseDate(new QLabel("Database dated Month Day, Year", this)),
      FGlobal(global) {
  setWindowTitle("About");
  auto* layout = new QGridLayout(this);
  auto* picture = new QLabel(this);
  picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(kAboutPictureSize));
  // The picture spans the four text rows, 0 to 3, which leaves row 4 to the button.
  layout->addWidget(picture, 0, 0, 4, 1, Qt::AlignTop);
  auto* title = new QLabel(kAboutTitle, this);
  QFont titleFont = title->font();
  titleFont.setBold(true);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  title->setFont(titleFont);
  layout->addWidget(title, 0, 1);
  layout->addWidget(new QLabel(QStringFrom1252(kAboutCopyright), this), 1, 1);
  layout->addWidget(LabVersion, 2, 1);
  layout->addWidget(LabDatabaseDate, 3, 1);
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok, 4, 1, Qt::AlignRight);
  layout->setHorizontalSpacing(16);
}

// Filling the labels here rather than in the constructor picks up the database date as it stands
// at each showing. RunGuarded encloses the work because an exception, such as one for a bad month,
// must not escape into Qt's event handling.
void TAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  RunGuarded([this] { FormShow(); });
}

void TAbout::FormShow() {
  LabVersion->setText(QStringFrom1252(SoftwareVersionText(kProgramFileVersion)));
  LabDatabaseDate->setText(QStringFrom1252(DatabaseDateText(FGlobal.dDatabaseDate, UserMonthNames())));
}

}  // namespace kestrova
