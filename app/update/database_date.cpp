/*
 * Converts a database date between its double, its eight stored bytes and an English text. Only
 * the whole days count for the text; the time of day is dropped by rounding down.
 */
#include "app/update/database_date.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kestrova {

std::string EncodeDatabaseDate(double date) {
  const auto bits = std::bit_cast<std::uint64_t>(date);
  std::string bytes(kDatabaseDateSize, '\0');
  for (std::size_t i = 0; i < kDatabaseDateSize; ++i) {
    // Shifting takes the lowest byte first, so the result is little-endian on any machine.
    bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  }
  return bytes;
}

double ReadSystemDatDate(const std::string& dataFolder) {
  // A missing date becomes 0, which FormatDatabaseDate would show as "December 30, 1899".
  return ReadDatabaseDate(dataFolder).value_or(0);
}

std::string FormatDatabaseDate(double date) {
  static constexpr const char* kMonthNames[] = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  // Days from 1970-01-01 to the date, then the civil calendar (proleptic Gregorian) by the
  // era-based conversion; 25569 days lie between 1899-12-30 and 1970-01-01.
  const double wholeDays = std::floor(std::isfinite(date) ? date : 0);
  // The clamp keeps the year within 1 to 9999, so the cast cannot overflow and the year has four
  // digits. The sum counts days from 1 March of year 0: 45358 gives 739257.
  const auto days = static_cast<std::int64_t>(
      std::fmax(std::fmin(wholeDays, 2958465.0), -693593.0)) - 25569 + 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  // Years start in March here, which puts the leap day last. For 739257 the era is 5, the day of
  // the era 8772, the year of the era 24 and the day of the year 6, hence March 7.
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const std::int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  // January and February belong to the March-based year before, so they get one more.
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char yearText[24];
  std::snprintf(yearText, sizeof yearText, "%04lld", static_cast<long long>(year));
  return std::string(kMonthNames[month - 1]) + " " + std::to_string(day) + ", " + yearText;
}

}  // namespace kestrova
