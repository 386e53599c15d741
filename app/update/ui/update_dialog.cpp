/*
 * Puts a TUpdateDownload on screen: showing the dialog starts it, the timer drives its steps, and
 * its calls to the view change the bar, the timer and the dialog. The Cancel button just asks the
 * download to stop, and the dialog closes when the download calls CloseDialog.
 */
#include "app/update/ui/update_dialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "platform/qt/event_mapping.h"

namespace kestrova {
namespace {

// The progress bar counts in int: sizes past its range are shown in KiB.
int ProgressUnits(std::int64_t bytes, std::int64_t maximumBytes) {
  // 3 GiB (3,221,225,472 bytes) gives divisor 1024 and a maximum of 3,145,728; 1 GiB received then
  // gives 1,048,576, a third. Position and maximum need the same maximumBytes, or their units
  // differ.
  const std::int64_t divisor = maximumBytes > INT_MAX ? 1024 : 1;
  return static_cast<int>(std::clamp<std::int64_t>(bytes / divisor, 0, INT_MAX));
}

}  // namespace

TUpdateDialog::TUpdateDialog(TUpdateMgr& updateMgr, QWidget* parent)
    : QDialog(parent), FDownload(updateMgr.Services(), updateMgr.Workers(), *this) {
  setWindowTitle("Update");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Downloading update...", this));
  ProgressBar = new QProgressBar(this);
  ProgressBar->setTextVisible(false);
  layout->addWidget(ProgressBar);
  auto* note =
      new QLabel("After downloading, Kestrova will close and restart with all updates applied.", this);
  note->setWordWrap(true);
  layout->addWidget(note);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  BtnCancel = new QPushButton("Cancel", this);
  buttons->addWidget(BtnCancel);
  buttons->addStretch();
  layout->addLayout(buttons);
  setMinimumWidth(380);
  Timer.setSingleShot(true);
  QObject::connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
  OnClick(*BtnCancel, [this](QWidget* Sender) { BtnCancelClick(Sender); });
}

void TUpdateDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show comes from the window system, such as a restore after minimising; calling
  // Show then would reset a running download.
  if (!event->spontaneous()) FDownload.Show();
}

void TUpdateDialog::closeEvent(QCloseEvent* event) {
  // The base class calls reject() for a visible dialog, so Closing may run twice; the second call
  // changes nothing.
  FDownload.Closing();
  QDialog::closeEvent(event);
}

void TUpdateDialog::reject() {
  FDownload.Closing();
  Timer.stop();
  QDialog::reject();
}

void TUpdateDialog::BtnCancelClick(QWidget*) {
  FDownload.Cancel();
}

void TUpdateDialog::TimerTimer() {
  FDownload.TimerFired();
}

void TUpdateDialog::SetProgressMaximum(std::int64_t maximum) {
  FMaximumBytes = maximum;
  // A negative maximum becomes 0, which with the minimum of 0 makes Qt draw a busy indicator.
  ProgressBar->setMaximum(maximum < 0 ? 0 : ProgressUnits(maximum, maximum));
}

void TUpdateDialog::SetProgressPosition(std::int64_t position) {
  ProgressBar->setValue(ProgressUnits(position, FMaximumBytes));
}

void TUpdateDialog::StartTimer(int intervalMs) {
  Timer.start(intervalMs);
}

void TUpdateDialog::CloseDialog() {
  Timer.stop();
  // The result is Accepted after the Cancel button too, so it does not tell whether an update was
  // started.
  accept();
}

}  // namespace kestrova
