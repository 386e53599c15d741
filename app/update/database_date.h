// The database date: an IEEE-754 little-endian double in the first 8 bytes of "System.dat" and
// of the update's timestamp resource, in whole days since 30 December 1899 plus the fraction of
// the day.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/database_age.h"  // DecodeDatabaseDate, kDatabaseDateSize

namespace kestrova {

std::string EncodeDatabaseDate(double date);
// The date of "System.dat" in `dataFolder`; 0 when it has none (ReadDatabaseDate).
double ReadSystemDatDate(const std::string& dataFolder);
// "mmmmm d, yyyy": the full month name, the day without a leading zero and four digits of year
// ("March 7, 2024").
std::string FormatDatabaseDate(double date);

}  // namespace kestrova
