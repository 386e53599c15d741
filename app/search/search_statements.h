// Texts the search dialog makes of its statements before they run or are
// stored: the decimal points of a line the locale wrote with commas, and the
// statement that stores the last count as the "Search Results" topic.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

// A line holding "," had a number written in a locale with a decimal comma
// (the bias current): "," and "." trade places in it, in one pass, so any
// other character stays as it was. Lines without "," are left alone.
void RepairDecimalCommas(std::vector<std::string>& Lines);

// The UPDATE that stores Lines (each followed by one blank) as the content
// of the topic titled "Search Results", every apostrophe doubled.
std::string SearchResultsUpdateStatement(const std::vector<std::string>& Lines);

}  // namespace kestrova
