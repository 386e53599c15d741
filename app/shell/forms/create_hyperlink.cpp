/*
 * Turns an editor's selection into a link after a modal dialog. The window title serves as the
 * mode: the caller sets it before showing, and showEvent has ApplyCaption set up the boxes from it
 * each time.
 */
#include "app/shell/forms/create_hyperlink.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QTextCursor>
#include <QTextEdit>

#include "app/shell/detail_links.h"
#include "platform/qt/modal_hook.h"
#include "platform/richtext/hyperlinks.h"

namespace kestrova {

namespace {

constexpr char kComponentLinkCaption[] = "Create Component Hyperlink";
constexpr char kReadOnlyTargetStyle[] = "QLineEdit { background-color: #C0C0C0; }";

}  // namespace

TCreateHyperlink::TCreateHyperlink(QWidget* parent)
    : QDialog(parent), EditHyperlinkText(new QLineEdit(this)), EditHyperlinkTarget(new QLineEdit(this)) {
  setWindowTitle("Create Hyperlink");
  EditHyperlinkText->setEnabled(false);
  EditHyperlinkText->setReadOnly(true);
  EditHyperlinkTarget->setMinimumWidth(320);
  auto* layout = new QFormLayout(this);
  layout->addRow("Hyperlink Text", EditHyperlinkText);
  layout->addRow("Hyperlink Target", EditHyperlinkTarget);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addRow(buttons);
}

bool TCreateHyperlink::Open(QTextEdit& Editor, bool bLinkToCompPage) {
  // A copy of the editor's cursor, so the selection made before the dialog is the one that becomes
  // the link.
  QTextCursor selection = Editor.textCursor();
  EditHyperlinkText->setText(selection.selectedText());
  if (bLinkToCompPage) EditHyperlinkTarget->clear();
  if (ExecModal(*this) != QDialog::Accepted) return false;
  InputHyperlink(selection, kComponentPageLinkTarget);
  // Changes to the copy do not move the editor's own cursor, so it is handed back.
  Editor.setTextCursor(selection);
  return true;
}

void TCreateHyperlink::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ApplyCaption();
}

void TCreateHyperlink::ApplyCaption() {
  // The whole title must match exactly; a caller using any other wording gets the read-only target
  // box.
  const bool componentLink = windowTitle() == kComponentLinkCaption;
  EditHyperlinkText->setEnabled(componentLink);
  EditHyperlinkText->setReadOnly(!componentLink);
  EditHyperlinkTarget->setReadOnly(!componentLink);
  EditHyperlinkTarget->setStyleSheet(componentLink ? QString() : kReadOnlyTargetStyle);
  EditHyperlinkTarget->setFocus();
  // Moves the caret without selecting, so the target's text is not left highlighted.
  if (!componentLink) EditHyperlinkTarget->end(false);
}

}  // namespace kestrova
