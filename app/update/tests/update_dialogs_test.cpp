/*
 * Puts the real Qt dialogs and the Qt event queue to work, with test doubles for the window and
 * the launcher. The update dialog downloads from an https server on the loopback, and clicks come
 * from handlers that run inside the dialog's own event loop, since the call that shows a dialog
 * does not return before it closes. Outcomes are read afterwards from the launcher, the window,
 * the saved settings file or the dialog's return code.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <atomic>
#include <cstdlib>

#include "app/update/database_date.h"
#include "app/update/ui/database_old_dialog.h"
#include "app/update/ui/proxy_settings_dialog.h"
#include "app/update/ui/qt_gui_queue.h"
#include "app/update/ui/update_dialog.h"
#include "loopback_http_server.h"
#include "platform/qt/tests/qt_application.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

// Saves the widget's picture when KESTROVA_SCREENSHOTS names a folder (to look at the forms).
void SaveScreenshot(QWidget& widget, const char* name) {
  if (const char* folder = std::getenv("KESTROVA_SCREENSHOTS")) {
    widget.grab().save(QString(folder) + "/" + name + ".png");
  }
}

TEST(QtWorkerThreadsTest, TheWaitKeepsTheGuiThreadServingUntilTheWorkerEnds) {
  TQtGuiQueue queue;
  TWorkerThreads workers(queue, [](const std::string&) {});
  workers.RunInThreadAndWait([] {});  // returns although the worker ends at once

  // Atomic because both threads use it at the same time. The plain bool below is read only after
  // the worker has ended.
  std::atomic<bool> ranOnGui{false};
  bool ranBeforeTheEnd = false;
  // The worker waits for a call that only the GUI thread can run. If the wait blocked that thread
  // without serving its queue, neither would ever finish.
  workers.RunInThreadAndWait([&] {
    queue.Post([&] { ranOnGui = true; });
    while (!ranOnGui) std::this_thread::yield();  // ends only once the GUI thread served it
    ranBeforeTheEnd = true;
  });
  EXPECT_TRUE(ranBeforeTheEnd);

  // An escaping exception is reported, not fatal.
  std::string escaped;
  TWorkerThreads reporting(queue, [&](const std::string& message) { escaped = message; });
  reporting.RunInThreadAndWait([] { throw std::runtime_error("bad alloc in worker"); });
  EXPECT_EQ(escaped, "bad alloc in worker");
}

class UpdateDialogsTest : public TUpdateFixture {
 protected:
  // The members, the certificate among them, are complete when this body runs, and the trust is
  // set before any services are made.
  UpdateDialogsTest() { FTrustedPem = CertificatePem(FCertificate); }

  // Takes what MakeServices built but puts the Qt queue in place of the fixture's, because a
  // dialog under exec() serves Qt events. The values are given by position, so they must follow
  // the order of the struct's fields.
  TUpdateServices QtServices(const TUpdateOptions& options) {
    TUpdateServices services = MakeServices(options);
    return TUpdateServices{services.FOptions, FWindow,          FQtQueue,
                           services.FLog,     services.FHttpFactory, services.FProxyLookup,
                           FClock,            FLauncher};
  }
  // Each call makes a new object over the same folder, so a Load after a save reads what was
  // written to disk.
  TProxySettingsFile SettingsFile() {
    return TProxySettingsFile(FData.Path(), [this](const std::string& line) { FLog.Add(line); });
  }

  TQtGuiQueue FQtQueue;
  // Must stay declared before FServer, which takes its address: members are built in this order
  // and destroyed in reverse.
  const TestCertificate FCertificate = TestCertificate::SelfSigned("127.0.0.1");
  TLoopbackHttpServer FServer{&FCertificate};  // https, trusted by the requests
};

TEST_F(UpdateDialogsTest, TheUpdateDialogDownloadsStartsTheUpdaterAndCloses) {
  TRoute route;
  route.FBody = std::string(300000, 'u');
  // The 300000 bytes go out as five pieces with pauses between them, so the bar has values between
  // empty and full to show.
  route.FSlowPiece = 60000;
  route.FSlowPause = std::chrono::milliseconds(30);
  FServer.SetRoute("/up", route);
  TUpdateOptions options = BaseOptions();
  options.FUpdateUrl = FServer.Url("/up");
  options.FUpdateBinaryRunArgs = "/S";
  TUpdateMgr mgr(QtServices(options));
  TUpdateDialog dialog(mgr);
  int midValue = -1;
  QObject::connect(dialog.ProgressBar, &QProgressBar::valueChanged, [&](int value) {
    // Keeps the first value strictly between zero and the maximum. If the bar jumped straight to
    // the end, midValue would stay -1 and the check below would fail.
    if (midValue < 0 && value > 0 && value < dialog.ProgressBar->maximum()) {
      midValue = value;
      SaveScreenshot(dialog, "update_dialog");
    }
  });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(dialog.ProgressBar->maximum(), 300000);
  EXPECT_EQ(dialog.ProgressBar->value(), 300000);
  EXPECT_GT(midValue, 0);
  EXPECT_EQ(FLauncher.FLaunches, 1);
  EXPECT_EQ(FLauncher.FArguments, std::vector<std::string>{"/S"});
  EXPECT_EQ(FWindow.FTerminations, 1);
}

TEST_F(UpdateDialogsTest, CancelAndTheWindowsCloseButtonStartNothing) {
  TRoute route;
  route.FBody = std::string(400000, 'u');
  // 400000 bytes in pieces of 20000 are 20 pieces, about 4 seconds with the pauses. Ending within
  // 3 seconds therefore means that the download was broken off.
  route.FSlowPiece = 20000;
  route.FSlowPause = std::chrono::milliseconds(200);
  FServer.SetRoute("/up", route);
  TUpdateOptions options = BaseOptions();
  options.FUpdateUrl = FServer.Url("/up");
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "cancel");
    TUpdateMgr mgr(QtServices(options));
    TUpdateDialog dialog(mgr);
    // Acts on the first progress above zero, so the download is certainly under way when it is
    // stopped.
    QObject::connect(dialog.ProgressBar, &QProgressBar::valueChanged, [&](int value) {
      if (value <= 0) return;
      if (byClose) {
        dialog.close();
      } else {
        dialog.BtnCancel->click();
      }
    });
    const auto started = std::chrono::steady_clock::now();
    dialog.exec();
    QTimer::singleShot(50, [] {});
    // Serves events still waiting after the dialog has closed, so that a start queued there would
    // show in the counts below.
    QCoreApplication::processEvents();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(FLauncher.FLaunches, 0);
    EXPECT_EQ(FWindow.FTerminations, 0);
  }
}

TEST_F(UpdateDialogsTest, TheProxyDialogLoadsTogglesAndSaves) {
  // No ProxyUseSpecificSettings key: neither radio button is checked.
  WriteTestFile(SettingsFile().FileName(), "[System]\nProxyServer=proxy.example\nProxyPort=3128\n");
  TProxySettings dialog;
  dialog.LoadFrom(TProxyDialogState::FromConfig(SettingsFile().Load()));
  EXPECT_FALSE(dialog.RadioUseDefault->isChecked());
  EXPECT_FALSE(dialog.RadioUseSpecific->isChecked());
  EXPECT_FALSE(dialog.EditServer->isEnabled());
  EXPECT_FALSE(dialog.LabPassword->isEnabled());
  EXPECT_EQ(dialog.EditPassword->echoMode(), QLineEdit::Password);

  // Queued before ShowDialog, which blocks, so that the clicks run inside the dialog's loop.
  QTimer::singleShot(0, [&dialog] {
    dialog.RadioUseSpecific->click();
    EXPECT_TRUE(dialog.EditServer->isEnabled());
    EXPECT_TRUE(dialog.LabPassword->isEnabled());
    dialog.EditPassword->setText("new secret");
    dialog.EditPort->setText("8080");
    SaveScreenshot(dialog, "proxy_settings_dialog");
    // Switching to the default and back disables the fields but must not clear them: port 8080,
    // typed before, is expected in the saved file.
    dialog.RadioUseDefault->click();
    EXPECT_FALSE(dialog.EditPort->isEnabled());
    dialog.RadioUseSpecific->click();
    dialog.BtnOK->click();
  });
  dialog.ShowDialog(SettingsFile());
  const TProxyConfig saved = SettingsFile().Load();
  EXPECT_EQ(saved.FUseSpecificSettings, "T");
  // The test never typed this value. It came from the file, through the form and back.
  EXPECT_EQ(saved.FServer, "proxy.example");
  EXPECT_EQ(saved.FPort, "8080");
  EXPECT_EQ(saved.FPassword, "new secret");

  // Cancel writes nothing.
  QTimer::singleShot(0, [&dialog] {
    dialog.EditServer->setText("changed");
    dialog.BtnCancel->click();
  });
  dialog.ShowDialog(SettingsFile());
  EXPECT_EQ(SettingsFile().Load().FServer, "proxy.example");
}

TEST_F(UpdateDialogsTest, TheDatabaseAgeDialogOffersACheck) {
  TDlgDatabaseOld dialog;
  dialog.SetDbTimeout(30);
  EXPECT_EQ(dialog.LabMessage->text(),
            "Your database is over 30 days old and should be updated.  Please visit");
  // Pressing Enter therefore dismisses the dialog and does not start a check.
  EXPECT_TRUE(dialog.BtnCancel->isDefault());
  int checks = 0;
  dialog.OnCheckForUpdate = [&checks] { ++checks; };
  QTimer::singleShot(0, [&dialog] {
    SaveScreenshot(dialog, "database_old_dialog");
    dialog.BtnCancel->click();
  });
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(checks, 0);
  QTimer::singleShot(0, [&dialog] { dialog.BtnCheckForUpdate->click(); });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace kestrova::update_test
