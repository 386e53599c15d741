/*
 * Checks two text steps on statement lines: repairing decimal commas in place, and packing a whole
 * statement into the SQL update that stores it as a topic's content. Results are compared as
 * literal text, so blanks count.
 */
#include "app/search/search_statements.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SearchStatementText, DecimalCommasRepairedLineByLine) {
  struct TRepairCase {
    const char* Line;
    const char* Repaired;
  } const cases[] = {
      {"and ibstd <> null and ibstd <= 0,000000000100000000",
       "and ibstd <> null and ibstd <= 0.000000000100000000"},
      // A line without "," keeps its points.
      {"and sr <> null and sr >= 9.999999", "and sr <> null and sr >= 9.999999"},
      // Points and commas trade places; a "~" stays a "~".
      {"x ~ 1,5 2.5", "x ~ 1.5 2,5"},
      {"a~,~.", "a~.~,"},
  };
  for (const TRepairCase& c : cases) {
    // The select line has no comma and must come through unchanged beside the repaired one, since
    // a comma in one line does not affect the others.
    std::vector<std::string> lines = {"select * from opamps", c.Line};
    RepairDecimalCommas(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"select * from opamps", c.Repaired})) << c.Line;
  }
}

TEST(SearchStatementText, SearchResultsStoresTheCountWithApostrophesDoubled) {
  const std::vector<std::string> lines = {
      "select * from opamps",
      "where (compprops like '%typevf|%'  or compprops like '%typecf|%'  or compprops like "
      "'%typeo|%')",
      "and sr <> null and sr >= 9.999999", "and vccmin <> null ",
      "and vccmin <= 10 and vccmax >= 10", "order by compname"};
  // A blank follows each line, the last included, so one stands before the closing apostrophe and
  // two after "vccmin <> null", whose line already ended in a blank. Without the doubling, an
  // apostrophe in a criterion would end the SQL literal early.
  EXPECT_EQ(SearchResultsUpdateStatement(lines),
            "update topics set contentreference = 'select * from opamps where (compprops like "
            "''%typevf|%''  or compprops like ''%typecf|%''  or compprops like ''%typeo|%'') and "
            "sr <> null and sr >= 9.999999 and vccmin <> null  and vccmin <= 10 and vccmax >= 10 "
            "order by compname ' where topictitle = 'Search Results'");
  EXPECT_EQ(SearchResultsUpdateStatement({"and rrinput = 'Yes'", "note ~'~"}),
            "update topics set contentreference = 'and rrinput = ''Yes'' note ~''~ ' where "
            "topictitle = 'Search Results'");
}

}  // namespace
}  // namespace kestrova
