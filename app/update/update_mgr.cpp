#include "app/update/update_mgr.h"

#include "app/update/database_date.h"

namespace kestrova {

TUpdateMgr::TUpdateMgr(TUpdateServices services)
    : FServices(std::move(services)),
      FWorkers(FServices.FQueue, [log = FServices.FLog](const std::string& message) {
        log("Update worker stopped by an error (" + OneLineMessage(message) + ")");
      }) {}

TUpdateMgr::~TUpdateMgr() = default;

void TUpdateMgr::CheckUpdateAvailability(bool isActiveRequest) {
  if (!isActiveRequest && FCheckUpdateThreadIsRunning) return;
  FServices.FQueue.ProcessUntil([this] { return !FCheckUpdateThreadIsRunning; });
  FServices.FLog(std::string("Checking update availablility (") +
                 (isActiveRequest ? "active" : "nonactive") + ")...");
  FCheckUpdateThreadIsRunning = true;
  FWorkers.RunInThread([this, isActiveRequest] { CheckUpdateThreadProc(isActiveRequest); });
}

void TUpdateMgr::CheckUpdateThreadProc(bool isActiveRequest) {
  try {
    bool isAvailable = false;
    if (FetchIsAvailable(isAvailable)) {
      FPost.Post([this, isActiveRequest, isAvailable] {
        FServices.FWindow.UpdateCheckResult(isActiveRequest, isAvailable);
      });
    }
  } catch (const std::exception& error) {
    // Not an HTTP failure (a proxy port that is not a number): the check ends without a result.
    FServices.FLog("Update check stopped by an error (" + OneLineMessage(error.what()) + ")");
  }
  // Always the worker's last post, so the running flag is cleared whatever happened.
  FPost.Post([this] { FCheckUpdateThreadIsRunning = false; });
}

// On the worker. False when the timestamp could not be fetched (no result is posted then).
bool TUpdateMgr::FetchIsAvailable(bool& isAvailable) {
  const TUpdateOptions& options = FServices.FOptions;
  std::string body;
  try {
    auto client = FServices.FHttpFactory(UpdateClientSettings(FServices.FProxyLookup));
    FServices.FLog("Getting update timestamp from " + options.FTimestampUrl + "...");
    body = client->Get(options.FTimestampUrl, {});
    FServices.FLog("Received update timestamp");
  } catch (const EHttpError& error) {
    FServices.FLog("Error getting update timestamp (" + OneLineMessage(error.what()) + ")");
    return false;
  }
  const std::optional<double> remote = DecodeDatabaseDate(body);
  if (!remote) return true;  // not available, the label untouched
  const double local = ReadSystemDatDate(options.FDataFolder);
  if (options.FUpdateCheckResultOverride != "A") {
    FServices.FLog("Using updatecheckresultoverride option");
  }
  if (options.FUpdateCheckResultOverride == "T") {
    isAvailable = true;
  } else if (options.FUpdateCheckResultOverride == "F") {
    isAvailable = false;
  } else {
    isAvailable = *remote > local;
  }
  FPost.Post([this, isAvailable] { ShowStatus(isAvailable); });
  FServices.FLog(std::string("Update is ") + (isAvailable ? "" : "not ") + "available");
  return true;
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
  if (isAvailable) {
    if (FServices.FWindow.AskYesNo(
            "An update is available.  Do you want to download and install it now?")) {
      PerformUpdate();
    }
  } else if (isActiveRequest) {
    FServices.FWindow.ShowInformation("You already have the latest version:  " +
                                      FormatDatabaseDate(FServices.FWindow.DatabaseDate()));
  }
}

void TUpdateMgr::PerformUpdate() {
  FServices.FWindow.ShowUpdateDialog();
}

}  // namespace kestrova
