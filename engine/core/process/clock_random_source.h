// The clock behind CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP and the
// pseudo-random generator behind RAND, behind one small interface so that
// tests can fix both. The engine object holds the current source
// (TDataEngine::ClockRandomSource): the system source unless another is
// installed.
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

// The wall clock in the local time zone and a 64-bit Mersenne Twister. The
// generator is serialised, since sessions on several threads share it.
class TSystemClockRandomSource : public TClockRandomSource {
 public:
  explicit TSystemClockRandomSource(uint64_t Seed) : FGenerator(Seed) {}
  TLocalDateTime Now() override;
  double RandomFloat() override;

 private:
  std::mutex FGeneratorSection;
  std::mt19937_64 FGenerator;
};

}  // namespace kolvex
