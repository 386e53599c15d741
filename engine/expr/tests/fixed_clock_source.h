// A clock and random source whose values the test sets, for CURRENT_DATE,
// CURRENT_TIME, CURRENT_TIMESTAMP and RAND.
#pragma once

#include "engine/core/process/clock_random_source.h"

namespace kolvex::expr_test {

class TFixedSource : public TClockRandomSource {
 public:
  TLocalDateTime Now() override { return FNow; }
  double RandomFloat() override { return FRandom; }
  TLocalDateTime FNow{};
  double FRandom = 0;
};

}  // namespace kolvex::expr_test
