// What the update tests share: a temp folder, spies for the main window, the dialog view and the
// launcher, a clock that does not sleep, the log kept in memory, and the services bound to a
// real HTTP client with short time-outs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/update/update_mgr.h"
#include "fake_gui_queue.h"

namespace kestrova::update_test {

class TScratchFolder {
 public:
  TScratchFolder() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/kestrova-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    FPath = pattern;
  }
  ~TScratchFolder() { std::filesystem::remove_all(FPath); }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

class TSpyUpdateWindow : public TUpdateWindow {
 public:
  void SetUpdateStatus(const std::string& text, TStatusColour colour) override {
    FStatus = text;
    FColour = colour;
  }
  double DatabaseDate() const override { return FDatabaseDate; }
  void ShowInformation(const std::string& text) override { FBoxes.push_back("info:" + text); }
  void ShowWarning(const std::string& text) override { FBoxes.push_back("warning:" + text); }
  bool AskYesNo(const std::string& text) override {
    FBoxes.push_back("question:" + text);
    return FAnswerYes;
  }
  void ShowUpdateDialog() override {
    ++FUpdateDialogs;
    if (FWhileUpdateDialogShows) FWhileUpdateDialogShows();
  }
  void UpdateCheckResult(bool isActiveRequest, bool isAvailable) override {
    FResults.push_back({isActiveRequest, isAvailable});
  }
  void Terminate() override { ++FTerminations; }

  std::string FStatus;
  std::optional<TStatusColour> FColour;
  double FDatabaseDate = 45000;
  std::vector<std::string> FBoxes;
  bool FAnswerYes = false;
  int FUpdateDialogs = 0;
  std::function<void()> FWhileUpdateDialogShows;  // runs inside the (modal) dialog's show
  int FTerminations = 0;
  std::vector<std::pair<bool, bool>> FResults;
};

class TNoSleepClock : public TUpdateClock {
 public:
  void Sleep(std::chrono::milliseconds) override {}
};

class TSpyLauncher : public TUpdaterLauncher {
 public:
  void Launch(const std::string& program, const std::vector<std::string>& arguments) override {
    FProgram = program;
    FArguments = arguments;
    ++FLaunches;
  }
  std::string FProgram;
  std::vector<std::string> FArguments;
  int FLaunches = 0;
};

class TMemoryLog {
 public:
  void Add(const std::string& line) {
    std::lock_guard lock(FMutex);
    FLines.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(FMutex);
    return FLines;
  }
  bool Contains(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

 private:
  mutable std::mutex FMutex;
  std::vector<std::string> FLines;
};

// Requests with time-outs short enough for a test: a stalled server fails within about 1 s.
// They trust the test certificate given as PEM text.
inline std::unique_ptr<THttpClient> ShortTimeoutClient(THttpClientSettings settings,
                                                      const std::string& trustedPem = {}) {
  settings.FConnectTimeout = std::chrono::seconds(2);
  settings.FLowSpeedTime = std::chrono::seconds(1);
  settings.FTrustedCertificates = trustedPem;
  return std::make_unique<TCurlHttpClient>(std::move(settings));
}

// A GET's whole body, and the length its response announced.
class TCollectedBody : public THttpBodySink {
 public:
  void Begin(std::int64_t announcedLength) override { FAnnounced = announcedLength; }
  bool Append(std::string_view piece) override {
    FText.append(piece);
    return true;
  }
  std::int64_t FAnnounced = -2;  // -2: Begin was not called
  std::string FText;
};

inline void WriteTestFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string ReadTestFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The window that forwards a posted result to the manager as the main window does.
class TUpdateFixture : public ::testing::Test {
 protected:
  TUpdateServices MakeServices(const TUpdateOptions& options,
                               TUpdaterLauncher* launcher = nullptr) {
    return TUpdateServices{
        options,
        FWindow,
        FQueue,
        [this](const std::string& line) { FLog.Add(line); },
        [this](const THttpClientSettings& settings) {
          return ShortTimeoutClient(settings, FTrustedPem);
        },
        [this] { return FProxy; },
        FClock,
        launcher != nullptr ? *launcher : FLauncher};
  }

  TUpdateOptions BaseOptions() const {
    TUpdateOptions options;
    options.FDataFolder = FData.Path();
    options.FTempFolder = FTemp.Path();
    return options;
  }

  TScratchFolder FData;
  TScratchFolder FTemp;
  TFakeGuiQueue FQueue;
  TSpyUpdateWindow FWindow;
  TNoSleepClock FClock;
  TSpyLauncher FLauncher;
  TMemoryLog FLog;
  std::optional<THttpProxy> FProxy;
  std::string FTrustedPem;  // the certificate the requests trust besides the system's
};

}  // namespace kestrova::update_test
