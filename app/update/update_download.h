// The update dialog's work: download the updater (or copy the override file) on a worker into a
// fresh private folder, then start it and end the program.
//
// Road: Show, then the view's timer fires: StartDownload (the worker runs while GUI work goes
// on), the timer fires again: FinishUpdate (run the updater and end the program, or just close).
// Cancel (also a close of the dialog by its window button) aborts the transfer at once; nothing
// is run after it.
// Only an updater whose origin is verified is run: the update address must be https, every
// redirect stays on https with the certificate verified, and the body must be exactly the
// length the server announced (TUpdateFileSink). A failure of any kind, an empty body or a
// cancel leave no file behind; a failure also tells the user why.
// Threading: public members on the GUI thread; the worker posts progress through the queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/update/private_download_folder.h"
#include "app/update/update_ports.h"
#include "app/update/worker_threads.h"

namespace kestrova {

// The dialog as the download sees it. GUI thread only.
class TUpdateDownloadView {
 public:
  virtual ~TUpdateDownloadView() = default;
  virtual void SetProgressMaximum(std::int64_t maximum) = 0;
  virtual void SetProgressPosition(std::int64_t position) = 0;
  // (Re)starts the one-shot timer that calls TimerFired.
  virtual void StartTimer(int intervalMs) = 0;
  // Closes the dialog with OK.
  virtual void CloseDialog() = 0;
};

class TUpdateDownload {
 public:
  static constexpr const char* kUpdateFileName = "kestrovaup.exe";

  TUpdateDownload(TUpdateServices& services, TWorkerThreads& workers, TUpdateDownloadView& view);
  ~TUpdateDownload();
  TUpdateDownload(const TUpdateDownload&) = delete;
  TUpdateDownload& operator=(const TUpdateDownload&) = delete;

  // The dialog is shown: resets the state and starts the 500 ms timer.
  void Show();
  void TimerFired();
  void Cancel();
  // The dialog is closing: a download not yet finished is cancelled.
  void Closing();

  // mUpdateFilename: empty until a download has made its private folder.
  std::string UpdateFilename() const;
  bool DownloadComplete() const { return FUpdateDownloadComplete; }
  bool DownloadCancelled() const { return FUpdateDownloadCancelled; }

 private:
  void StartDownload();
  void FinishUpdate();
  void ContinueUpdateThread();
  bool FetchUpdate(const TPrivateDownloadFolder& folder);
  bool CopyOverride(const TPrivateDownloadFolder& folder);
  bool KeepsUpdateFile(std::int64_t size);
  void PostProgress(std::int64_t received);
  void RemoveUpdateFile();

  TUpdateServices& FServices;
  TWorkerThreads& FWorkers;
  TUpdateDownloadView& FView;
  std::unique_ptr<TPrivateDownloadFolder> FFolder;       // GUI thread: the last download's
  std::unique_ptr<TPrivateDownloadFolder> FSavedFolder;  // the worker's, taken over at its end
  std::atomic<bool> FCancelRequest{false};  // read by the worker's transfer
  std::atomic<bool> FProgressBarEnabled{false};
  std::int64_t FLastPosted = -1;            // worker only: the progress last posted
  std::string FFailure;  // the worker's: why the download failed; read after it has ended
  bool FUpdateDownloadCancelled = false;
  bool FUpdateDownloadComplete = false;
  bool FDownloading = false;
  bool FFinished = false;
  TGuiPostGuard FPost{FServices.FQueue};
};

}  // namespace kestrova
