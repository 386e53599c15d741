/*
 * Reads the database date from the data folder and judges it against a given time and a limit in
 * days. The bytes go from ReadDatabaseDate through DecodeDatabaseDate into an optional, which
 * DatabaseIsOld accepts as it comes.
 */
#include "app/base/database_age.h"

#include <bit>
#include <cmath>
#include <fstream>

#include "app/base/global.h"
#include "platform/dataset/date_time.h"

namespace kestrova {

static_assert(sizeof(double) == kDatabaseDateSize);

std::optional<double> DecodeDatabaseDate(std::string_view bytes) {
  if (bytes.size() != kDatabaseDateSize) return std::nullopt;
  std::uint64_t bits = 0;
  // Byte i lands at bit 8 * i, whatever the host's byte order. The unsigned cast keeps a byte such
  // as 0xF0 at 240 where char is signed.
  for (std::size_t i = 0; i < kDatabaseDateSize; ++i)
    bits |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return std::bit_cast<double>(bits);
}

std::optional<double> ReadDatabaseDate(const std::string& dataFolder) {
  std::ifstream file(dataFolder + "/" + kSystemDataName, std::ios::binary);
  char bytes[kDatabaseDateSize];
  if (!file.read(bytes, sizeof bytes)) return std::nullopt;
  const std::optional<double> date = DecodeDatabaseDate(std::string_view(bytes, sizeof bytes));
  if (!date || !std::isfinite(*date)) return std::nullopt;
  return date;
}

double DateTimeOf(const TLocalTime& time) {
  return kolvex::EncodeDate(time.Year, time.Month, time.Day) +
         kolvex::EncodeTime(time.Hour, time.Minute, time.Second, time.Millisecond);
}

bool DatabaseIsOld(std::optional<double> databaseDate, double now, int32_t dbTimeout) {
  // With a limit of 30, a difference of 29.9 days is not old and 30.0 is.
  return !databaseDate || now - *databaseDate >= dbTimeout;
}

}  // namespace kestrova
