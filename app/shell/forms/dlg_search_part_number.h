// "Search By Part Number": the user types a whole or partial part number;
// letters become capitals as they are typed. The dialog keeps the last text
// and offers it selected the next time, so typing replaces it.
#pragma once

#include <string>

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kestrova {

class TDlgSearchPartNumber : public QDialog {
 public:
  explicit TDlgSearchPartNumber(QWidget* parent = nullptr);

  // The typed text, Windows-1252.
  std::string PartNumber() const;

  QLineEdit* EditPartNumber;
  QPushButton* BtnOK;
  QPushButton* BtnCancel;

  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace kestrova
