/*
 * Ticks the package boxes of the op-amp, comparator and buffer forms and compares the package
 * condition of the resulting count statement with a literal order. One helper reads the line back
 * from a fresh form, another builds the expected line from bare codes, so an expectation reads as
 * a list of letters. The op-amp and comparator orders differ in where code 5 stands; the buffer
 * form is ticked without that box.
 */
#include "app/search/find_box_conditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/search/find_buffers.h"
#include "app/search/find_comparators.h"
#include "app/search/find_op_amps.h"
#include "app/search/tests/recording_find_queries.h"

namespace kestrova {
namespace {

// The package line of a form with every package box ticked: the forms share
// the packages' conditions but each keeps its own order, SOT-553 included.
template <class TForm>
std::string EveryPackageLine(const std::vector<std::string>& Boxes) {
  search_test::TFormFixture<TForm> f;
  for (const std::string& box : Boxes) f.Form.SetBox(box, true);
  const std::vector<std::string> lines = f.Count();
  // Found by its text, not its position, because other conditions may stand before it.
  const auto found = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("'%pack") != std::string::npos;
  });
  return found == lines.end() ? std::string() : *found;
}

// The line the packages' codes give, in this order.
std::string PackageLine(const std::vector<std::string>& Codes) {
  // "and" holds because an earlier line has taken "where"; for buffers that is the line of the
  // temperature boxes ticked at creation.
  std::string line = "and (";
  for (const std::string& code : Codes)
    line += (line.back() == '(' ? "" : " or ") + ("compprops like '%pack" + code + "|%'");
  return line + ")";
}

std::vector<std::string> PackageBoxes(const char* Sot553After) {
  std::vector<std::string> boxes = {"ChkPackSOIC", "ChkPackDIP", "ChkPackTiny", "ChkPackCan",
                                    "ChkPackFlatpack", "ChkPackLCC", "ChkPackMicroSMD",
                                    "ChkPackSC70", "ChkPackTSSOP", "ChkPackMSOP", "ChkPackLLP",
                                    "ChkPackOther"};
  // Sot553After must name a box in the list: a missing name would make find return end(), and
  // stepping past that is undefined.
  if (Sot553After != nullptr)
    boxes.insert(std::find(boxes.begin(), boxes.end(), Sot553After) + 1, "ChkPackSOT553");
  return boxes;
}

TEST(FindBoxConditions, EachFormKeepsItsPackageOrder) {
  EXPECT_EQ(EveryPackageLine<TFindOpAmps>(PackageBoxes("ChkPackTiny")),
            PackageLine({"s", "d", "t", "5", "c", "f", "l", "u", "a", "p", "m", "q", "o"}));
  EXPECT_EQ(EveryPackageLine<TFindComparators>(PackageBoxes("ChkPackMicroSMD")),
            PackageLine({"s", "d", "t", "c", "f", "l", "u", "5", "a", "p", "m", "q", "o"}));
  EXPECT_EQ(EveryPackageLine<TFindBuffers>(PackageBoxes(nullptr)),
            PackageLine({"s", "d", "t", "c", "f", "l", "u", "a", "p", "m", "q", "o"}));
}

}  // namespace
}  // namespace kestrova
