#include "engine/core/process/clock_random_source.h"

#include <time.h>

#include <chrono>

#include "engine/core/text/text_formats.h"

namespace kolvex {

namespace {

// The day number of 1970-01-01, where the system clock counts from.
constexpr int64_t kDayNumberOf1970 = 719163;

}  // namespace

TLocalDateTime TSystemClockRandomSource::Now() {
  const auto since1970 = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // The zone's offset only; the calendar is our own.
  const time_t seconds = static_cast<time_t>(since1970 / 1000);
  struct tm local {};
  localtime_r(&seconds, &local);
  const int64_t localMSecs = since1970 + static_cast<int64_t>(local.tm_gmtoff) * 1000;
  int64_t days = localMSecs / kMSecsPerDay;
  int64_t time = localMSecs % kMSecsPerDay;
  if (time < 0) {
    time += kMSecsPerDay;
    --days;
  }
  return {static_cast<int32_t>(kDayNumberOf1970 + days), static_cast<int32_t>(time)};
}

double TSystemClockRandomSource::RandomFloat() {
  const std::lock_guard lock(FGeneratorSection);
  // 53 random bits: every float of the form k / 2^53, all below 1.
  return static_cast<double>(FGenerator() >> 11) * 0x1.0p-53;
}

}  // namespace kolvex
