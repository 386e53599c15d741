// The clock behind CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP and the
// pseudo-random generator behind RAND, behind one small interface so that
// tests can fix both.
//
// The process has one current source: the system source (local wall clock,
// a generator seeded from the clock at first use) until SetClockRandomSource
// installs another. Install a source before evaluation starts and keep it
// alive while it is installed; the system source serialises its generator,
// since sessions on several threads share it.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>

namespace kolvex {

// The local date and time now: a day number (1 = 0001-01-01) and the
// milliseconds since midnight.
struct TLocalDateTime {
  int32_t Date;
  int32_t Time;
};

class TClockRandomSource {
 public:
  virtual ~TClockRandomSource() = default;
  virtual TLocalDateTime Now() = 0;
  // A float in [0, 1).
  virtual double RandomFloat() = 0;
};

// The wall clock in the local time zone and a 64-bit Mersenne Twister.
class TSystemClockRandomSource : public TClockRandomSource {
 public:
  explicit TSystemClockRandomSource(uint64_t Seed) : FGenerator(Seed) {}
  TLocalDateTime Now() override;
  double RandomFloat() override;

 private:
  std::mutex FGeneratorSection;
  std::mt19937_64 FGenerator;
};

// The current source; Source nullptr reinstalls the system source.
TClockRandomSource& GetClockRandomSource();
void SetClockRandomSource(TClockRandomSource* Source);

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
