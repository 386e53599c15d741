/*
 * Composes the about box's strings by plain concatenation, with no lookup of its own.
 */
#include "app/shell/about_texts.h"

#include "platform/dataset/date_time.h"

namespace kestrova {

std::string SoftwareVersionText(const TFileVersion& version) {
  std::string text = "Software Version ";
  for (size_t i = 0; i < version.size(); ++i) text += (i == 0 ? "" : ".") + std::to_string(version[i]);
  return text;
}

std::string DatabaseDateText(double databaseDate, const std::array<std::string, 12>& monthNames) {
  int year = 0, month = 0, day = 0;
  kolvex::DecodeDate(databaseDate, year, month, day);
  // DecodeDate counts months from 1 and the array from 0, so December, 12, is element 11; at()
  // throws for a month outside 1 to 12.
  return "Database dated " + monthNames.at(static_cast<size_t>(month - 1)) + " " + std::to_string(day) + ", " +
         std::to_string(year);
}

}  // namespace kestrova
