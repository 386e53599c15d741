#include <gtest/gtest.h>

#include "app/update/database_date.h"
#include "loopback_http_server.h"
#include "update_fixture.h"

namespace kestrova::update_test {
namespace {

constexpr double kLocalDate = 45366.5;  // 15 March 2024, noon
constexpr double kOneSecond = 1.0 / 86400;

class UpdateCheckTest : public TUpdateFixture {
 protected:
  TUpdateOptions CheckOptions(const std::string& path = "/stamp") const {
    TUpdateOptions options = BaseOptions();
    options.FTimestampUrl = FServer.Url(path);
    return options;
  }
  void WriteSystemDat(double date) { WriteTestFile(FData.Path() + "/System.dat", EncodeDatabaseDate(date)); }
  void ServeStamp(const std::string& body) {
    TRoute route;
    route.FBody = body;
    FServer.SetRoute("/stamp", route);
  }
  // Runs one check to its end, as the GUI thread would.
  void RunCheck(TUpdateMgr& mgr, bool isActiveRequest) {
    mgr.CheckUpdateAvailability(isActiveRequest);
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
  const TCase cases[] = {
      {"equal", true, kLocalDate, false},
      {"one second newer", true, kLocalDate + kOneSecond, true},
      {"one second older", true, kLocalDate - kOneSecond, false},
      {"no System.dat", false, 1.0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.FName);
    std::filesystem::remove(FData.Path() + "/System.dat");
    if (c.FHasSystemDat) WriteSystemDat(kLocalDate);
    ServeStamp(EncodeDatabaseDate(c.FRemote));
    FWindow = {};
    FWindow.FDatabaseDate = kLocalDate;
    TUpdateMgr mgr(MakeServices(CheckOptions()));
    RunCheck(mgr, false);
    ASSERT_EQ(FWindow.FResults.size(), 1u);
    EXPECT_EQ(FWindow.FResults[0], std::make_pair(false, c.FAvailable));
    EXPECT_EQ(FWindow.FStatus, c.FAvailable ? "Database dated March 15, 2024 - Update is Avaialble"
                                            : "Database dated March 15, 2024 - Up to Date!");
    EXPECT_EQ(FWindow.FColour, c.FAvailable ? TUpdateWindow::TStatusColour::Red
                                            : TUpdateWindow::TStatusColour::Green);
  }
}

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
  EXPECT_EQ(FLog.Lines(), expected);
  ASSERT_EQ(FServer.Requests().size(), 1u);
  EXPECT_EQ(FServer.Requests()[0].FHeaders["user-agent"], "Mozilla/5.0 (compatable; Kestrova)");
}

TEST_F(UpdateCheckTest, ABodyOfAnotherSizeIsNotAvailableAndLeavesTheLabel) {
  for (const std::size_t size : {7u, 9u, 0u}) {
    SCOPED_TRACE(size);
    ServeStamp(std::string(size, '\x40'));
    FWindow = {};
    FWindow.FStatus = "before";
    TUpdateMgr mgr(MakeServices(CheckOptions()));
    RunCheck(mgr, false);
    ASSERT_EQ(FWindow.FResults.size(), 1u);
    EXPECT_EQ(FWindow.FResults[0], std::make_pair(false, false));
    EXPECT_EQ(FWindow.FStatus, "before");
  }
}

TEST_F(UpdateCheckTest, OverridesApplyOnlyAfterASuccessfulFetch) {
  WriteSystemDat(kLocalDate);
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
  options.FUpdateCheckResultOverride = "T";
  TUpdateMgr mgr(MakeServices(options));
  RunCheck(mgr, true);
  EXPECT_TRUE(FWindow.FResults.empty());
  EXPECT_TRUE(FWindow.FStatus.empty());
  const auto lines = FLog.Lines();
  EXPECT_EQ(lines.back().rfind("Error getting update timestamp (", 0), 0u) << lines.back();
}

TEST_F(UpdateCheckTest, AStalledServerTimesOutAndClearsTheRunningFlag) {
  TRoute stall;
  stall.FStallBeforeAnswer = true;
  FServer.SetRoute("/stamp", stall);
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  const auto started = std::chrono::steady_clock::now();
  RunCheck(mgr, false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(mgr.CheckUpdateThreadIsRunning());
  EXPECT_TRUE(FWindow.FResults.empty());
}

TEST_F(UpdateCheckTest, ASecondAutomaticCheckWhileOneRunsIsDropped) {
  TRoute slow;
  slow.FBody = EncodeDatabaseDate(kLocalDate);
  slow.FSlowPiece = 4;
  slow.FSlowPause = std::chrono::milliseconds(200);
  FServer.SetRoute("/stamp", slow);
  TUpdateMgr mgr(MakeServices(CheckOptions()));
  mgr.CheckUpdateAvailability(false);
  EXPECT_TRUE(mgr.CheckUpdateThreadIsRunning());  // set before the worker's first step
  mgr.CheckUpdateAvailability(false);
  FQueue.RunUntil([&mgr] { return !mgr.CheckUpdateThreadIsRunning(); });
  EXPECT_EQ(FServer.Requests().size(), 1u);
  EXPECT_EQ(FWindow.FResults.size(), 1u);
  // An active request waits for the running check and then makes its own.
  mgr.CheckUpdateAvailability(false);
  RunCheck(mgr, true);
  EXPECT_EQ(FServer.Requests().size(), 3u);
  EXPECT_EQ(FWindow.FResults.size(), 3u);
}

TEST_F(UpdateCheckTest, AnUnusableProxyEndsTheCheckWithoutAResult) {
  ServeStamp(EncodeDatabaseDate(kLocalDate));
  TUpdateServices services = MakeServices(CheckOptions());
  services.FProxyLookup = []() -> std::optional<THttpProxy> {
    throw std::invalid_argument("no port");
  };
  TUpdateMgr mgr(std::move(services));
  RunCheck(mgr, false);
  EXPECT_TRUE(FWindow.FResults.empty());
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
  const TCase cases[] = {
      {true, false, false, {"info:You already have the latest version:  March 15, 2024"}, 0},
      {false, false, false, {}, 0},
      {true, true, true, {question}, 1},
      {false, true, true, {question}, 1},
      {false, true, false, {question}, 0},
  };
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
  const std::pair<double, const char*> cases[] = {
      {0, "December 30, 1899"}, {2, "January 1, 1900"}, {45366.99, "March 15, 2024"},
      {45351, "February 29, 2024"}, {-1, "December 29, 1899"},
  };
  for (const auto& [date, text] : cases) EXPECT_EQ(FormatDatabaseDate(date), text) << date;
  EXPECT_EQ(DecodeDatabaseDate(EncodeDatabaseDate(45365.5)), 45365.5);
  EXPECT_EQ(DecodeDatabaseDate("1234567"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::update_test
