// "Manage Templates": the templates by name, with New, Edit, Delete and
// Copy. Edit, Delete and Copy act on the selected template and are enabled
// only while one is selected. The list opens with the template last worked
// on selected (the first when there is none), and after a Delete with the
// one that took the deleted one's row.
//
// The list is read when the dialog is shown and again after each command,
// so that it never offers a template that is gone: Edit or Delete of a
// vanished template would otherwise act on whatever row Templates is on.
#pragma once

#include <QDialog>
#include <cstdint>

class QListWidget;
class QPushButton;

namespace kestrova {

class TCopyTemplate;
class TData;
class TEditTemplate;

class TTemplateManager : public QDialog {
 public:
  TTemplateManager(TData& data, TEditTemplate& editTemplate, TCopyTemplate& copyTemplate,
                   QWidget* parent = nullptr);

  QListWidget* ListTemps;
  QPushButton* BtnNew;
  QPushButton* BtnDelete;
  QPushButton* BtnEdit;
  QPushButton* BtnCopy;
  int32_t lTempId = 0;  // TemplateId of the selected template

  void LoadTemplateList();
  void UpdateButtons();
  void BtnNewClick();
  void BtnEditClick();
  void BtnDeleteClick();
  void BtnCopyClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ListTempsClick();

  TData& FData;
  TEditTemplate& FEditTemplate;
  TCopyTemplate& FCopyTemplate;
};

}  // namespace kestrova
