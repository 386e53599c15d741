/*
 * Runs update checks through TUpdateMgr against an HTTP server on the loopback and looks at three
 * things: what the window double was told, what was logged and what the server was asked. A
 * typical test sets the local date and the served date, builds a manager from the fixture's
 * services and starts a check. The fetch runs on a worker, and its outcome reaches the window only
 * while the test serves FQueue, so the window is read after that. The window and log belong to the
 * fixture and outlast a manager, so loops reset FWindow between cases while the log keeps growing.
 * A few tests skip the fetch and hand the manager a result directly.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <thread>

#include "app/update/database_date.h"
#include "loopback_http_server.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

constexpr double kLocalDate = 45366.5;  // 15 March 2024, noon
// Dates count in days, so a second is 1/86400, about 0.0000116. A double near 45366 has steps of
// about 7e-12, so adding or taking one second gives a truly different date.
constexpr double kOneSecond = 1.0 / 86400;

// The server is a member, and gtest builds a new fixture for each test, so routes and recorded
// requests never carry over from one test to another.
class UpdateCheckTest : public TUpdateFixture {
 protected:
  // The default path is the one ServeStamp fills. A test that wants the fetch itself to fail
  // passes a path it gave no route, such as "/missing".
  TUpdateOptions CheckOptions(const std::string& path = "/stamp") const {
    TUpdateOptions options = BaseOptions();
    options.FTimestampUrl = FServer.Url(path);
    return options;
  }
  // Uses the same encoding as the served stamp, so the two dates can be made exactly equal.
  void WriteSystemDat(double date) { WriteTestFile(FData.Path() + "/System.dat", EncodeDatabaseDate(date)); }
  // May be called again within a test: the loops count on the newest body being the one served.
  void ServeStamp(const std::string& body) {
    TRoute route;
    route.FBody = body;
    FServer.SetRoute("/stamp", route);
  }
  // Runs one check to its end, as the GUI thread would.
  void RunCheck(TUpdateMgr& mgr, bool isActiveRequest) {
    mgr.CheckUpdateAvailability(isActiveRequest);
    // The worker's result waits in the queue until this thread serves it, so a plain wait on the
    // flag would leave the window untouched. Callers read the window straight afterwards, which
    // means the result must be delivered no later than the flag drops.
    FQueue.RunUntil([&mgr] { return !mgr.CheckUpdateThreadIsRunning(); });
  }

  TLoopbackHttpServer FServer;
};

TEST_F(UpdateCheckTest, ComparesTheTimestampWithSystemDat) {
  struct TCase {
    const char* FName;
    bool FHasSystemDat;
    double FRemote;
    bool FAvailable;
  };
  // Only a strictly newer remote date counts as an update. With 45366.5 in System.dat, the same
  // value gives false and one second more gives true. Without System.dat any valid date is an
  // update, even 1.0, which is the last day of 1899.
  const TCase cases[] = {
      {"equal", true, kLocalDate, false},
      {"one second newer", true, kLocalDate + kOneSecond, true},
      {"one second older", true, kLocalDate - kOneSecond, false},
      {"no System.dat", false, 1.0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FName);
    // The data folder lasts for the whole test, so the file from the case before would still be
    // there in the "no System.dat" case. Removing a file that does not exist is no error here.
    std::filesystem::remove(FData.Path() + "/System.dat");
    if (c.FHasSystemDat) WriteSystemDat(kLocalDate);
    ServeStamp(EncodeDatabaseDate(c.FRemote));
    FWindow = {};
    // The date in the label comes from the window and not from System.dat: the last case has no
    // file and still expects March 15, 2024.
    FWindow.FDatabaseDate = kLocalDate;
    TUpdateMgr mgr(MakeServices(CheckOptions()));
    RunCheck(mgr, false);
    ASSERT_EQ(FWindow.FResults.size(), 1u);
    // The pair holds whether the user asked for the check, then whether an update is available.
    EXPECT_EQ(FWindow.FResults[0], std::make_pair(false, c.FAvailable));
    EXPECT_EQ(FWindow.FStatus, c.FAvailable ? "Database dated March 15, 2024 - Update is Avaialble"
                                            : "Database dated March 15, 2024 - Up to Date!");
    EXPECT_EQ(FWindow.FColour, c.FAvailable ? TUpdateWindow::TStatusColour::Red
                                            : TUpdateWindow::TStatusColour::Green);
  }
}

// The log's words are the system's own, its spelling included: readers of
// older logs search for them.
TEST_F(UpdateCheckTest, LogsTheCheckAsWritten) {
  WriteSystemDat(kLocalDate);
  ServeStamp(EncodeDatabaseDate(kLocalDate));
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  RunCheck(mgr, true);
  const std::vector<std::string> expected = {
      "Checking update availablility (active)...",
      "Getting update timestamp from " + FServer.Url("/stamp") + "...",
      "Received update timestamp",
      "Update is not available",
  };
  // The whole list is compared, so an extra line, a lost line or a changed order fails too.
  EXPECT_EQ(FLog.Lines(), expected);
  // An ASSERT, because the next line indexes the first request.
  ASSERT_EQ(FServer.Requests().size(), 1u);
  EXPECT_EQ(FServer.Requests()[0].FHeaders["user-agent"], "Mozilla/5.0 (compatable; Kestrova)");
}

// The shipped options name no update address: nothing is fetched, a check the user asked for
// says so in plain words, an automatic one only logs it.
TEST_F(UpdateCheckTest, WithoutAnUpdateAddressTheUserIsToldAndNothingIsFetched) {
  for (const bool isActiveRequest : {true, false}) {
    SCOPED_TRACE(isActiveRequest);
    FWindow = {};
    // A marker text tells a label that was left alone from one that was overwritten, even with
    // nothing.
    FWindow.FStatus = "before";
    TUpdateMgr mgr(MakeServices(BaseOptions()));
    RunCheck(mgr, isActiveRequest);
    EXPECT_FALSE(mgr.CheckUpdateThreadIsRunning());
    EXPECT_EQ(FWindow.FBoxes,
              isActiveRequest
                  ? std::vector<std::string>{"info:No update address is set, so Kestrova "
                                             "cannot check for an update."}
                  : std::vector<std::string>{});
    EXPECT_TRUE(FWindow.FResults.empty());
    EXPECT_EQ(FWindow.FStatus, "before");
    EXPECT_EQ(FLog.Lines().back(),
              "No update address is set (option timestampurl); the check is not made");
  }
  EXPECT_TRUE(FServer.Requests().empty());
}

TEST_F(UpdateCheckTest, ABodyThatIsNoDateIsNotAvailableAndLeavesTheLabel) {
  // The first three bodies have the wrong length for a date, with 7 and 9 lying on either side of
  // the 8 bytes of a double. The last two are doubles but name no day, and infinity would compare
  // as newer than any local date if it were let through.
  const std::pair<const char*, std::string> cases[] = {
      {"7 bytes", std::string(7, '\x40')},
      {"9 bytes", std::string(9, '\x40')},
      {"empty", ""},
      {"+infinity", EncodeDatabaseDate(std::numeric_limits<double>::infinity())},
      {"not a number", EncodeDatabaseDate(std::numeric_limits<double>::quiet_NaN())},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    ServeStamp(body);
    FWindow = {};
    FWindow.FStatus = "before";
    TUpdateMgr mgr(MakeServices(CheckOptions()));
    RunCheck(mgr, false);
    ASSERT_EQ(FWindow.FResults.size(), 1u);
    // This test writes no System.dat, and a missing file makes any accepted date an update, so
    // false here means the body was refused as a date. The result is still delivered, unlike after
    // a failed fetch, which delivers none.
    EXPECT_EQ(FWindow.FResults[0], std::make_pair(false, false));
    EXPECT_EQ(FWindow.FStatus, "before");
  }
}

TEST_F(UpdateCheckTest, OverridesApplyOnlyAfterASuccessfulFetch) {
  WriteSystemDat(kLocalDate);
  // Equal dates alone would give "not available", so the true expected for "T" can come only from
  // the override.
  ServeStamp(EncodeDatabaseDate(kLocalDate));
  for (const char* override : {"T", "F"}) {
    SCOPED_TRACE(override);
    FWindow = {};
    TUpdateOptions options = CheckOptions();
    options.FUpdateCheckResultOverride = override;
    TUpdateMgr mgr(MakeServices(options));
    RunCheck(mgr, false);
    ASSERT_EQ(FWindow.FResults.size(), 1u);
    EXPECT_EQ(FWindow.FResults[0].second, std::string(override) == "T");
    EXPECT_TRUE(FLog.Contains("Using updatecheckresultoverride option"));
  }
  // An unreachable endpoint: the error is logged, nothing else happens.
  FWindow = {};
  TUpdateOptions options = CheckOptions("/missing");
  // With "T" set, a check that applied the override before looking at the fetch would report an
  // update here.
  options.FUpdateCheckResultOverride = "T";
  TUpdateMgr mgr(MakeServices(options));
  RunCheck(mgr, true);
  EXPECT_TRUE(FWindow.FResults.empty());
  EXPECT_TRUE(FWindow.FStatus.empty());
  const auto lines = FLog.Lines();
  // rfind with position 0 can match only at the start of the line, so this is a "starts with"
  // test. The reason in the brackets is left open.
  EXPECT_EQ(lines.back().rfind("Error getting update timestamp (", 0), 0u) << lines.back();
}

// The date request reads what a date can be and no more: a huge answer is left unread.
TEST_F(UpdateCheckTest, AHugeAnswerIsNotReadIntoMemory) {
  TRoute huge;
  // 300 << 20 is 314,572,800 bytes, far more than any date needs.
  huge.FGeneratedBytes = std::int64_t{300} << 20;
  FServer.SetRoute("/stamp", huge);
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  const auto started = std::chrono::steady_clock::now();
  RunCheck(mgr, false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(FWindow.FResults.size(), 1u);
  // Too long an answer is treated like any other body that is no date: a result of "not
  // available", not an error.
  EXPECT_EQ(FWindow.FResults[0], std::make_pair(false, false));
  // The server counts what it could send once the client has left: no more than the socket
  // buffers took.
  std::int64_t sent = 0;
  // The count is filled in only after the server notices that the client has gone, so it is polled
  // for up to 500 times 10 ms, or 5 seconds. The loop stops at the first count above zero.
  for (int i = 0; i < 500 && sent == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sent = FServer.Requests().at(0).FBodyBytesSent;
  }
  EXPECT_GT(sent, 0);
  // 32 MiB is about a tenth of the 300 MiB on offer. That leaves ample room for socket buffers and
  // still fails if the client reads the body through.
  EXPECT_LT(sent, std::int64_t{32} << 20);
}

TEST_F(UpdateCheckTest, AStalledServerTimesOutAndClearsTheRunningFlag) {
  TRoute stall;
  stall.FStallBeforeAnswer = true;
  FServer.SetRoute("/stamp", stall);
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  const auto started = std::chrono::steady_clock::now();
  RunCheck(mgr, false);
  // The server sends no answer, so only a time limit on the client's side can end this check.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(mgr.CheckUpdateThreadIsRunning());
  // A timeout is a failed fetch, so the window hears nothing, not even "not available".
  EXPECT_TRUE(FWindow.FResults.empty());
}

TEST_F(UpdateCheckTest, ASecondAutomaticCheckWhileOneRunsIsDropped) {
  TRoute slow;
  slow.FBody = EncodeDatabaseDate(kLocalDate);
  // The date goes out in pieces of 4 bytes with pauses of 200 ms, which keeps the first check
  // running while the second is asked for.
  slow.FSlowPiece = 4;
  slow.FSlowPause = std::chrono::milliseconds(200);
  FServer.SetRoute("/stamp", slow);
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  mgr.CheckUpdateAvailability(false);
  EXPECT_TRUE(mgr.CheckUpdateThreadIsRunning());  // set before the worker's first step
  mgr.CheckUpdateAvailability(false);
  FQueue.RunUntil([&mgr] { return !mgr.CheckUpdateThreadIsRunning(); });
  // One request and one result show that the second call was dropped and not kept for later.
  EXPECT_EQ(FServer.Requests().size(), 1u);
  EXPECT_EQ(FWindow.FResults.size(), 1u);
  // An active request waits for the running check and then makes its own.
  mgr.CheckUpdateAvailability(false);
  RunCheck(mgr, true);
  // One from before, one from the automatic check just started and one from the active request
  // make three. If the active request were dropped like an automatic one, there would be two.
  EXPECT_EQ(FServer.Requests().size(), 3u);
  EXPECT_EQ(FWindow.FResults.size(), 3u);
}

// The program's exit ends the manager: a check that trickles in must not hold it.
TEST_F(UpdateCheckTest, EndingTheManagerDuringASlowCheckEndsItWithinASecond) {
  TRoute trickle;  // 2 bytes a second, above the low-speed limit
  // The body has more than 100 bytes, which at one byte every 500 ms takes over 50 seconds. Even
  // the first 8 bytes need several seconds, so an end within one second can only come from
  // breaking off the transfer.
  trickle.FBody = EncodeDatabaseDate(kLocalDate + 1) + std::string(100, 'x');
  trickle.FSlowPiece = 1;
  trickle.FSlowPause = std::chrono::milliseconds(500);
  FServer.SetRoute("/stamp", trickle);
  // Held by pointer so that the test can destroy the manager at a chosen moment and time it.
  auto mgr = std::make_unique<TUpdateMgr>(MakeServices(CheckOptions()));
  mgr->CheckUpdateAvailability(true);
  // Waits up to 5 seconds for the request to arrive, so that the manager is ended during a
  // transfer and not before the worker has connected.
  for (int i = 0; i < 500 && FServer.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // a byte or two has come
  const auto ending = std::chrono::steady_clock::now();
  mgr.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, std::chrono::seconds(1));
  FQueue.RunPending();  // what the worker posted is dropped with the manager
  // A posted call that outlived the manager would have run just above, against an object already
  // destroyed.
  EXPECT_TRUE(FWindow.FResults.empty());
  // This was an asked check, and those show a box when they fail; being ended with the manager
  // must not count as such a failure.
  EXPECT_TRUE(FWindow.FBoxes.empty());
}

// A check the user asked for says why it failed; an automatic one only logs it.
TEST_F(UpdateCheckTest, AFailedAskedCheckTellsTheUserWhy) {
  // Declared before the server that is given its address, so it is destroyed after it. The test
  // does not add it to FTrustedPem, which is what makes the connection fail.
  const TestCertificate stranger = TestCertificate::SelfSigned("127.0.0.1");
  TLoopbackHttpServer untrusted(&stranger);
  // The path does have a route, so the failure in this case comes from the certificate and not
  // from a missing page.
  untrusted.SetRoute("/stamp", TRoute{});
  TRoute loop;
  loop.FStatus = 302;
  // The path redirects to itself, so the check ends only if the client limits how many redirects
  // it follows.
  loop.FExtraHeaders = "Location: /loop\r\n";
  FServer.SetRoute("/loop", loop);
  std::string downUrl;
  {
    // The server lives only inside this block. Its address is kept while nothing listens there any
    // more.
    TLoopbackHttpServer gone;
    downUrl = gone.Url("/stamp");
  }
  const std::pair<const char*, std::string> cases[] = {
      {"404", FServer.Url("/missing")},
      {"server down", downUrl},
      {"certificate no one trusts", untrusted.Url("/stamp")},
      {"redirect loop", FServer.Url("/loop")},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    for (const bool isActiveRequest : {true, false}) {
      FWindow = {};
      TUpdateOptions options = BaseOptions();
      options.FTimestampUrl = url;
      TUpdateMgr mgr(MakeServices(options));
      RunCheck(mgr, isActiveRequest);
      EXPECT_TRUE(FWindow.FResults.empty());
      if (!isActiveRequest) {
        EXPECT_TRUE(FWindow.FBoxes.empty());
        continue;
      }
      ASSERT_EQ(FWindow.FBoxes.size(), 1u);
      const std::string& box = FWindow.FBoxes[0];
      EXPECT_EQ(box.rfind("warning:The check for an update failed: ", 0), 0u) << box;
      // The reason is the one the log has.
      const std::string logged = FLog.Lines().back();
      // Cuts the reason out of the box text. The first ": " is the one after "failed", because the
      // colon in "warning:The" has no space behind it, and everything after it must appear in the
      // log line.
      EXPECT_NE(logged.find(box.substr(box.find(": ") + 2)), std::string::npos) << logged;
    }
  }
}

TEST_F(UpdateCheckTest, AResultWhileTheUpdateQuestionOrDialogShowsIsIgnored) {
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  FWindow.FAnswerYes = true;
  int shown = 0;
  // Runs while the dialog shows, standing in for events that a dialog's own loop would serve. All
  // three calls below must do nothing: a second available result, a "no update" result that would
  // otherwise show a message, and a direct start of the update.
  FWindow.FWhileUpdateDialogShows = [&mgr, &shown] {
    if (++shown > 1) return;  // a faulty guard would recurse without end
    mgr.UpdateCheckResult(true, true);
    mgr.UpdateCheckResult(true, false);
    mgr.PerformUpdate();
  };
  mgr.UpdateCheckResult(false, true);
  // The single box is the question from the outer call.
  EXPECT_EQ(FWindow.FBoxes.size(), 1u);
  EXPECT_EQ(FWindow.FUpdateDialogs, 1);
  // Once the dialog has closed, a later result asks again.
  FWindow.FWhileUpdateDialogShows = nullptr;
  // The guard has to be released when the dialog closes, or this result would be ignored as well.
  mgr.UpdateCheckResult(true, true);
  EXPECT_EQ(FWindow.FBoxes.size(), 2u);
  EXPECT_EQ(FWindow.FUpdateDialogs, 2);
}

TEST_F(UpdateCheckTest, TheStartRemovesOnlyDownloadFoldersOfEarlierUpdates) {
  // Despite the variable's name, this is the folder that must disappear. It holds a file and a
  // filled subfolder, so the removal has to be recursive.
  const std::string kept = FTemp.Path() + "/kestrova-update-Ab12Cd";
  std::filesystem::create_directories(kept + "/unpacked");
  WriteTestFile(kept + "/kestrovaup.exe", "old updater");
  WriteTestFile(kept + "/unpacked/part", "old part");
  const std::string victim = FData.Path() + "/victim";
  std::filesystem::create_directory(victim);
  WriteTestFile(victim + "/keep", "keep me");
  // The link's name matches the pattern but its target lies outside the temp folder. Following it
  // would delete the victim's file.
  std::filesystem::create_directory_symlink(victim, FTemp.Path() + "/kestrova-update-link00");
  WriteTestFile(FTemp.Path() + "/kestrova-update-file00", "not a folder");
  std::filesystem::create_directory(FTemp.Path() + "/other");
  // Another user's folder, where the test may make one (as root): not ours to remove.
  const std::string foreign = FTemp.Path() + "/kestrova-update-Other0";
  std::filesystem::create_directory(foreign);
  // Giving a folder away needs root. For an ordinary user the call fails and the folder stays the
  // user's own.
  const bool hasForeign = chown(foreign.c_str(), 65534, 65534) == 0;
  // Constructing the manager is enough to trigger the removal; no check is started.
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  // As root the folder belongs to someone else and must stay. Otherwise it is one more leftover of
  // the same user and must go, so both sides are false.
  EXPECT_EQ(std::filesystem::exists(foreign), hasForeign);
  EXPECT_FALSE(std::filesystem::exists(kept));
  EXPECT_EQ(ReadTestFile(victim + "/keep"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(FTemp.Path() + "/kestrova-update-link00"));
  EXPECT_TRUE(std::filesystem::exists(FTemp.Path() + "/kestrova-update-file00"));
  EXPECT_TRUE(std::filesystem::exists(FTemp.Path() + "/other"));
}

TEST_F(UpdateCheckTest, AnUnusableProxyEndsTheCheckWithoutAResult) {
  ServeStamp(EncodeDatabaseDate(kLocalDate));
  TUpdateServices services = MakeServices(CheckOptions());
  // Replaced before the services are moved into the manager. The exception has to be caught inside
  // the check, and the running flag must still drop, because RunCheck waits for it.
  services.FProxyLookup = []() -> std::optional<THttpProxy> {
    throw std::invalid_argument("no port");
  };
  TUpdateMgr mgr(std::move(services));
  RunCheck(mgr, false);
  EXPECT_TRUE(FWindow.FResults.empty());
  // An unusable proxy must not lead to a direct connection instead.
  EXPECT_TRUE(FServer.Requests().empty());
  EXPECT_TRUE(FLog.Contains("Update check stopped by an error (no port)"));
}

TEST_F(UpdateCheckTest, TheResultLeadsToTheMessageOrQuestion) {
  struct TCase {
    bool FActive;
    bool FAvailable;
    bool FAnswerYes;
    std::vector<std::string> FBoxes;
    int FDialogs;
  };
  const std::string question =
      "question:An update is available.  Do you want to download and install it now?";
  // Without an update, only a user who asked gets a message. With one, both kinds of check ask the
  // same question, and the dialog opens only after a yes.
  const TCase cases[] = {
      {true, false, false, {"info:You already have the latest version:  March 15, 2024"}, 0},
      {false, false, false, {}, 0},
      {true, true, true, {question}, 1},
      {false, true, true, {question}, 1},
      {false, true, false, {question}, 0},
  };
  // One manager serves all the cases, so its guard against overlapping results must be free again
  // after each of them.
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  for (const TCase& c : cases) {
    FWindow = {};
    FWindow.FDatabaseDate = kLocalDate;
    FWindow.FAnswerYes = c.FAnswerYes;
    mgr.UpdateCheckResult(c.FActive, c.FAvailable);
    EXPECT_EQ(FWindow.FBoxes, c.FBoxes);
    EXPECT_EQ(FWindow.FUpdateDialogs, c.FDialogs);
  }
}

TEST(DatabaseDateTest, FormatsTheFullMonthAndDay) {
  // Day 0 is December 30, 1899, and the fraction is the time of day, so 45366.99 is still March 15
  // and must not round up to the 16th. The other values cover a leap day and a day before the
  // start of the count.
  const std::pair<double, const char*> cases[] = {
      {0, "December 30, 1899"}, {2, "January 1, 1900"}, {45366.99, "March 15, 2024"},
      {45351, "February 29, 2024"}, {-1, "December 29, 1899"},
  };
  for (const auto& [date, text] : cases) EXPECT_EQ(FormatDatabaseDate(date), text) << date;
  EXPECT_EQ(DecodeDatabaseDate(EncodeDatabaseDate(45365.5)), 45365.5);
  // Seven bytes are one short of a double, and the answer is an empty optional, not an exception.
  EXPECT_EQ(DecodeDatabaseDate("1234567"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::update_test
