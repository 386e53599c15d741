#include "engine/expr/eval/clock_random_source.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>

#include "engine/core/text/text_formats.h"
#include "engine/expr/eval/civil_dates.h"
#include "engine/expr/eval/date_time_functions.h"

namespace kolvex {

namespace {

std::atomic<TClockRandomSource*> CurrentSource{nullptr};

TSystemClockRandomSource& SystemSource() {
  static TSystemClockRandomSource Source(
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
  return Source;
}

}  // namespace

TLocalDateTime TSystemClockRandomSource::Now() {
  const auto Since1970 = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  // The zone's offset only; the calendar is our own.
  const time_t Seconds = static_cast<time_t>(Since1970 / 1000);
  struct tm Local {};
  localtime_r(&Seconds, &Local);
  const int64_t LocalMSecs = Since1970 + static_cast<int64_t>(Local.tm_gmtoff) * 1000;
  const int64_t Day1970 = CivilDateToDayNumber({1970, 1, 1});
  int64_t Days = LocalMSecs / kMSecsPerDay;
  int64_t Time = LocalMSecs % kMSecsPerDay;
  if (Time < 0) {
    Time += kMSecsPerDay;
    --Days;
  }
  return {static_cast<int32_t>(Day1970 + Days), static_cast<int32_t>(Time)};
}

double TSystemClockRandomSource::RandomFloat() {
  const std::lock_guard Lock(FGeneratorSection);
  // 53 random bits: every float of the form k / 2^53, all below 1.
  return static_cast<double>(FGenerator() >> 11) * 0x1.0p-53;
}

TClockRandomSource& GetClockRandomSource() {
  TClockRandomSource* Source = CurrentSource.load();
  return Source != nullptr ? *Source : SystemSource();
}

void SetClockRandomSource(TClockRandomSource* Source) {
  CurrentSource.store(Source);
}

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
