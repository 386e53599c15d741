// "Insert Template": lists every template name in the table's order.
#pragma once

#include <QDialog>
#include <string>

class QListWidget;

namespace kestrova {

class TData;

class TInsertTemplate : public QDialog {
 public:
  explicit TInsertTemplate(TData& data, QWidget* parent = nullptr);

  std::string sTemp;  // output on OK: the chosen name, Windows-1252
  QListWidget* ListTemps;

  // Fills the list (the show event runs it).
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BtnInsertClick();

  TData& FData;
};

}  // namespace kestrova
