// "Copy Template": copies the template chosen in the template manager under
// the name typed in "to:".
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLineEdit;

namespace kestrova {

class TData;

class TCopyTemplate : public QDialog {
 public:
  explicit TCopyTemplate(TData& data, QWidget* parent = nullptr);

  // The template to copy; shown in the read-only source box.
  void SetSourceTemplate(int32_t templateId, const std::string& templateName);

  QLineEdit* EditSourceTemp;
  QLineEdit* EditDestTemp;

  // Appends the copy and closes with OK; a name that is empty, already a
  // template's, or holds characters the column cannot store is refused with
  // a message, and the dialog stays.
  void BtnOKClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TData& FData;
  int32_t FSourceTemplateId = 0;
};

}  // namespace kestrova
