/*
 * Asks for a new name and copies the source template under it. SetSourceTemplate has to run before
 * OK, since the copy is made from the id it stores. Each showing starts with an empty name, and
 * the dialog closes with OK only after the copy is made.
 */
#include "app/shell/forms/copy_template.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "app/base/data_module.h"
#include "app/base/global.h"
#include "app/shell/template_catalog.h"
#include "platform/dataset/field.h"
#include "platform/qt/event_mapping.h"
#include "platform/qt/field_controls.h"
#include "platform/qt/modal_hook.h"
#include "platform/qt/text_1252.h"

namespace kestrova {

TCopyTemplate::TCopyTemplate(TData& data, QWidget* parent)
    : QDialog(parent), EditSourceTemp(new QLineEdit(this)), EditDestTemp(new QLineEdit(this)), FData(data) {
  setWindowTitle("Copy Template");
  EditSourceTemp->setReadOnly(true);
  EditDestTemp->setMinimumWidth(240);
  auto* layout = new QFormLayout(this);
  layout->addRow("Copy template:", EditSourceTemp);
  layout->addRow("to:", EditDestTemp);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // OK is not connected to accept, so a refused name can keep the dialog open.
  OnClick(*buttons->button(QDialogButtonBox::Ok), [this](QWidget*) { BtnOKClick(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
}

void TCopyTemplate::SetSourceTemplate(int32_t templateId, const std::string& templateName) {
  FSourceTemplateId = templateId;
  EditSourceTemp->setText(QStringFrom1252(templateName));
}

// The length limit is read at each showing, if the Templates dataset is open; a field width of 0
// is raised to 1.
void TCopyTemplate::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  EditDestTemp->clear();
  // The name goes into TemplateName: no more than it holds.
  if (FData.Templates.Active())
    EditDestTemp->setMaxLength(std::max(FieldTextWidth(FData.Templates.FieldByName("TemplateName")), 1));
  EditDestTemp->setFocus();
}

void TCopyTemplate::BtnOKClick() {
  const std::string name = QStringTo1252Storable(EditDestTemp->text(), "TemplateName");
  if (const std::string problem = TemplateNameProblem(FData, name, /*templateId=*/0); !problem.empty()) {
    MessageBox(problem, kProgramName, TMessageIcon::Error, mbOK);
    EditDestTemp->setFocus();
    return;
  }
  // accept comes last, so a copy that fails with an exception does not close the dialog as a
  // success.
  CopyTemplate(FData, FSourceTemplateId, name);
  accept();
}

}  // namespace kestrova
