// Progress reported in the session's steps, for the whole-table passes
// (streams, alterations).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/cursor/cursor/data_cursor.h"

namespace kolvex {

// A percentage is reported once it is a step past the last one reported;
// 100 is left to the caller, who reports it when the pass ends.
class TProgressSteps {
 public:
  explicit TProgressSteps(TDataCursor& Cursor)
      : FCursor(Cursor), FStep(std::max<int32_t>(Cursor.ProgressPercent(), 1)) {}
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

}  // namespace kolvex
