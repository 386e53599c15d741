// Progress of a long cursor operation in the session's steps: a percentage
// is reported once it is a step past the last one reported. TProgressSteps
// goes to the progress callback and never reports 100 (the operation does,
// once, when it is done); TSteppedProgress goes to the stepped-progress
// callback under the step's name.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/cursor/write/data_cursor.h"

namespace kolvex {

class TProgressSteps {
 public:
  explicit TProgressSteps(TDataCursor& Cursor)
      : FCursor(Cursor), FStep(std::max<int32_t>(Cursor.ProgressPercent(), 1)) {}
  // Done of Total units; nothing for a Total of 0.
  void Report(int64_t Done, int64_t Total) {
    if (Total <= 0) return;
    const auto percent =
        static_cast<int32_t>(std::lround(static_cast<double>(Done) * 100.0 / Total));
    if (percent >= FLast + FStep && percent < 100) {
      FLast = percent;
      FCursor.DoProgress(static_cast<uint16_t>(percent));
    }
  }

 private:
  TDataCursor& FCursor;
  int32_t FStep;
  int32_t FLast = 0;
};

// One named step of a long operation (a repair, an upgrade): its percentage goes to the
// stepped-progress callback when it has grown by at least the session's step since the last report,
// and the step always ends with 100.
class TSteppedProgress {
 public:
  TSteppedProgress(TDataCursor& Cursor, std::string Name)
      : FCursor(Cursor),
        FName(std::move(Name)),
        FStep(std::max<int32_t>(Cursor.ProgressPercent(), 1)) {}

  void Report(int64_t Done, int64_t Total) {
    const int32_t percent =
        Total > 0 ? static_cast<int32_t>(std::lround(100.0 * static_cast<double>(Done) / Total))
                  : 100;
    if (FLast >= 0 && percent - FLast < FStep) return;
    Send(percent);
  }
  void Start() { Send(0); }
  void Finish() {
    if (FLast != 100) Send(100);
  }

 private:
  void Send(int32_t Percent) {
    FLast = Percent;
    FCursor.DoSteppedProgress(FName, static_cast<uint16_t>(Percent));
  }
  TDataCursor& FCursor;
  std::string FName;
  int32_t FStep;
  int32_t FLast = -1;
};

}  // namespace kolvex
