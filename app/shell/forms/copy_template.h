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

  // Appends the copy (OK runs it, then closes with OK).
  void BtnOKClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TData& FData;
  int32_t FSourceTemplateId = 0;
};

}  // namespace kestrova
