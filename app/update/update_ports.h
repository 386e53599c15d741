// What the update logic needs of the rest of the program, as small interfaces: the options and
// folders it reads, the main window it reports to, the log, the clock and the launcher of the
// downloaded updater.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/update/gui_queue.h"
#include "app/update/http_client.h"

namespace kestrova {

// The options and folders the update reads: set at start-up, read-only afterwards, so workers
// read their own copy.
struct TUpdateOptions {
  std::string FDataFolder;   // sDataFolder: holds "System.dat" and "Proxy.cfg"
  std::string FTempFolder;   // sTempFolder: the private download folders are made here
  std::string FTimestampUrl;           // sTimestampURL
  std::string FUpdateUrl;              // sUpdateURL
  std::string FUpdateBinaryOverride;   // sUpdateBinaryOverride: empty, or a local file
  std::string FUpdateBinaryRunArgs;    // sUpdateBinaryRunArgs
  std::string FUpdateCheckResultOverride = "A";  // "A" automatic, "T" always, "F" never
};

// The main window as the update sees it. GUI thread only.
class TUpdateWindow {
 public:
  enum class TStatusColour { Red, Green };

  virtual ~TUpdateWindow() = default;
  // LabUpdStatus: the database status in the tool bar.
  virtual void SetUpdateStatus(const std::string& text, TStatusColour colour) = 0;
  // WMUpdateCheckResult: a finished check's result, posted to the window (which hands it to
  // TUpdateMgr::UpdateCheckResult).
  virtual void UpdateCheckResult(bool isActiveRequest, bool isAvailable) = 0;
  // dDatabaseDate: the date the database-age check read from "System.dat".
  virtual double DatabaseDate() const = 0;
  // Message boxes with the caption "Kestrova": information (OK), warning (OK), and a question
  // answered Yes (true) or No.
  virtual void ShowInformation(const std::string& text) = 0;
  virtual void ShowWarning(const std::string& text) = 0;
  virtual bool AskYesNo(const std::string& text) = 0;
  // Shows the modal update dialog (download and run).
  virtual void ShowUpdateDialog() = 0;
  // Asks the program to end once the current handler returns.
  virtual void Terminate() = 0;
};

// The proxy the update's requests use now (the settings file is read per request); nullopt for
// none. Throws std::invalid_argument when the settings cannot be used (a port that is not a
// number). Callable from a worker.
using TProxyLookup = std::function<std::optional<THttpProxy>()>;

// Appends one line to the program's log; callable from any thread.
using TLogLine = std::function<void(const std::string& message)>;

class TUpdateClock {
 public:
  virtual ~TUpdateClock() = default;
  virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// Starts a program with an argument vector and does not wait for it. Throws std::system_error
// when it cannot be started.
class TUpdaterLauncher {
 public:
  virtual ~TUpdaterLauncher() = default;
  virtual void Launch(const std::string& program, const std::vector<std::string>& arguments) = 0;
};

// Everything the check and the download share; the referenced objects outlive both.
struct TUpdateServices {
  TUpdateOptions FOptions;
  TUpdateWindow& FWindow;
  TGuiQueue& FQueue;
  TLogLine FLog;
  THttpClientFactory FHttpFactory;
  TProxyLookup FProxyLookup;
  TUpdateClock& FClock;
  TUpdaterLauncher& FLauncher;
};

// The settings of one request: the program's user agent, the time-outs, the proxy in force,
// and the cancel it watches.
THttpClientSettings UpdateClientSettings(const TProxyLookup& proxyLookup,
                                         std::function<bool()> cancelled);
// The library's message made one line: every CR LF becomes one blank.
std::string OneLineMessage(std::string message);

}  // namespace kestrova
