// Timing of several contenders (engines, or one engine in several modes) on
// the same steps, interleaved: each repetition runs one batch of every
// contender in turn, the turn order rotated from one repetition to the
// next, so that a slow spell of a busy machine falls on all of them alike.
//
// A contender answers each step of a batch through its parts, which are
// timed apart (a step of the program's search is a count, then a value
// range: two figures from one walk through the same states). Every
// contender answers the same steps, and every answer of every part must be
// the same in all of them: the first that differs ends the run with
// TDisagreement, since a figure of a wrong answer is worth nothing.
//
// A batch: Begin (not timed), the warm-up steps (answered, not timed),
// the timed steps, Settle (timed, added to the last part: what the batch
// owes at its end, such as buffered writes), End (not timed). Figures are
// seconds per timed step, one sample per repetition; a summary gives their
// median and their spread (min to max).
#pragma once

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolvex::bench {

// The shortest text that reads back as Value.
inline std::string NumberText(double Value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, Value).ptr;
  return std::string(text, end);
}

// An answer to one step: up to two numbers (a count, or the lowest and the
// highest value); kNoValue stands for none (a range over no rows).
struct TAnswer {
  static constexpr double kNoValue = -HUGE_VAL;
  double First = 0;
  double Second = 0;

  bool operator==(const TAnswer&) const = default;
  std::string Text() const {
    const auto number = [](double Value) {
      return Value == kNoValue ? std::string("none") : NumberText(Value);
    };
    return number(First) + " " + number(Second);
  }
};

struct TContender {
  std::string Name;
  std::function<void()> Begin = [] {};
  // One per part, in the order a step runs them; Step counts from 0 over
  // the warm-up and the timed steps of the batch.
  std::vector<std::function<TAnswer(int32_t Step)>> Parts;
  std::function<void()> Settle = [] {};
  std::function<void()> End = [] {};
};

class TDisagreement : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TBatchShape {
  int32_t WarmUpSteps = 0;
  int32_t TimedSteps = 1;
  int32_t Repetitions = 5;
};

// Seconds per timed step: [contender][part][repetition].
using TSamples = std::vector<std::vector<std::vector<double>>>;

// Runs the batches. BeforeRepetition(r) is called first in repetition r
// (not timed), e.g. to draw that repetition's steps; Describe(step) names a
// step in the message of a disagreement.
inline TSamples RunInterleaved(std::vector<TContender>& Contenders, const TBatchShape& Shape,
                               const std::function<void(int32_t Repetition)>& BeforeRepetition,
                               const std::function<std::string(int32_t Step)>& Describe) {
  using TClock = std::chrono::steady_clock;
  const std::size_t count = Contenders.size();
  const std::size_t parts = Contenders.front().Parts.size();
  const int32_t steps = Shape.WarmUpSteps + Shape.TimedSteps;
  TSamples samples(count, std::vector<std::vector<double>>(parts));
  // answers[contender][part][step] of the current repetition.
  std::vector<std::vector<std::vector<TAnswer>>> answers(
      count, std::vector<std::vector<TAnswer>>(parts, std::vector<TAnswer>(steps)));
  for (int32_t repetition = 0; repetition < Shape.Repetitions; ++repetition) {
    BeforeRepetition(repetition);
    for (std::size_t turn = 0; turn < count; ++turn) {
      const std::size_t c = (turn + static_cast<std::size_t>(repetition)) % count;
      TContender& contender = Contenders[c];
      std::vector<TClock::duration> spent(parts, TClock::duration::zero());
      contender.Begin();
      for (int32_t step = 0; step < steps; ++step) {
        for (std::size_t p = 0; p < parts; ++p) {
          const TClock::time_point start = TClock::now();
          answers[c][p][step] = contender.Parts[p](step);
          if (step >= Shape.WarmUpSteps) spent[p] += TClock::now() - start;
        }
      }
      const TClock::time_point settleStart = TClock::now();
      contender.Settle();
      spent[parts - 1] += TClock::now() - settleStart;
      contender.End();
      for (std::size_t p = 0; p < parts; ++p)
        samples[c][p].push_back(std::chrono::duration<double>(spent[p]).count() / Shape.TimedSteps);
    }
    for (std::size_t c = 1; c < count; ++c)
      for (std::size_t p = 0; p < parts; ++p)
        for (int32_t step = 0; step < steps; ++step)
          if (!(answers[c][p][step] == answers[0][p][step]))
            throw TDisagreement("part " + std::to_string(p + 1) + " of step " +
                                std::to_string(step) + " (" + Describe(step) + "): " +
                                Contenders[0].Name + " answers " + answers[0][p][step].Text() +
                                ", " + Contenders[c].Name + " " + answers[c][p][step].Text());
  }
  return samples;
}

// The median and the spread of one figure's samples.
struct TSummary {
  double Median = 0;
  double Min = 0;
  double Max = 0;
};

inline TSummary Summarize(std::vector<double> Samples) {
  if (Samples.empty()) return {};
  std::sort(Samples.begin(), Samples.end());
  const std::size_t middle = Samples.size() / 2;
  const double median =
      Samples.size() % 2 == 1 ? Samples[middle] : (Samples[middle - 1] + Samples[middle]) / 2;
  return {median, Samples.front(), Samples.back()};
}

// The smallest sample that at least 95 % of the samples do not exceed.
inline double Percentile95(std::vector<double> Samples) {
  if (Samples.empty()) return 0;
  std::sort(Samples.begin(), Samples.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(0.95 * Samples.size()));
  return Samples[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace kolvex::bench
