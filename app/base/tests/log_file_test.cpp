/*
 * Exercises TLogFile against real files in temporary folders and reads the result back line by
 * line. The first two tests inject a fixed clock, so whole lines can be compared; the threaded one
 * checks only the shape of the time. The last test captures stderr, where a log that cannot be
 * written has to report itself.
 */
#include "app/base/log_file.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/tests/environment_size.h"
#include "engine/core/tests/temp_directory.h"

namespace kestrova {
namespace {

std::vector<std::string> LinesOf(const std::string& fileName) {
  std::ifstream stream(fileName);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(LogFileTest, LinesCarryTheLocalTimeToTheMillisecond) {
  kolvex::testing::TempDirectory folder;
  TLocalTime time{2026, 3, 4, 5, 6, 7, 8};
  // The clock captures time by reference, so assigning to time below changes the stamp of the next
  // line without a new log object.
  TLogFile log(folder / "Kestrova.log", [&] { return time; });
  log.Append("Kestrova started");
  time = {2026, 12, 31, 23, 59, 59, 999};
  log.Append("Kestrova started");  // the same text again: a line of its own
  EXPECT_EQ(LinesOf(log.FileName()),
            (std::vector<std::string>{"2026-03-04 05:06:07.008 Kestrova started",
                                      "2026-12-31 23:59:59.999 Kestrova started"}));
}

// A message of megabytes (a value from a settings file) keeps its start and
// says how long it was; one of the longest kept is written whole.
TEST(LogFileTest, AnOverlongMessageIsCut) {
  kolvex::testing::TempDirectory folder;
  TLogFile log(folder / "Kestrova.log", [] { return TLocalTime{2026, 1, 2, 3, 4, 5, 6}; });
  // Exactly at the limit: the line must come out whole, with no note of its length.
  log.Append(std::string(kMaxLogMessageLength, 'k'));
  // 10 << 20 is 10485760 bytes, and the 30 characters in front make the 10485790 that the cut line
  // must state.
  log.Append("Getting update timestamp from " + std::string(10 << 20, 'u'));
  const std::vector<std::string> lines = LinesOf(log.FileName());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "2026-01-02 03:04:05.006 " + std::string(kMaxLogMessageLength, 'k'));
  // The limit counts the message alone, not the time before it or the note after it, so the fill
  // is the limit less the 30 leading characters.
  const std::string kept =
      "Getting update timestamp from " +
      std::string(kMaxLogMessageLength - std::string("Getting update timestamp from ").size(), 'u');
  EXPECT_EQ(lines[1], "2026-01-02 03:04:05.006 " + kept + "... (10485790 bytes in all)");
}

TEST(LogFileTest, FourThreadsNeverInterleaveALine) {
  kolvex::testing::TempDirectory folder;
  TLogFile log(folder / "Kestrova.log");
  // The environment variable can raise the count for a longer run; 500 lines per thread is the
  // default.
  const int linesPerThread = static_cast<int>(kolvex::testing::SizeFromEnvironment("KESTROVA_LOG_LINES", 500));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&log, t, linesPerThread] {
      // Each thread repeats its own letter 200 times, so a piece of another thread's line would
      // show up as a foreign letter.
      for (int i = 0; i < linesPerThread; ++i)
        log.Append("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                   std::string(200, static_cast<char>('a' + t)));
    });
  for (std::thread& thread : threads) thread.join();

  const std::regex shape(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} thread (\d) line (\d+) ([a-d])+)");
  // next[t] is the line number expected next from thread t; the threads may alternate in any
  // order, but each must count up from 0 without gaps.
  std::vector<int> next(4, 0);
  const std::vector<std::string> lines = LinesOf(log.FileName());
  ASSERT_EQ(lines.size(), static_cast<size_t>(4 * linesPerThread));
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int t = std::stoi(match[1]);
    // The pattern accepts any mix of a to d, so the last 200 characters are checked here to be the
    // thread's own letter.
    EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + t), line.size() - 200), std::string::npos);
    EXPECT_EQ(std::stoi(match[2]), next[t]++);  // each thread's lines in its order
  }
}

TEST(LogFileTest, ALogThatCannotBeWrittenNeverRaisesAndSaysSoOnce) {
  kolvex::testing::TempDirectory folder, target;
  // A link planted where the log goes is not followed.
  std::filesystem::create_symlink(target / "victim", folder / "Kestrova.log");
  // The first place fails because the folder "missing" is never created, the second because the
  // name is a link.
  const char* const places[] = {"missing/Kestrova.log", "Kestrova.log"};
  for (const char* place : places) {
    SCOPED_TRACE(place);
    TLogFile log(folder / place);
    ::testing::internal::CaptureStderr();
    log.Append("first");
    log.Append("second");
    const std::string reported = ::testing::internal::GetCapturedStderr();
    // Two failed appends must give one line on stderr: the second failure stays silent.
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_NE(reported.find(log.FileName()), std::string::npos) << reported;
  }
  // The link's target did not exist beforehand, so a log that followed the link would have created
  // it.
  EXPECT_FALSE(std::filesystem::exists(target / "victim"));
}

}  // namespace
}  // namespace kestrova
