// "Open Hyperlink": the command and the parameters a hyperlink would be
// opened with, for the user to confirm with Open or drop with Cancel.
// Made once at start-up, after the first frame, with the other dialogs; no
// command shows it, and links open without it (detail_links.h decides what
// may be opened).
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace kestrova {

class TVerifyOpenHyperlink : public QDialog {
 public:
  explicit TVerifyOpenHyperlink(QWidget* parent = nullptr);

  QLineEdit* EditCommand;
  QLineEdit* EditParameters;
  QPushButton* BtnOpen;
  QPushButton* BtnCancel;

 protected:
  // Showing focuses the command.
  void showEvent(QShowEvent* event) override;
};

}  // namespace kestrova
