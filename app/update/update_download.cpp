/*
 * Downloads the updater, or copies an override file, on a worker thread and then launches it from
 * the GUI thread. Show arms the view's timer; its first tick runs StartDownload, which waits for
 * the worker, and the next tick runs FinishUpdate. The worker reaches the view and the window
 * through FPost and hands over its folder in FSavedFolder, which the GUI thread takes after the
 * worker has ended. FCancelRequest carries a cancel to the worker; FFinished makes later ticks and
 * cancels do nothing.
 */
#include "app/update/update_download.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>
#include <vector>

#include "app/update/update_file_sink.h"
#include "app/update/updater_launcher.h"

namespace kestrova {
namespace {

constexpr int kFirstTimerMs = 500;
constexpr int kCancelTimerMs = 5;
constexpr std::chrono::milliseconds kPauseAroundTransfer{1000};
// The longest the updater's download may take, redirects included.
constexpr std::chrono::hours kDownloadTimeout{1};
constexpr std::size_t kCopyPieceBytes = 64 * 1024;

bool IsHttpsUrl(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  return url.size() > kScheme.size() &&
         std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char expected, char actual) {
           return expected == std::tolower(static_cast<unsigned char>(actual));
         });
}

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
  // FDownloading keeps a tick during the wait from starting a second worker; FFinished drops one
  // armed after the dialog closed.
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
    // Complete means the worker has ended without a cancel, not that a file exists: after a
    // failure FFolder is null and FinishUpdate reports it.
    FUpdateDownloadComplete = true;
    FView.StartTimer(0);
  }
}

void TUpdateDownload::Cancel() {
  if (FFinished) return;
  FCancelRequest = true;
  FUpdateDownloadCancelled = true;
  // During a download FFolder is null, so this removes nothing, and StartDownload cleans up and
  // arms the timer itself. After completion it deletes the file before the pending tick could
  // launch it.
  RemoveUpdateFile();
  if (!FDownloading) FView.StartTimer(kCancelTimerMs);
}

void TUpdateDownload::Closing() {
  // Closing between completion and the last tick cancels nothing, but FFinished then keeps the
  // update from being launched.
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
      // Keep and Terminate come after Launch: if that throws std::system_error, the program goes
      // on running and the folder is not marked to be kept.
      FFolder->Keep();
      FServices.FWindow.Terminate();
    } catch (const std::system_error& error) {
      FServices.FLog("Error running update file (" + std::string(error.what()) + ")");
      FServices.FWindow.ShowWarning("The update could not be started: " + std::string(error.what()));
    }
  } else {
    FServices.FLog("Update file does not exist");
    // The user asked for the update: a failure says why (a cancel is the user's own doing).
    if (!FUpdateDownloadCancelled && !FFailure.empty()) {
      FServices.FWindow.ShowWarning("The update could not be downloaded: " +
                                    OneLineMessage(FFailure));
    }
  }
  FView.CloseDialog();
}

void TUpdateDownload::RemoveUpdateFile() {
  if (FFolder) FFolder->RemoveFile(kUpdateFileName);
}

// On the worker.
void TUpdateDownload::ContinueUpdateThread() {
  // No real count is -1, so a first report of 0 bytes is posted too.
  FLastPosted = -1;
  FFailure.clear();
  try {
    auto folder = std::make_unique<TPrivateDownloadFolder>(FServices.FOptions.FTempFolder);
    const bool saved = FServices.FOptions.FUpdateBinaryOverride.empty() ? FetchUpdate(*folder)
                                                                         : CopyOverride(*folder);
    // The folder is handed over only after a full save; on a failure or an earlier cancel
    // FSavedFolder stays null.
    if (saved && !FCancelRequest) FSavedFolder = std::move(folder);
  } catch (const std::system_error& error) {
    FServices.FLog("Error saving update file (" + std::string(error.what()) + ")");
    FFailure = error.what();
  } catch (const std::exception& error) {
    // Not a transfer or file failure: settings that cannot be used (a proxy port that is not a
    // number).
    FServices.FLog("Update download stopped by an error (" + OneLineMessage(error.what()) + ")");
    FFailure = error.what();
  }
}

