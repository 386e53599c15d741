// The about box's texts: the program file's version and the database date.
#pragma once

#include <array>
#include <string>

namespace kestrova {

// The program file's version: major, minor, release, build.
using TFileVersion = std::array<int, 4>;
inline constexpr TFileVersion kProgramFileVersion = {1, 0, 0, 0};

// "Software Version 1.0.0.0".
std::string SoftwareVersionText(const TFileVersion& version);

// "Database dated " + the date as full month name, day without a leading
// zero, four-digit year ("December 30, 1899" for day 0). databaseDate: days
// since 30 December 1899; monthNames: January to December in the user's
// language, Windows-1252.
std::string DatabaseDateText(double databaseDate, const std::array<std::string, 12>& monthNames);

}  // namespace kestrova
