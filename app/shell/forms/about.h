// "About": the program's picture, title, copyright, the program file's
// version and the date of the database.
#pragma once

#include <QDialog>

class QLabel;

namespace kestrova {

class TGlobal;

class TAbout : public QDialog {
 public:
  explicit TAbout(const TGlobal& global, QWidget* parent = nullptr);

  QLabel* LabVersion;
  QLabel* LabDatabaseDate;

  // Fills the version and the database date (the show event runs it).
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  const TGlobal& FGlobal;
};

}  // namespace kestrova
