// The update check: fetches the 8-byte timestamp on a worker, compares it with the date of
// "System.dat", sets the main window's status label and hands the result to the window.
//
// Threading: every public member runs on the GUI thread. The check worker reads its own copy of
// the options and reports only through the GUI queue.
// Lifetime: the owner of the manager outlives it; destruction cancels the running requests and
// joins their workers (within a fraction of a second) before the window they post to can go
// away, so the program ends at once even during a slow check.
// Invariants: at most one check worker runs; FCheckUpdateThreadIsRunning is set on the GUI
// thread before a worker starts and cleared by the worker's last posted call, whatever happened.
// While the update question or the update dialog shows, no further result asks again.
#pragma once

#include <string>

#include "app/update/update_ports.h"
#include "app/update/worker_threads.h"

namespace kestrova {

// What a check the user asks for says when the options give no update address.
inline constexpr char kNoUpdateAddress[] =
    "No update address is set, so Kestrova cannot check for an update.";

class TUpdateMgr {
 public:
  explicit TUpdateMgr(TUpdateServices services);
  ~TUpdateMgr();
  TUpdateMgr(const TUpdateMgr&) = delete;
  TUpdateMgr& operator=(const TUpdateMgr&) = delete;

  // An automatic request while a check runs is dropped; an active one waits for it. Without an
  // update address nothing is fetched: an active request is told so, an automatic one logs it.
  void CheckUpdateAvailability(bool isActiveRequest);
  // WMUpdateCheckResult of the main window: the message or question that follows a check.
  // Ignored while the update question or dialog shows.
  void UpdateCheckResult(bool isActiveRequest, bool isAvailable);
  // Shows the update dialog (download and run), unless it or the question already shows.
  void PerformUpdate();

  bool CheckUpdateThreadIsRunning() const { return FCheckUpdateThreadIsRunning; }
  TUpdateServices& Services() { return FServices; }
  TWorkerThreads& Workers() { return FWorkers; }

 private:
  void CheckUpdateThreadProc(bool isActiveRequest);
  bool FetchIsAvailable();
  void ShowStatus(bool isAvailable);
  void ReportFailedCheck(bool isActiveRequest, const std::string& reason);

  TUpdateServices FServices;
  TGuiPostGuard FPost{FServices.FQueue};
  bool FCheckUpdateThreadIsRunning = false;
  bool FUpdateOffered = false;  // the update question or dialog shows
  TWorkerThreads FWorkers;  // last: joined first, while the members above still stand
};

}  // namespace kestrova
