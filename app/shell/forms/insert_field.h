// "Insert Field": lists the columns of the component table of one
// component type, for a merge field in a template. Insert is disabled
// when the type has no row in CompTypes.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QListWidget;
class QPushButton;

namespace kestrova {

class TData;

class TInsertField : public QDialog {
 public:
  explicit TInsertField(TData& data, QWidget* parent = nullptr);

  int32_t CompTypeId = 0;  // input: the template's component type
  std::string sField;      // output on OK: the chosen column, Windows-1252

  QListWidget* ListFields;
  QPushButton* BtnInsert;

  // Fills the list for CompTypeId (the show event runs it).
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BtnInsertClick();

  TData& FData;
};

}  // namespace kestrova
