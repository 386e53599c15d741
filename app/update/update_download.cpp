#include "app/update/update_download.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "app/update/updater_launcher.h"

namespace kestrova {
namespace {

constexpr int kFirstTimerMs = 500;
constexpr int kCancelTimerMs = 5;
constexpr std::chrono::milliseconds kPauseAroundTransfer{1000};

}  // namespace

TUpdateDownload::TUpdateDownload(TUpdateServices& services, TWorkerThreads& workers,
                                 TUpdateDownloadView& view)
    : FServices(services), FWorkers(workers), FView(view) {}

TUpdateDownload::~TUpdateDownload() = default;

std::string TUpdateDownload::UpdateFilename() const {
  return FFolder ? FFolder->FilePath(kUpdateFileName) : std::string();
}

void TUpdateDownload::Show() {
  FProgressBarEnabled = false;
  FUpdateDownloadCancelled = false;
  FUpdateDownloadComplete = false;
  FCancelRequest = false;
  FFinished = false;
  FView.SetProgressPosition(0);
  FView.StartTimer(kFirstTimerMs);
}

void TUpdateDownload::TimerFired() {
  if (FDownloading || FFinished) return;
  if (FUpdateDownloadComplete || FUpdateDownloadCancelled) {
    FinishUpdate();
  } else {
    StartDownload();
  }
}

void TUpdateDownload::StartDownload() {
  FFolder.reset();  // the previous download's folder and file
  FDownloading = true;
  FWorkers.RunInThreadAndWait([this] { ContinueUpdateThread(); });
  FDownloading = false;
  FFolder = std::move(FSavedFolder);
  if (FUpdateDownloadCancelled) {
    // A save that raced the cancel is undone here, after the worker has ended.
    RemoveUpdateFile();
    FView.StartTimer(kCancelTimerMs);
  } else {
    FUpdateDownloadComplete = true;
    FView.StartTimer(0);
  }
}

void TUpdateDownload::Cancel() {
  if (FFinished) return;
  FCancelRequest = true;
  FUpdateDownloadCancelled = true;
  RemoveUpdateFile();
  if (!FDownloading) FView.StartTimer(kCancelTimerMs);
}

void TUpdateDownload::Closing() {
  if (!FFinished && !FUpdateDownloadComplete) Cancel();
  FFinished = true;
}

void TUpdateDownload::FinishUpdate() {
  FFinished = true;
  const std::string filename = UpdateFilename();
  const bool exists = FUpdateDownloadComplete && !FUpdateDownloadCancelled && !filename.empty() &&
                      std::ifstream(filename).good();
  if (exists) {
    const std::string& runArgs = FServices.FOptions.FUpdateBinaryRunArgs;
    FServices.FLog("Running update file with updatebinaryrunargs value of '" + runArgs + "'");
    try {
      FServices.FLauncher.Launch(filename, SplitRunArgs(runArgs));
      FFolder->Keep();
      FServices.FWindow.Terminate();
    } catch (const std::system_error& error) {
      FServices.FLog("Error running update file (" + std::string(error.what()) + ")");
    }
  } else {
    FServices.FLog("Update file does not exist");
  }
  FView.CloseDialog();
}

void TUpdateDownload::RemoveUpdateFile() {
  if (FFolder) FFolder->RemoveFile(kUpdateFileName);
}

// On the worker.
void TUpdateDownload::ContinueUpdateThread() {
  FLastPosted = -1;
  std::string body;
  const bool fetched = FServices.FOptions.FUpdateBinaryOverride.empty() ? FetchUpdate(body)
                                                                         : LoadOverride(body);
  if (!fetched || FCancelRequest) return;
  FServices.FLog("Update file size: " + std::to_string(body.size()) + " bytes");
  if (body.empty()) return;
  try {
    auto folder = std::make_unique<TPrivateDownloadFolder>(FServices.FOptions.FTempFolder);
    folder->WriteNewFile(kUpdateFileName, body);
    FSavedFolder = std::move(folder);
  } catch (const std::system_error& error) {
    FServices.FLog("Error saving update file (" + std::string(error.what()) + ")");
  }
}

// On the worker: the override file, with the progress bar shown full.
bool TUpdateDownload::LoadOverride(std::string& body) {
  const std::string& path = FServices.FOptions.FUpdateBinaryOverride;
  FServices.FLog("Using updatebinaryoverride option");
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    FServices.FLog("updatebinaryoverride file did not exist");
    FPost.Post([this] { FServices.FWindow.ShowWarning("Update binary override file does not exist"); });
    return false;
  }
  body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  FPost.Post([this] {
    FView.SetProgressMaximum(100);
    FView.SetProgressPosition(100);
  });
  FProgressBarEnabled = true;
  return true;
}

// On the worker: HEAD for the size, then GET with progress.
bool TUpdateDownload::FetchUpdate(std::string& body) {
  const std::string& url = FServices.FOptions.FUpdateUrl;
  try {
    auto client = FServices.FHttpFactory(UpdateClientSettings(FServices.FProxyLookup));
    const std::int64_t fileSize = client->Head(url);
    FPost.Post([this, fileSize] { FView.SetProgressMaximum(fileSize); });
    FProgressBarEnabled = true;
    FServices.FClock.Sleep(kPauseAroundTransfer);
    FServices.FLog("Getting update file from " + url + "...");
    body = client->Get(url, [this](std::int64_t received) {
      PostProgress(received);
      return !FCancelRequest;
    });
    if (fileSize >= 0 && static_cast<std::int64_t>(body.size()) != fileSize) {
      throw EHttpError("received " + std::to_string(body.size()) + " of " +
                       std::to_string(fileSize) + " bytes");
    }
    FServices.FLog("Received update file");
    FServices.FClock.Sleep(kPauseAroundTransfer);
  } catch (const EHttpError& error) {
    FServices.FLog("Error getting update file  (" + OneLineMessage(error.what()) + ")");
    return false;
  }
  return true;
}

void TUpdateDownload::PostProgress(std::int64_t received) {
  if (!FProgressBarEnabled || received == FLastPosted) return;
  FLastPosted = received;
  FPost.Post([this, received] { FView.SetProgressPosition(received); });
}

}  // namespace kestrova
