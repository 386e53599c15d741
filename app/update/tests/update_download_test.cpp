/*
 * Follows an update from the download to the start of the updater, and covers the parts
 * underneath: the file sink, the private download folder and the splitting of the run arguments.
 * RunDialog plays the dialog's event loop, with a spy view that records progress and asks for
 * timers without any real waiting. Most of the download tests use a launcher double and judge by
 * its launch count, the warnings shown and what is left in the temp folder; one starts a real
 * script. The server speaks https with a certificate that the fixture trusts, because an update
 * over plain http is refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "app/update/update_download.h"
#include "app/update/update_file_sink.h"
#include "app/update/updater_launcher.h"
#include "loopback_http_server.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

// Records what the download tells its dialog. StartTimer only marks a timer as pending; RunDialog
// clears the mark and fires it. FOnProgress runs inside the progress report, which lets a test
// step in halfway through a body.
class TSpyDownloadView : public TUpdateDownloadView {
 public:
  void SetProgressMaximum(std::int64_t maximum) override { FMaximum = maximum; }
  void SetProgressPosition(std::int64_t position) override {
    FPositions.push_back(position);
    if (FOnProgress) FOnProgress(position);
  }
  void StartTimer(int intervalMs) override { FTimers.push_back(intervalMs); FTimerPending = true; }
  void CloseDialog() override { ++FCloses; }

  std::int64_t FMaximum = -1;
  std::vector<std::int64_t> FPositions;
  std::vector<int> FTimers;
  bool FTimerPending = false;
  int FCloses = 0;
  std::function<void(std::int64_t)> FOnProgress;
};

// The updater's stand-in: a script that writes its own path and each argument on a line.
std::string RecordingScript(const std::string& outputPath) {
  // Writes to a ".part" file and renames it at the end, so once the output file exists it is
  // complete, and WaitForTestFile need only look for its name. The path stands in single quotes
  // and must not contain one.
  return "#!/bin/sh\n{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
         outputPath + ".part' && mv '" + outputPath + ".part' '" + outputPath + "'\n";
}

// Looks up to 500 times, 10 ms apart, so it gives up with false after about 5 seconds.
bool WaitForTestFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    if (std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class UpdateDownloadTest : public TUpdateFixture {
 protected:
  UpdateDownloadTest() { FTrustedPem = CertificatePem(FCertificate); }

  TUpdateOptions DownloadOptions() const {
    TUpdateOptions options = BaseOptions();
    options.FUpdateUrl = FServer.Url("/kestrovaup.exe");
    return options;
  }
  void ServeUpdater(TRoute route) { FServer.SetRoute("/kestrovaup.exe", std::move(route)); }

  // Shows the dialog and fires its timer until it closes, as the dialog's event loop would.
  void RunDialog(TUpdateServices& services, TUpdateDownloadView& view, bool& timerPending,
                 const std::function<void(TUpdateDownload&)>& onCreated = {}) {
    // Built before the download that uses it, so it is destroyed after it.
    TWorkerThreads workers(FQueue, [this](const std::string& line) { FLog.Add("escaped: " + line); });
    TUpdateDownload download(services, workers, view);
    // Lets a progress callback reach the running download. It is cleared before the download goes
    // out of scope.
    FDownload = &download;
    if (onCreated) onCreated(download);
    download.Show();
    // The limit of ten rounds ends the loop even if each timer asks for another. The flag is
    // cleared before firing, because TimerFired may set it again.
    for (int step = 0; step < 10 && timerPending; ++step) {
      timerPending = false;
      download.TimerFired();
    }
    // Serves what is still queued while the download exists, so late calls show up in the test's
    // counts.
    FQueue.RunPending();
    FDownload = nullptr;
  }

  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FTemp.Path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Must stay declared before FServer, which takes its address.
  const TestCertificate FCertificate = TestCertificate::SelfSigned("127.0.0.1");
  TLoopbackHttpServer FServer{&FCertificate};  // https, trusted by the requests
  TSpyDownloadView FView;
  TUpdateDownload* FDownload = nullptr;
};

TEST_F(UpdateDownloadTest, DownloadsIntoAPrivateFolderAndStartsTheUpdaterWithItsArguments) {
  const std::string outputPath = FData.Path() + "/ran.txt";
  // This file appears only if a shell evaluates the run arguments.
  const std::string touched = FData.Path() + "/x";
  TRoute route;
  // The filler is one long shell comment: it makes the download large while the script still runs
  // the same. In pieces of 50000 bytes, just over 200000 bytes need five, enough for the progress
  // checks below.
  route.FBody = RecordingScript(outputPath) + "#" + std::string(200000, 'p') + "\n";
  route.FSlowPiece = 50000;
  route.FSlowPause = std::chrono::milliseconds(20);
  ServeUpdater(route);
  TUpdateOptions options = DownloadOptions();
  options.FUpdateBinaryRunArgs = "-silent \"$(touch " + touched + ")\" `id` a;b";
  // Starts a real process, unlike the launcher double, so the arguments are seen as the program
  // receives them.
  TSpawnLauncher launcher;
  TUpdateServices services = MakeServices(options, &launcher);
  RunDialog(services, FView, FView.FTimerPending);

  ASSERT_TRUE(WaitForTestFile(outputPath)) << ::testing::PrintToString(FLog.Lines());
  std::istringstream lines(ReadTestFile(outputPath));
  std::string program;
  std::getline(lines, program);
  std::vector<std::string> arguments;
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  // The quotes keep "$(touch ...)" together as one argument despite its blank and are themselves
  // removed. Everything else passes through as plain text, so four arguments arrive.
  EXPECT_EQ(arguments, (std::vector<std::string>{"-silent", "$(touch " + touched + ")", "`id`", "a;b"}));
  EXPECT_FALSE(std::filesystem::exists(touched));

  // The program ran from a folder of its own under the temp folder, closed to others.
  const std::filesystem::path programPath(program);
  EXPECT_EQ(programPath.filename(), "kestrovaup.exe");
  // Two levels up from the program is the temp folder, so exactly one folder lies between them.
  EXPECT_EQ(programPath.parent_path().parent_path(), std::filesystem::path(FTemp.Path()));
  struct stat info {};
  ASSERT_EQ(stat(programPath.parent_path().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: everything for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadTestFile(program), route.FBody);

  // Progress rose to the HEAD size.
  EXPECT_EQ(FView.FMaximum, static_cast<std::int64_t>(route.FBody.size()));
  ASSERT_FALSE(FView.FPositions.empty());
  EXPECT_TRUE(std::is_sorted(FView.FPositions.begin(), FView.FPositions.end()));
  EXPECT_EQ(FView.FPositions.back(), FView.FMaximum);
  EXPECT_GT(FView.FPositions.size(), 3u);

  EXPECT_EQ(FWindow.FTerminations, 1);
  EXPECT_EQ(FView.FCloses, 1);
  // The delay asked for is 500 ms, but RunDialog fires the timer at once, so the test does not
  // wait for it.
  EXPECT_EQ(FView.FTimers.front(), 500);
  const std::vector<std::string> expectedLog = {
      "Getting update file from " + options.FUpdateUrl + "...",
      "Received update file",
      "Update file size: " + std::to_string(route.FBody.size()) + " bytes",
      "Running update file with updatebinaryrunargs value of '" + options.FUpdateBinaryRunArgs + "'",
  };
  EXPECT_EQ(FLog.Lines(), expectedLog);
}

// Only a whole file that came over verified https is run; anything else is refused, says why,
// and leaves nothing behind. A later good update still runs.
TEST_F(UpdateDownloadTest, AnUnverifiedOrFailedDownloadStartsNothingAndSaysWhy) {
  TLoopbackHttpServer plain;
  const std::string updater = "#!/bin/sh\nexit 0\n";
  TRoute good;
  good.FBody = updater;
  plain.SetRoute("/kestrovaup.exe", good);
  TRoute toPlain;
  toPlain.FStatus = 302;
  // The first hop is verified https and only its target is not, so checking just the configured
  // address would miss this case.
  toPlain.FExtraHeaders = "Location: " + plain.Url("/kestrovaup.exe") + "\r\n";
  FServer.SetRoute("/to-plain", toPlain);
  struct TCase {
    const char* FName;
    TRoute FRoute;  // served at /kestrovaup.exe
    std::string FUrl;
    const char* FLogStart;
    const char* FReason;  // a part of the warning's reason
  };
  auto route = [](int status, std::string body, std::int64_t announced, bool noLength = false) {
    TRoute made;
    made.FStatus = status;
    made.FBody = std::move(body);
    made.FAnnouncedLength = announced;
    made.FAnnounceNoLength = noLength;
    return made;
  };
  // The short body announces 5000 bytes and sends 1000. The empty body is different: the transfer
  // itself succeeds, so the log gives a size of 0 bytes and the refusal comes afterwards.
  const TCase cases[] = {
      {"404", route(404, "gone", -1), "", "Error getting update file  (", "404"},
      {"short body", route(200, std::string(1000, 'b'), 5000), "", "Error getting update file  (",
       ""},
      {"no announced length", route(200, updater, -1, true), "", "Error getting update file  (",
       "did not announce the length"},
      {"empty body", route(200, "", -1), "", "Update file size: 0 bytes", "empty"},
      {"plain http address", route(200, updater, -1), plain.Url("/kestrovaup.exe"),
       "Error getting update file  (", "not an https address"},
      {"https redirected to http", route(200, updater, -1), FServer.Url("/to-plain"),
       "Error getting update file  (", "only https"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FName);
    ServeUpdater(c.FRoute);
    FView = {};
    FWindow = {};
    TUpdateOptions options = DownloadOptions();
    if (!c.FUrl.empty()) options.FUpdateUrl = c.FUrl;
    TUpdateServices services = MakeServices(options);
    // The log grows over all the cases, so the search below starts where this case began and
    // cannot match a line from an earlier one.
    const std::size_t logStart = FLog.Lines().size();
    RunDialog(services, FView, FView.FTimerPending);
    const auto lines = FLog.Lines();
    ASSERT_GE(lines.size(), logStart + 2);
    EXPECT_TRUE(std::any_of(lines.begin() + logStart, lines.end(), [&](const std::string& line) {
      return line.rfind(c.FLogStart, 0) == 0;
    })) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "Update file does not exist");
    EXPECT_EQ(FLauncher.FLaunches, 0);
    EXPECT_EQ(FWindow.FTerminations, 0);
    EXPECT_EQ(FView.FCloses, 1);
    ASSERT_EQ(FWindow.FBoxes.size(), 1u);
    EXPECT_EQ(FWindow.FBoxes[0].rfind("warning:The update could not be downloaded: ", 0), 0u);
    EXPECT_NE(FWindow.FBoxes[0].find(c.FReason), std::string::npos) << FWindow.FBoxes[0];
    // The private folder has to go as well, not only the file in it.
    EXPECT_TRUE(TempEntries().empty()) << ::testing::PrintToString(TempEntries());
  }
  EXPECT_TRUE(plain.Requests().empty());  // not even the plain hop's target was fetched

  ServeUpdater(good);
  FView = {};
  FWindow = {};
  TUpdateServices services = MakeServices(DownloadOptions());
  RunDialog(services, FView, FView.FTimerPending);
  ASSERT_EQ(FLauncher.FLaunches, 1);
  // After a good start the file must still be there once the download object is gone, because the
  // updater runs from it.
  EXPECT_EQ(ReadTestFile(FLauncher.FProgram), updater);
  EXPECT_EQ(FWindow.FTerminations, 1);
  EXPECT_TRUE(FWindow.FBoxes.empty());
}

TEST_F(UpdateDownloadTest, CancelOrCloseDuringASlowBodyAbortsAndStartsNothing) {
  TRoute route;
  route.FBody = std::string(400000, 'u');
  route.FSlowPiece = 20000;
  route.FSlowPause = std::chrono::milliseconds(200);  // the whole body would take 4 s
  ServeUpdater(route);
  for (const bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "cancel");
    FView = {};
    // Steps in once, at the first progress above zero. Later reports find the download already
    // cancelled and return.
    FView.FOnProgress = [this, byClose](std::int64_t position) {
      if (position <= 0 || FDownload->DownloadCancelled()) return;
      if (byClose) {
        FDownload->Closing();
      } else {
        FDownload->Cancel();
      }
    };
    TUpdateServices services = MakeServices(DownloadOptions());
    const auto started = std::chrono::steady_clock::now();
    RunDialog(services, FView, FView.FTimerPending);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(FLauncher.FLaunches, 0);
    EXPECT_EQ(FWindow.FTerminations, 0);
    EXPECT_TRUE(FWindow.FBoxes.empty());  // the user's own doing needs no word
    EXPECT_TRUE(TempEntries().empty()) << ::testing::PrintToString(TempEntries());
  }
}

TEST_F(UpdateDownloadTest, APlantedLinkInTheTempFolderIsNotFollowed) {
  const std::string victim = FData.Path() + "/victim";
  WriteTestFile(victim, "keep me");
  // Anything that saved the update straight into the temp folder under its plain name would write
  // through this link into the victim.
  std::filesystem::create_symlink(victim, FTemp.Path() + "/kestrovaup.exe");
  TRoute route;
  route.FBody = "#!/bin/sh\nexit 0\n";
  ServeUpdater(route);
  TUpdateServices services = MakeServices(DownloadOptions());
  RunDialog(services, FView, FView.FTimerPending);
  EXPECT_EQ(ReadTestFile(victim), "keep me");
  ASSERT_EQ(FLauncher.FLaunches, 1);
  EXPECT_NE(FLauncher.FProgram, FTemp.Path() + "/kestrovaup.exe");
  EXPECT_EQ(ReadTestFile(FLauncher.FProgram), route.FBody);
}

TEST_F(UpdateDownloadTest, TheOverrideFileIsCopiedAndStarted) {
  const std::string overridePath = FData.Path() + "/local-updater";
  WriteTestFile(overridePath, "local updater");
  TUpdateOptions options = DownloadOptions();
  options.FUpdateBinaryOverride = overridePath;
  options.FUpdateBinaryRunArgs = "/S";
  TUpdateServices services = MakeServices(options);
  RunDialog(services, FView, FView.FTimerPending);
  ASSERT_EQ(FLauncher.FLaunches, 1);
  EXPECT_EQ(ReadTestFile(FLauncher.FProgram), "local updater");
  EXPECT_EQ(FLauncher.FArguments, std::vector<std::string>{"/S"});
  // A copied file counts to a fixed 100 and not in bytes: the text here is only 13 bytes long.
  EXPECT_EQ(FView.FMaximum, 100);
  EXPECT_EQ(FView.FPositions.back(), 100);
  EXPECT_TRUE(FServer.Requests().empty());
  EXPECT_EQ(FLog.Lines().front(), "Using updatebinaryoverride option");

  // A missing override file: the warning, and nothing started.
  FView = {};
  FLauncher = {};
  // The services are reused and only the option changes; RunDialog builds a new download from
  // them.
  services.FOptions.FUpdateBinaryOverride = FData.Path() + "/missing";
  RunDialog(services, FView, FView.FTimerPending);
  EXPECT_EQ(FLauncher.FLaunches, 0);
  // FWindow is not reset after the first run, so a single box also shows that the good copy gave
  // no warning.
  EXPECT_EQ(FWindow.FBoxes, std::vector<std::string>{"warning:Update binary override file does not exist"});
  EXPECT_TRUE(FLog.Contains("updatebinaryoverride file did not exist"));
  EXPECT_EQ(FLog.Lines().back(), "Update file does not exist");
}

// A file is kept only when exactly the announced bytes arrived; otherwise it goes with the
// sink, so a cut download is never saved.
TEST(UpdateFileSinkTest, KeepsOnlyAWholeBodyOfTheAnnouncedLength) {
  struct TCase {
    const char* FName;
    std::int64_t FAnnounced;
    std::vector<std::string> FPieces;
    bool FKept;
  };
  // "Longer than announced" sends 3 and 2 bytes against 4, so it goes over with its second piece.
  // The last case is refused for the announced size alone, although only 4 bytes would come.
  const TCase cases[] = {
      {"whole", 10, {"abcd", "efghij"}, true},
      {"shorter than announced", 10, {"abcd"}, false},
      {"nothing of what was announced", 10, {}, false},
      {"longer than announced", 4, {"abc", "de"}, false},
      {"no length announced", -1, {"abcd"}, false},
      {"past the largest update", TUpdateFileSink::kMaxUpdateBytes + 1, {"abcd"}, false},
  };
  TScratchFolder temp;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FName);
    TPrivateDownloadFolder folder(temp.Path());
    std::vector<std::int64_t> progress;
    bool kept = false;
    {
      // The sink has a block of its own because an unfinished file is removed when the sink is
      // destroyed; the folder is looked at only after that.
      TUpdateFileSink sink(folder, "kestrovaup.exe",
                           [&progress](std::int64_t received) { progress.push_back(received); });
      try {
        // Begin, Append and Finish must come in this order. A refusal in any of them throws, so
        // "kept" is set only when Finish has accepted the body.
        sink.Begin(c.FAnnounced);
        for (const std::string& piece : c.FPieces) sink.Append(piece);
        EXPECT_EQ(sink.Finish(), c.FAnnounced);
        kept = true;
      } catch (const EHttpError&) {
      }
    }
    EXPECT_EQ(kept, c.FKept);
    EXPECT_EQ(std::filesystem::exists(folder.FilePath("kestrovaup.exe")), c.FKept);
    if (c.FKept) {
      EXPECT_EQ(ReadTestFile(folder.FilePath("kestrovaup.exe")), "abcdefghij");
      // Progress counts all bytes so far: 4 after the first piece, then 4 + 6 = 10.
      EXPECT_EQ(progress, (std::vector<std::int64_t>{4, 10}));
    }
  }
}

// A new file never opens an entry that is already there: not a file, not a planted link.
TEST(PrivateDownloadFolderTest, CreatingAnExistingNameFails) {
  TScratchFolder temp;
  const std::string victim = temp.Path() + "/victim";
  WriteTestFile(victim, "keep me");
  TPrivateDownloadFolder folder(temp.Path());
  TNewDownloadFile first = folder.CreateNewFile("kestrovaup.exe");
  first.Write("first");
  // Without the commit the file would go with its writer, and the name would be free again for the
  // loop below.
  first.Commit();
  std::filesystem::create_symlink(victim, folder.FilePath("linked"));
  for (const char* name : {"kestrovaup.exe", "linked"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(folder.CreateNewFile(name), std::system_error);
  }
  EXPECT_EQ(ReadTestFile(folder.FilePath("kestrovaup.exe")), "first");
  EXPECT_EQ(ReadTestFile(victim), "keep me");
  // A file not committed goes with its writer.
  { folder.CreateNewFile("unfinished").Write("part"); }
  EXPECT_FALSE(std::filesystem::exists(folder.FilePath("unfinished")));
}

TEST(UpdaterArgumentsTest, SplitsAtBlanksWithQuotedStretches) {
  // Quotes group text but do not end an argument, so pre"mid dle"post stays one. An empty pair of
  // quotes gives an empty argument, while blanks alone give none. An unclosed quote takes the rest
  // of the text. Shell characters have no meaning, so an unquoted $(touch x) is simply cut at its
  // blank.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  ", {}},
      {"/S  -x\tfile", {"/S", "-x", "file"}},
      {"\"a b\" c", {"a b", "c"}},
      {"pre\"mid dle\"post", {"premid dlepost"}},
      {"\"\"", {""}},
      {"\"unclosed rest", {"unclosed rest"}},
      {"$(touch x) `id` ;|&", {"$(touch", "x)", "`id`", ";|&"}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(SplitRunArgs(text), expected) << text;
}

}  // namespace
}  // namespace kestrova::update_test
