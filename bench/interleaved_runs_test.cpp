// The interleaved timing takes turns, times only what a figure owes, and
// stops at the first answer that differs between contenders.
#include "bench/interleaved_runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kolvex::bench {
namespace {

// A contender that logs its calls ("A begin", "A 1.0" for part 1 of step
// 0, ...) and answers each step with the step's number, or with Wrong at
// step WrongStep.
TContender Logged(const std::string& Name, std::vector<std::string>& Log, int32_t WrongStep = -1) {
  TContender contender;
  contender.Name = Name;
  contender.Begin = [&Log, Name] { Log.push_back(Name + " begin"); };
  for (int32_t part = 1; part <= 2; ++part)
    contender.Parts.push_back([&Log, Name, part, WrongStep](int32_t Step) {
      Log.push_back(Name + " " + std::to_string(part) + "." + std::to_string(Step));
      return TAnswer{Step == WrongStep ? -7.0 : Step, 0};
    });
  contender.Settle = [&Log, Name] { Log.push_back(Name + " settle"); };
  contender.End = [&Log, Name] { Log.push_back(Name + " end"); };
  return contender;
}

TEST(InterleavedRuns, ContendersTakeTurnsBatchByBatchInARotatingOrder) {
  std::vector<std::string> log;
  std::vector<TContender> contenders = {Logged("A", log), Logged("B", log), Logged("C", log)};
  std::vector<int32_t> repetitions;
  const TSamples samples = RunInterleaved(
      contenders, {/*WarmUpSteps=*/1, /*TimedSteps=*/1, /*Repetitions=*/3},
      [&](int32_t Repetition) {
        repetitions.push_back(Repetition);
        log.push_back("draw");
      },
      [](int32_t) { return std::string(); });

  EXPECT_EQ(repetitions, (std::vector<int32_t>{0, 1, 2}));
  const auto batch = [](const std::string& Name) {
    return std::vector<std::string>{Name + " begin", Name + " 1.0",    Name + " 2.0", Name + " 1.1",
                                    Name + " 2.1",   Name + " settle", Name + " end"};
  };
  std::vector<std::string> expected;
  for (const std::string order : {"ABC", "BCA", "CAB"}) {
    expected.push_back("draw");
    for (char name : order) {
      const std::vector<std::string> calls = batch(std::string(1, name));
      expected.insert(expected.end(), calls.begin(), calls.end());
    }
  }
  EXPECT_EQ(log, expected);
  // A sample per contender, part and repetition.
  ASSERT_EQ(samples.size(), 3u);
  for (const auto& contender : samples) {
    ASSERT_EQ(contender.size(), 2u);
    for (const auto& part : contender) EXPECT_EQ(part.size(), 3u);
  }
}

TEST(InterleavedRuns, AnAnswerThatDiffersEndsTheRunNamingStepAndContenders) {
  for (int32_t wrongStep : {0, 2}) {  // a warm-up step's answer counts too
    std::vector<std::string> log;
    std::vector<TContender> contenders = {Logged("Kolvex", log), Logged("SQLite", log, wrongStep)};
    try {
      RunInterleaved(
          contenders, {1, 2, 5}, [](int32_t) {},
          [](int32_t Step) { return "draw " + std::to_string(Step); });
      ADD_FAILURE() << "no disagreement at step " << wrongStep;
    } catch (const TDisagreement& disagreement) {
      const std::string message = disagreement.what();
      EXPECT_NE(message.find("step " + std::to_string(wrongStep) + " (draw " +
                             std::to_string(wrongStep) + ")"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("Kolvex answers " + std::to_string(wrongStep) + " 0, SQLite -7 0"),
                std::string::npos)
          << message;
    }
    // It ends after the first repetition.
    EXPECT_EQ(log.back(), "SQLite end");
    EXPECT_EQ(std::count(log.begin(), log.end(), "Kolvex begin"), 1);
  }
}

// Warm-up steps and Begin and End are not timed; Settle is, with the last
// part. The pauses are long enough that a busy machine's scheduling does
// not blur them.
TEST(InterleavedRuns, OnlyTimedStepsAndSettleCount) {
  static constexpr std::chrono::milliseconds kPause{40};
  TContender contender;
  contender.Name = "A";
  contender.Begin = [] { std::this_thread::sleep_for(kPause); };
  contender.Parts = {[](int32_t Step) {
                       if (Step == 0) std::this_thread::sleep_for(kPause);  // the warm-up
                       return TAnswer{};
                     },
                     [](int32_t) { return TAnswer{}; }};
  contender.Settle = [] { std::this_thread::sleep_for(kPause); };
  contender.End = [] { std::this_thread::sleep_for(kPause); };
  std::vector<TContender> contenders = {contender};
  const TSamples samples = RunInterleaved(
      contenders, {1, 2, 1}, [](int32_t) {}, [](int32_t) { return std::string(); });
  const double pause = std::chrono::duration<double>(kPause).count();
  EXPECT_LT(samples[0][0][0], pause / 4);
  // Settle's time shared among the two timed steps.
  EXPECT_GE(samples[0][1][0], pause / 2);
}

TEST(InterleavedRuns, SummaryIsTheMedianAndTheRange) {
  const TSummary odd = Summarize({5, 1, 4, 2, 3});
  EXPECT_EQ(odd.Median, 3);
  EXPECT_EQ(odd.Min, 1);
  EXPECT_EQ(odd.Max, 5);
  const TSummary even = Summarize({4, 1, 2, 8});
  EXPECT_EQ(even.Median, 3);
  EXPECT_EQ(even.Min, 1);
  EXPECT_EQ(even.Max, 8);
}

}  // namespace
}  // namespace kolvex::bench
