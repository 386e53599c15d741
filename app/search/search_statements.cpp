/*
 * Two independent jobs on statement lines: one swaps separators in place, the other folds the
 * lines into a single quoted SQL literal.
 */
#include "app/search/search_statements.h"

namespace kestrova {

void RepairDecimalCommas(std::vector<std::string>& Lines) {
  for (std::string& line : Lines) {
    if (line.find(',') == std::string::npos) continue;
    for (char& c : line) {
      if (c == ',')
        c = '.';
      else if (c == '.')
        c = ',';
    }
  }
}

std::string SearchResultsUpdateStatement(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) {
    for (const char c : line) {
      text += c;
      // An undoubled apostrophe would end the literal early, so like '%x%' goes in as like
      // ''%x%''.
      if (c == '\'') text += '\'';
    }
    text += ' ';
  }
  return "update topics set contentreference = '" + text + "'" +
         " where topictitle = 'Search Results'";
}

}  // namespace kestrova
