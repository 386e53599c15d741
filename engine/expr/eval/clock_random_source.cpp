#include "engine/expr/eval/clock_random_source.h"

#include <cmath>

#include "engine/expr/eval/date_time_functions.h"

namespace kolvex {

int32_t CurrentDateValue(TClockRandomSource& Source) {
  return Source.Now().Date;
}

int32_t CurrentTimeValue(TClockRandomSource& Source) {
  return Source.Now().Time;
}

double CurrentTimestampValue(TClockRandomSource& Source) {
  const TLocalDateTime Now = Source.Now();
  return JoinTimestamp(Now.Date, Now.Time);
}

double RandomValue(TClockRandomSource& Source) {
  return Source.RandomFloat();
}

double RandomValue(TClockRandomSource& Source, int32_t N) {
  if (N < 1) return 0;
  // A source may answer just below 1; the floor keeps the result below N.
  const double Value = std::floor(Source.RandomFloat() * N);
  return Value < N ? Value : N - 1;
}

}  // namespace kolvex
