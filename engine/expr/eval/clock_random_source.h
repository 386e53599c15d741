// The values of CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP and RAND from a
// clock and random source (the engine's: TDataEngine::ClockRandomSource).
#pragma once

#include <cstdint>

#include "engine/core/process/clock_random_source.h"

namespace kolvex {

// The values of CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP as value
// images: day number, milliseconds of the day, Timestamp milliseconds.
int32_t CurrentDateValue(TClockRandomSource& Source);
int32_t CurrentTimeValue(TClockRandomSource& Source);
double CurrentTimestampValue(TClockRandomSource& Source);

// RAND: a float in [0, 1); with a range N, a whole number in [0, N) held as a
// float, and 0 when N is below 1 (the range is empty).
double RandomValue(TClockRandomSource& Source);
double RandomValue(TClockRandomSource& Source, int32_t N);

}  // namespace kolvex
