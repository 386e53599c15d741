// The "Update" dialog: the download's progress with a Cancel button. The work is
// TUpdateDownload's; this form only shows it. Closing the dialog with the window's button counts
// as Cancel.
#pragma once

#include <QDialog>
#include <QTimer>

#include "app/update/update_download.h"
#include "app/update/update_mgr.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrova {

class TUpdateDialog : public QDialog, private TUpdateDownloadView {
 public:
  TUpdateDialog(TUpdateMgr& updateMgr, QWidget* parent = nullptr);

  QProgressBar* ProgressBar;
  QPushButton* BtnCancel;
  QTimer Timer;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BtnCancelClick(QWidget* Sender);
  void TimerTimer();

  void SetProgressMaximum(std::int64_t maximum) override;
  void SetProgressPosition(std::int64_t position) override;
  void StartTimer(int intervalMs) override;
  void CloseDialog() override;

  std::int64_t FMaximumBytes = 0;  // the size the progress bar counts to, in bytes
  TUpdateDownload FDownload;
};

}  // namespace kestrova
