#include "app/update/update_mgr.h"

#include <cmath>

#include "app/update/database_date.h"
#include "app/update/private_download_folder.h"

namespace kestrova {
namespace {

// Keeps the first bytes of the timestamp's body, one more than a date has, and ends the
// transfer there: a body of any other size is not a date, and a long one is never read.
class TTimestampBody : public THttpBodySink {
 public:
  void Begin(std::int64_t) override {}
  bool Append(std::string_view piece) override {
    FBytes.append(piece.substr(0, kKept - FBytes.size()));
    return FBytes.size() < kKept;
  }
  const std::string& Bytes() const { return FBytes; }

 private:
  static constexpr std::size_t kKept = kDatabaseDateSize + 1;
  std::string FBytes;
};

// Sets a flag for the life of a scope (modal questions and dialogs may end by an exception).
class TFlagHold {
 public:
  explicit TFlagHold(bool& flag) : FFlag(flag) { FFlag = true; }
  ~TFlagHold() { FFlag = false; }
  TFlagHold(const TFlagHold&) = delete;
  TFlagHold& operator=(const TFlagHold&) = delete;

 private:
  bool& FFlag;
};

}  // namespace

TUpdateMgr::TUpdateMgr(TUpdateServices services)
    : FServices(std::move(services)),
      FWorkers(FServices.FQueue, [log = FServices.FLog](const std::string& message) {
        log("Update worker stopped by an error (" + OneLineMessage(message) + ")");
      }) {
  // The program starts here: an updater started by an earlier run has done its work.
  RemoveEarlierDownloadFolders(FServices.FOptions.FTempFolder);
}

TUpdateMgr::~TUpdateMgr() = default;

void TUpdateMgr::CheckUpdateAvailability(bool isActiveRequest) {
  if (!isActiveRequest && FCheckUpdateThreadIsRunning) return;
  FServices.FQueue.ProcessUntil([this] { return !FCheckUpdateThreadIsRunning; });
  FServices.FLog(std::string("Checking update availablility (") +
                 (isActiveRequest ? "active" : "nonactive") + ")...");
  // The shipped options name no address: there is nothing to ask, and the download library's
  // words for an empty address would tell the user nothing.
  if (FServices.FOptions.FTimestampUrl.empty()) {
    FServices.FLog("No update address is set (option timestampurl); the check is not made");
    if (isActiveRequest) FServices.FWindow.ShowInformation(kNoUpdateAddress);
    return;
  }
  FCheckUpdateThreadIsRunning = true;
  FWorkers.RunInThread([this, isActiveRequest] { CheckUpdateThreadProc(isActiveRequest); });
}

void TUpdateMgr::CheckUpdateThreadProc(bool isActiveRequest) {
  try {
    const bool isAvailable = FetchIsAvailable();
    FPost.Post([this, isActiveRequest, isAvailable] {
      FServices.FWindow.UpdateCheckResult(isActiveRequest, isAvailable);
    });
  } catch (const EHttpError& error) {
    FServices.FLog("Error getting update timestamp (" + OneLineMessage(error.what()) + ")");
    ReportFailedCheck(isActiveRequest, error.what());
  } catch (const std::exception& error) {
    // Not an HTTP failure (a proxy port that is not a number): the check ends without a result.
    FServices.FLog("Update check stopped by an error (" + OneLineMessage(error.what()) + ")");
    ReportFailedCheck(isActiveRequest, error.what());
  }
  // Always the worker's last post, so the running flag is cleared whatever happened.
  FPost.Post([this] { FCheckUpdateThreadIsRunning = false; });
}

// On the worker. A check the user asked for says why it failed; an automatic one only logs.
void TUpdateMgr::ReportFailedCheck(bool isActiveRequest, const std::string& reason) {
  if (!isActiveRequest || FWorkers.StopRequested()) return;
  FPost.Post([this, text = "The check for an update failed: " + OneLineMessage(reason)] {
    FServices.FWindow.ShowWarning(text);
  });
}

// On the worker: whether an update is available; a body that is no date means not, and leaves
// the label as it is. Throws EHttpError when the timestamp cannot be fetched.
bool TUpdateMgr::FetchIsAvailable() {
  const TUpdateOptions& options = FServices.FOptions;
  auto client = FServices.FHttpFactory(
      UpdateClientSettings(FServices.FProxyLookup, [this] { return FWorkers.StopRequested(); }));
  FServices.FLog("Getting update timestamp from " + options.FTimestampUrl + "...");
  TTimestampBody body;
  client->Get(options.FTimestampUrl, body);
  FServices.FLog("Received update timestamp");
  const std::optional<double> remote = DecodeDatabaseDate(body.Bytes());
  // An infinite or undefined date is no date: it must not count as later than every database.
  if (!remote || !std::isfinite(*remote)) return false;
  const double local = ReadSystemDatDate(options.FDataFolder);
  if (options.FUpdateCheckResultOverride != "A") {
    FServices.FLog("Using updatecheckresultoverride option");
  }
  bool isAvailable = false;
  if (options.FUpdateCheckResultOverride == "T") {
    isAvailable = true;
  } else if (options.FUpdateCheckResultOverride == "F") {
    isAvailable = false;
  } else {
    isAvailable = *remote > local;
  }
  FPost.Post([this, isAvailable] { ShowStatus(isAvailable); });
  FServices.FLog(std::string("Update is ") + (isAvailable ? "" : "not ") + "available");
  return isAvailable;
}

void TUpdateMgr::ShowStatus(bool isAvailable) {
  const std::string dated = "Database dated " + FormatDatabaseDate(FServices.FWindow.DatabaseDate());
  if (isAvailable) {
    FServices.FWindow.SetUpdateStatus(dated + " - Update is Avaialble",
                                      TUpdateWindow::TStatusColour::Red);
  } else {
    FServices.FWindow.SetUpdateStatus(dated + " - Up to Date!",
                                      TUpdateWindow::TStatusColour::Green);
  }
}

void TUpdateMgr::UpdateCheckResult(bool isActiveRequest, bool isAvailable) {
  // The question and the dialog are modal, so posted results still arrive while they show.
  if (FUpdateOffered) return;
  if (isAvailable) {
    TFlagHold offered(FUpdateOffered);
    if (FServices.FWindow.AskYesNo(
            "An update is available.  Do you want to download and install it now?")) {
      FServices.FWindow.ShowUpdateDialog();
    }
  } else if (isActiveRequest) {
    FServices.FWindow.ShowInformation("You already have the latest version:  " +
                                      FormatDatabaseDate(FServices.FWindow.DatabaseDate()));
  }
}

void TUpdateMgr::PerformUpdate() {
  if (FUpdateOffered) return;
  TFlagHold offered(FUpdateOffered);
  FServices.FWindow.ShowUpdateDialog();
}

}  // namespace kestrova
