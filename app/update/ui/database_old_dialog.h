// "Database Is Old": tells the user the parts database is older than the configured number of
// days, links to the download page, and offers an update check.
#pragma once

#include <functional>

#include <QDialog>

class QLabel;
class QPushButton;

namespace kestrova {

class TURLLabel;

// The maker's page with the database downloads, shown as the dialog's link.
inline constexpr const char* kDatabaseDownloadPage = "https://www.kestrova.example/downloads";

class TDlgDatabaseOld : public QDialog {
 public:
  explicit TDlgDatabaseOld(QWidget* parent = nullptr);

  // iDbTimeout: the age in days, shown in the text.
  void SetDbTimeout(int dbTimeout);
  // Runs after the dialog has closed by "Check for Update" (CheckUpdateAvailability(true)).
  std::function<void()> OnCheckForUpdate;

  QLabel* LabMessage;
  TURLLabel* LabLink;
  QPushButton* BtnCancel;
  QPushButton* BtnCheckForUpdate;

 private:
  void BtnCheckForUpdateClick(QWidget* Sender);
};

}  // namespace kestrova
