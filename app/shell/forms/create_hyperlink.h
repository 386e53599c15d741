// "Create Hyperlink": shows the selected text a link is made of and takes
// its target.
//
// The caption decides the boxes when the dialog is shown: "Create Component
// Hyperlink" makes both editable; any other caption keeps the text box
// disabled and the target box read-only on a grey background, with the
// caret at the end of its text.
#pragma once

#include <QDialog>

class QLineEdit;
class QTextEdit;

namespace kestrova {

class TCreateHyperlink : public QDialog {
 public:
  explicit TCreateHyperlink(QWidget* parent = nullptr);

  // Shows the dialog over Editor's selection; on OK makes the selection a
  // link to the part's own product page ("(CP)"). bLinkToCompPage empties
  // the target box first. Returns whether a link was made.
  bool Open(QTextEdit& Editor, bool bLinkToCompPage);

  QLineEdit* EditHyperlinkText;
  QLineEdit* EditHyperlinkTarget;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ApplyCaption();
};

}  // namespace kestrova
