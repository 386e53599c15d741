// A clock that always reads one moment, for tests of stamps and defaults.
#pragma once

#include "engine/core/process/clock_random_source.h"

namespace kolvex::testing {

// Now is always At; random floats are always 0.5.
class TFixedClock : public TClockRandomSource {
 public:
  explicit TFixedClock(TLocalDateTime At) : FAt(At) {}
  TLocalDateTime Now() override { return FAt; }
  double RandomFloat() override { return 0.5; }

 private:
  TLocalDateTime FAt;
};

}  // namespace kolvex::testing
