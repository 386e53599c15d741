// The age of the parts database: the date in "System.dat" against the
// number of days after which the database counts as old.
//
// "System.dat" holds the database date in its first 8 bytes: an IEEE-754
// little-endian double, whole days since 30 December 1899 plus the fraction
// of the day. The rest of the file is not read. A file that is missing,
// shorter than 8 bytes, or holds no finite number gives no date: such a
// database counts as old, never as fresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/log_file.h"

namespace kestrova {

inline constexpr std::size_t kDatabaseDateSize = 8;

// The date the 8 bytes hold; nullopt for any other size.
std::optional<double> DecodeDatabaseDate(std::string_view bytes);

// The date of "System.dat" in dataFolder; nullopt when there is none (see
// above).
std::optional<double> ReadDatabaseDate(const std::string& dataFolder);

// time as days since 30 December 1899.
double DateTimeOf(const TLocalTime& time);

// True when there is no date or the database is at least dbTimeout days
// old at now (both in days since 30 December 1899).
bool DatabaseIsOld(std::optional<double> databaseDate, double now, int32_t dbTimeout);

}  // namespace kestrova