// On the worker: the override file copied into the folder, with the progress bar shown full.
bool TUpdateDownload::CopyOverride(const TPrivateDownloadFolder& folder) {
  const std::string& path = FServices.FOptions.FUpdateBinaryOverride;
  FServices.FLog("Using updatebinaryoverride option");
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    FServices.FLog("updatebinaryoverride file did not exist");
    // FFailure stays empty here, so FinishUpdate adds no second warning.
    FPost.Post([this] { FServices.FWindow.ShowWarning("Update binary override file does not exist"); });
    return false;
  }
  TNewDownloadFile copy = folder.CreateNewFile(kUpdateFileName);
  std::vector<char> piece(kCopyPieceBytes);
  std::int64_t size = 0;
  // The last short read fails but still has gcount() > 0: 150,000 bytes come as 65,536, 65,536 and
  // 18,928. The read after it gets 0 and ends the loop.
  while (file.read(piece.data(), static_cast<std::streamsize>(piece.size())) || file.gcount() > 0) {
    copy.Write(std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
    size += file.gcount();
  }
  // The loop ends alike at the end of the file and on a read error; bad() tells them apart, and
  // must be asked before Commit.
  if (file.bad()) throw std::system_error(EIO, std::generic_category(), "cannot read " + path);
  copy.Commit();
  FPost.Post([this] {
    FView.SetProgressMaximum(100);
    FView.SetProgressPosition(100);
  });
  FProgressBarEnabled = true;
  return KeepsUpdateFile(size);
}

// On the worker: HEAD for the size, then GET with progress, streamed into the folder.
bool TUpdateDownload::FetchUpdate(const TPrivateDownloadFolder& folder) {
  const std::string& url = FServices.FOptions.FUpdateUrl;
  try {
    if (!IsHttpsUrl(url)) {
      throw EHttpError("the update address \"" + url +
                       "\" is not an https address, so the origin of its file cannot be verified");
    }
    THttpClientSettings settings = UpdateClientSettings(
        FServices.FProxyLookup, [this] { return FCancelRequest.load() || FWorkers.StopRequested(); });
    settings.FHttpsOnly = true;
    settings.FTotalTimeout = kDownloadTimeout;
    auto client = FServices.FHttpFactory(settings);
    const std::int64_t fileSize = client->Head(url);
    // Posted before progress is enabled, so the bar has its scale before the first position.
    FPost.Post([this, fileSize] { FView.SetProgressMaximum(fileSize); });
    FProgressBarEnabled = true;
    FServices.FClock.Sleep(kPauseAroundTransfer);
    FServices.FLog("Getting update file from " + url + "...");
    TUpdateFileSink sink(folder, kUpdateFileName,
                         [this](std::int64_t received) { PostProgress(received); });
    client->Get(url, sink);
    const std::int64_t size = sink.Finish();
    FServices.FLog("Received update file");
    FServices.FClock.Sleep(kPauseAroundTransfer);
    return KeepsUpdateFile(size);
  } catch (const EHttpError& error) {
    FServices.FLog("Error getting update file  (" + OneLineMessage(error.what()) + ")");
    FFailure = error.what();
    return false;
  }
}

// On the worker: an empty file is no updater.
bool TUpdateDownload::KeepsUpdateFile(std::int64_t size) {
  FServices.FLog("Update file size: " + std::to_string(size) + " bytes");
  // Set for an empty override file as well, so FinishUpdate can give the reason in both cases.
  if (size == 0) FFailure = "the update file is empty";
  return size > 0;
}

void TUpdateDownload::PostProgress(std::int64_t received) {
  // Repeated counts are dropped, so the GUI queue gets no calls that would change nothing.
  if (!FProgressBarEnabled || received == FLastPosted) return;
  FLastPosted = received;
  FPost.Post([this, received] { FView.SetProgressPosition(received); });
}

}  // namespace kestrova
